#pragma once
// Processes: this one, whether another one lives, and a program run under a guard so that it and
// everything it starts end with it.
//
// Contract: a GuardedProcess starts `arguments[0]` with exactly the environment given, standard
// input from nothing, its output to the log (or nowhere). The program and every process it starts
// end, at the latest, when end() is called or this process ends in any way (exit, crash, SIGKILL):
// first asked (TERM), after `grace` forced (KILL), descendants that left the program's process
// group included. The folder `remove_after` is removed once they have all gone. The guard itself
// can be told to end all of it at once from any thread (signal), and is never signalled once it
// has been reaped, so a reused process number is never hit.
//
// Linux keeps a guard process (forked, never exec'd) between us and the program: it is the child
// sub-reaper, puts the program into a group of its own and watches a pipe whose write end only we
// hold, so our end, however it comes, reads as end-of-file there. Another system has to give the
// same promise by its own means: Windows puts the program into a job object made with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE (its handle held by us alone, so our death closes it) and
// removes the folder itself or through a small helper once the job is empty; macOS has no
// sub-reaper, so its guard ends the group and then looks up the program's descendants by parent
// (proc_listchildpids) before they can move away.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx::platform {

// A process number as the system gives it (an int wherever the program runs).
using ProcessId = int;

ProcessId current_process();

// Whether a process with this number exists now, also one of another user (which may not be
// signalled). A number a process has left may already be another's: this is a hint, not a claim.
bool process_alive(ProcessId pid);

// Runs `arguments[0]` (looked up on PATH when it names no folder) with exactly the environment
// given, standard input from nothing and its errors discarded, and waits up to `timeout` for it to
// end; one that takes longer is killed. Its standard output when it exited with status 0; nothing
// when it could not be started, failed or was killed. Safe on any thread: it goes through no Qt
// and starts the program with posix_spawn (Windows: CreateProcess with a pipe for the output).
std::optional<std::string> run_for_output(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          std::chrono::milliseconds timeout);

struct GuardedProgram {
    std::vector<std::string> arguments;     // [0] is the path of the program to run
    std::vector<std::string> environment;   // "NAME=value": the program's whole environment
    std::string log_path;                   // its output and errors, appended (mode 0600); empty: discarded
    std::filesystem::path remove_after;     // removed (recursively) once everything ended; empty: nothing
    std::chrono::milliseconds grace{3000};  // between asking the program's group to end and forcing it
};

class GuardedProcess {
public:
    GuardedProcess() = default;
    ~GuardedProcess();  // ends everything without waiting for it
    GuardedProcess(const GuardedProcess&) = delete;
    GuardedProcess& operator=(const GuardedProcess&) = delete;

    // Starts the guard and, under it, the program; an earlier start must have been ended. Throws
    // std::runtime_error when the system refuses (no pipe, no process).
    void start(const GuardedProgram& program);

    // The program's process number; -1 when it was not known within 5 s of the start.
    ProcessId program_pid() const { return program_pid_; }
    // The guard's, -1 once it has been reaped (for looking at it, never for signalling it).
    ProcessId guard_pid() {
        std::lock_guard lock(mutex_);
        return guard_pid_;
    }

    // Nothing while the guard still runs. Once it has ended (it is reaped now): the program's exit
    // status, 127 when the program could not be executed, -1 when unknown (killed, or never told).
    // The status can be read once; later calls give -1.
    std::optional<int> finished();
    // Whether the guard still runs.
    bool running();
    // Sends a signal (signals.h) to the guard from any thread; TERMINATE ends the program and all it
    // started. False when the guard has already ended.
    bool signal(int signal_number);

    // Tells the guard to end everything and waits up to `wait` for it; a guard still there then is
    // killed together with the program's group, and waited for 2 s more. Harmless twice.
    void end(std::chrono::milliseconds wait);

private:
    // Whether the guard has ended (reaping it) within `timeout`.
    bool reap(std::chrono::milliseconds timeout);

    std::mutex mutex_;  // guards guard_pid_: reaping and signalling
    ProcessId guard_pid_ = -1;
    ProcessId program_pid_ = -1;
    int control_fd_ = -1;  // write end; closing it tells the guard to end everything
    int info_fd_ = -1;     // read end: the program's number, later its exit status
};

}  // namespace qx::platform
