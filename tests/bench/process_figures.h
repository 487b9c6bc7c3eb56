#pragma once
// What the benchmarks read of running processes from /proc: memory (resident, proportional),
// processor time, open files, and the browsers below a program (one ChromeDriver each, with its
// browser and the browser's helpers below it).
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qx::test {

long status_value(pid_t pid, const std::string& key);  // a /proc/PID/status number ("VmRSS", "Threads")
long pss_kb(pid_t pid);
int open_files(pid_t pid);
pid_t parent_of(pid_t pid);
std::string command_name(pid_t pid);
double cpu_seconds(pid_t pid);  // user + system time so far

// The memory of each browser below `program`: PSS summed over one ChromeDriver's process tree.
std::vector<long> browser_trees_kb(pid_t program);

// What a process below a ChromeDriver is to its browser (Chromium's --type switch): the browser
// process itself (its window, the DevTools connection, navigation), a renderer (the page's script,
// layout and paint), the GPU process (compositing, in software without GPU) or another helper
// (network service, zygote, storage).
enum class BrowserPart { Browser, Renderer, Gpu, Helper };
BrowserPart browser_part(pid_t pid);

// Processor seconds of a program, its ChromeDrivers and their browsers, sampled while they run:
// each process counts with its last sample (a process that ends between two samples loses at
// most one sampling interval).
class CpuAccount {
public:
    explicit CpuAccount(pid_t program) : program_(program) {}
    void sample();
    double program_seconds() const;
    double driver_seconds() const;
    double browser_seconds() const;  // all parts
    double browser_seconds(BrowserPart part) const;

private:
    enum class Kind { Program, Driver, Browser, Renderer, Gpu, Helper };
    static Kind kind_of(BrowserPart part);
    struct Seen {
        Kind kind;
        double seconds;
    };
    double sum(Kind kind) const;
    pid_t program_;
    std::map<pid_t, Seen> seen_;
};

}  // namespace qx::test
