#include "process_figures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "harvest_test_support.h"

namespace qx::test {
namespace {

std::string stat_after_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos ? std::string() : stat.substr(close + 1);
}

}  // namespace

long status_value(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

int open_files(pid_t pid) {
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

pid_t parent_of(pid_t pid) {
    char state = 0;
    int ppid = 0;
    std::sscanf(stat_after_name(pid).c_str(), " %c %d", &state, &ppid);
    return ppid;
}

std::string command_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

double cpu_seconds(pid_t pid) {
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(stat_after_name(pid).c_str(), " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2) {
        return -1;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<long> browser_trees_kb(pid_t program) {
    std::vector<long> trees;
    for (pid_t driver : descendants(program)) {
        if (parent_of(driver) != program) continue;
        long sum = pss_kb(driver);
        for (pid_t pid : descendants(driver)) sum += pss_kb(pid);
        trees.push_back(sum);
    }
    return trees;
}

BrowserPart browser_part(pid_t pid) {
    // Chromium rewrites its helpers' command lines into one string, so the switch is looked for
    // anywhere in it.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto type = line.find("--type=");
    if (type == std::string::npos) return BrowserPart::Browser;
    const std::string rest = line.substr(type + 7);
    if (rest.starts_with("renderer")) return BrowserPart::Renderer;
    if (rest.starts_with("gpu-process")) return BrowserPart::Gpu;
    return BrowserPart::Helper;
}

void CpuAccount::sample() {
    const auto record = [&](pid_t pid, Kind kind) {
        const double seconds = cpu_seconds(pid);
        if (seconds >= 0) seen_[pid] = {kind, seconds};
    };
    record(program_, Kind::Program);
    for (pid_t pid : descendants(program_)) {
        const auto known = seen_.find(pid);
        if (known != seen_.end()) {
            record(pid, known->second.kind);
            continue;
        }
        if (command_name(pid) == "chromedriver") {
            record(pid, Kind::Driver);
            continue;
        }
        record(pid, kind_of(browser_part(pid)));
    }
}

double CpuAccount::sum(Kind kind) const {
    double total = 0;
    for (const auto& [pid, seen] : seen_) {
        if (seen.kind == kind) total += seen.seconds;
    }
    return total;
}

double CpuAccount::program_seconds() const { return sum(Kind::Program); }
double CpuAccount::driver_seconds() const { return sum(Kind::Driver); }
double CpuAccount::browser_seconds() const {
    return sum(Kind::Browser) + sum(Kind::Renderer) + sum(Kind::Gpu) + sum(Kind::Helper);
}

double CpuAccount::browser_seconds(BrowserPart part) const { return sum(kind_of(part)); }

CpuAccount::Kind CpuAccount::kind_of(BrowserPart part) {
    switch (part) {
        case BrowserPart::Renderer: return Kind::Renderer;
        case BrowserPart::Gpu: return Kind::Gpu;
        case BrowserPart::Helper: return Kind::Helper;
        case BrowserPart::Browser: break;
    }
    return Kind::Browser;
}

}  // namespace qx::test
