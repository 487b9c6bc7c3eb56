#pragma once
// The diagnostic channel: whole lines on standard output, one writer at a time, flushed at once
// (the debug console tees this stream).
#include <string>

namespace qx {

void console_line(const std::string& line);

}  // namespace qx
