#pragma once
// One copy of the application per user: a lock file in the user's runtime folder (else in the
// system's temporary directory under a name with the user's id) that holds the running instance's
// process number and stays open for the instance's whole life.
#include <filesystem>
#include <string>

namespace qx {

// $XDG_RUNTIME_DIR/quarrix_scraper_pro.lock when that is a private folder of this user; else
// <temporary directory>/quarrix_scraper_pro-<uid>.lock (TMPDIR is honoured).
std::filesystem::path lock_file_path();

// True when the text is a process number of a live process other than this one. Text that is not
// a positive decimal number (empty, "abc", "0", "-1") never names a live instance.
bool lock_holder_alive(const std::string& pid_text);

// Windows: whether `tasklist /FI "PID eq {pid}"` output lists that process. Only the whole PID
// column counts, so 12 is not found in a line for process 1234.
bool tasklist_lists_pid(const std::string& tasklist_output, const std::string& pid_text);

// True when this process may go on: the lock is now ours, or it could not be made (then a console
// line says why and the application runs without a lock; so also when the file is not a plain file
// of this user, which is never read, replaced or deleted). False when a live instance holds it; the
// lock file is then left untouched.
bool check_single_instance();
bool check_single_instance(const std::filesystem::path& lock_path);

// Closes and deletes the held lock file; registered to run at exit. Safe to call twice.
void cleanup_lock_file();

}  // namespace qx
