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

void CpuAccount::sample() {
    const auto record = [&](pid_t pid, Kind kind) {
        const double seconds = cpu_seconds(pid);
        if (seconds >= 0) seen_[pid] = {kind, seconds};
    };
    record(program_, Kind::Program);
    for (pid_t pid : descendants(program_)) {
        const auto known = seen_.find(pid);
        const Kind kind = known != seen_.end()                ? known->second.kind
                          : command_name(pid) == "chromedriver" ? Kind::Driver
                                                                : Kind::Browser;
        record(pid, kind);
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
double CpuAccount::browser_seconds() const { return sum(Kind::Browser); }

}  // namespace qx::test
