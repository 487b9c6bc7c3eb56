#pragma once
// Console capture for tests of the console channel.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace qx::test {

// Collects what is written to a standard stream (std::cout, the console channel, unless another is
// named) while it lives. It swaps the stream's buffer, so it sees what goes through the C++ stream,
// not what a child process or C stdio writes to the descriptor.
class ConsoleCapture {
public:
    explicit ConsoleCapture(std::ostream& stream = std::cout) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~ConsoleCapture() { stream_.rdbuf(old_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const { return buffer_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void clear() { buffer_.str({}); }
    bool has_line(const std::string& line) const { return ("\n" + text()).find("\n" + line + "\n") != std::string::npos; }
    std::size_t count(const std::string& needle) const {
        const std::string all = text();
        std::size_t n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace qx::test
