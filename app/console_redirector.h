#pragma once
// Tees a standard stream (std::cout or std::cerr) while the debug console is open: every write goes
// at once to the stream buffer it replaced (flushed) and, unchanged, to a sink that shows it.
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

namespace qx {

class ConsoleRedirector : public std::streambuf {
public:
    using Sink = std::function<void(const std::string& text)>;

    // `tag` is "stdout" or "stderr"; `replaced` is the buffer in force when the redirector is made.
    ConsoleRedirector(std::string tag, std::streambuf* replaced, Sink sink);
    ~ConsoleRedirector() override;

    const std::string& tag() const { return tag_; }
    std::streambuf* replaced() const { return replaced_; }

    // Pass text on, as it is and at once: to the replaced buffer and to the sink.
    void write(const std::string& message);
    void flush();

    // Starts feeding `sink` (replacing any earlier one).
    void attach(Sink sink);
    // Stops feeding the sink (the console is gone); writes still reach the replaced buffer.
    void detach();
    bool attached();

    // Installs a redirector on `stream` (around its current buffer) and returns it; the caller
    // restores the stream with `stream.rdbuf(redirector->replaced())` on the UI thread.
    static ConsoleRedirector* install(std::ostream& stream, std::string tag, Sink sink);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void put(const char* s, std::size_t n);

    std::mutex mutex_;
    std::string tag_;
    std::streambuf* replaced_;
    Sink sink_;
};

// The process's console tee: std::cout and std::cerr pass through a redirector each, installed
// once (at the first call) and kept for the process's life, so no stream's buffer is swapped while
// another thread writes. The debug console attaches its sink while it is open.
class ConsoleTee {
public:
    static ConsoleTee& instance();
    void attach(const ConsoleRedirector::Sink& sink);
    void detach();
    bool attached();

private:
    ConsoleTee();
    std::unique_ptr<ConsoleRedirector> out_, err_;
};

}  // namespace qx
