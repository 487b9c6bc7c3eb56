#include "common/console.h"

#include <iostream>
#include <mutex>

namespace qx {

void console_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << '\n' << std::flush;
}

}  // namespace qx
