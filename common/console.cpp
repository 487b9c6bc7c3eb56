#include "common/console.h"

#include <iostream>
#include <mutex>

#include "common/text.h"

namespace qx {

void console_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Harvested text reaches this line; its escape sequences must not steer the terminal.
    std::cout << printable_text(line) << '\n' << std::flush;
}

}  // namespace qx
