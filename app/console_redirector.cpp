#include "app/console_redirector.h"

#include <iostream>
#include <ostream>

namespace qx {

ConsoleRedirector::ConsoleRedirector(std::string tag, std::streambuf* replaced, Sink sink)
    : tag_(std::move(tag)), replaced_(replaced), sink_(std::move(sink)) {}

ConsoleRedirector::~ConsoleRedirector() {
    std::lock_guard lock(mutex_);
    if (replaced_) replaced_->pubsync();
}

ConsoleRedirector* ConsoleRedirector::install(std::ostream& stream, std::string tag, Sink sink) {
    auto* redirector = new ConsoleRedirector(std::move(tag), stream.rdbuf(), std::move(sink));
    stream.rdbuf(redirector);
    return redirector;
}

void ConsoleRedirector::write(const std::string& message) {
    std::lock_guard lock(mutex_);
    put(message.data(), message.size());
}

void ConsoleRedirector::flush() {
    std::lock_guard lock(mutex_);
    if (replaced_) replaced_->pubsync();
}

void ConsoleRedirector::attach(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void ConsoleRedirector::detach() {
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
}

bool ConsoleRedirector::attached() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(sink_);
}

ConsoleRedirector::int_type ConsoleRedirector::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    std::lock_guard lock(mutex_);
    put(&c, 1);
    return ch;
}

std::streamsize ConsoleRedirector::xsputn(const char* s, std::streamsize n) {
    std::lock_guard lock(mutex_);
    put(s, static_cast<std::size_t>(n));
    return n;
}

int ConsoleRedirector::sync() {
    std::lock_guard lock(mutex_);
    return replaced_ ? replaced_->pubsync() : 0;
}

// Called with the mutex held: one writer at a time. Each write reaches the sink as it is, at once:
// output without a line end (a prompt, a progress dot) is not held back.
void ConsoleRedirector::put(const char* s, std::size_t n) {
    if (replaced_) {
        replaced_->sputn(s, static_cast<std::streamsize>(n));
        replaced_->pubsync();
    }
    if (!sink_ || n == 0) return;
    try {
        sink_(std::string(s, n));
    } catch (...) {
        // Printing must never fail because of the console.
    }
}

ConsoleTee& ConsoleTee::instance() {
    // Never destroyed: output written while the program's statics go still passes through it.
    static ConsoleTee* tee = new ConsoleTee();
    return *tee;
}

ConsoleTee::ConsoleTee()
    : out_(ConsoleRedirector::install(std::cout, "stdout", nullptr)),
      err_(ConsoleRedirector::install(std::cerr, "stderr", nullptr)) {}

void ConsoleTee::attach(const ConsoleRedirector::Sink& sink) {
    out_->attach(sink);
    err_->attach(sink);
}

void ConsoleTee::detach() {
    out_->detach();
    err_->detach();
}

bool ConsoleTee::attached() { return out_->attached(); }

}  // namespace qx
