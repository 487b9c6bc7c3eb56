#pragma once
// Console capture for tests of the console channel.
#include <iostream>
#include <sstream>
#include <string>

namespace qx::test {

// Collects what is written to std::cout (the console channel) while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(old_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str({}); }
    bool has_line(const std::string& line) const { return ("\n" + text()).find("\n" + line + "\n") != std::string::npos; }
    std::size_t count(const std::string& needle) const {
        const std::string all = text();
        std::size_t n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace qx::test
