#include "run/run_context.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <typeinfo>

#include "store/store.h"

namespace qx {
namespace run_detail {

extern const std::string kRule50(50, '=');
extern const std::string kRule80(80, '=');

static std::string demangled(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && text ? text : name;
    std::free(text);
    return out;
}

// C++ keeps no call stack with an exception: the console gets what there is, the failure's type
// and text, tagged like every diagnostic line.
void print_failure(const std::string& context, const std::exception& error) {
    std::cerr << "[ERROR] " << context << "\n  " << demangled(typeid(error).name()) << ": " << error.what()
              << std::endl;
}

std::string tagged(const std::string& tag, const std::string& message) {
    if (tag.empty()) return message;
    const auto text = message.find_first_not_of('\n');
    if (text == std::string::npos) return message;
    return message.substr(0, text) + tag + message.substr(text);
}

}  // namespace run_detail

// --- how the run ended ------------------------------------------------------------------------

void RunEnding::reset() {
    std::lock_guard lock(mutex_);
    fatal_.reset();
    reason_.reset();
    end_ = RunEnd::Completed;
}

bool RunEnding::end(RunEnd why, const std::string& line, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (fatal_) return false;
    fatal_ = line;
    reason_ = reason;
    end_ = why;
    return true;
}

void RunEnding::set_reason(std::string reason) {
    std::lock_guard lock(mutex_);
    reason_ = std::move(reason);
}

std::optional<std::string> RunEnding::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

std::optional<std::string> RunEnding::fatal() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

// --- the run ----------------------------------------------------------------------------------

RunContext::RunContext(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing,
                       const RunSource& source, RunQueue& queue, RunServices services)
    : params(params),
      factory(factory),
      timing(timing),
      source(source),
      queue(queue),
      sector_count(std::max<std::int64_t>(1, static_cast<std::int64_t>(params.sectors.size()))),
      district_count(static_cast<std::int64_t>(params.districts.size())),
      state(services.state),
      store(services.store),
      events(services.events),
      saver(services.saver),
      ending_(services.ending),
      aborting_(services.aborting),
      at_start_(services.state.counters()) {}

void RunContext::log(const std::string& tag, const std::string& message, LogLevel level) const {
    if (events.log) events.log(run_detail::tagged(tag, message), level);
}

void RunContext::counters_changed() const {
    if (events.counters) events.counters(state.counters());
}

void RunContext::record_totals(bool soon) const {
    if (source.record_totals) source.record_totals(state.counters() - at_start_, soon);
}

void RunContext::end_run(RunEnd why, const std::string& line, const std::string& reason) {
    if (!ending_.end(why, line, reason)) return;
    log({}, line, LogLevel::Error);
    state.control.stop();
}

void RunContext::saved(const std::optional<SaveResult>& result) {
    if (!result || result->kind != SaveResult::Kind::Unwritable) return;
    end_run(RunEnd::StoreUnwritable,
            "[STORE] " + store.location() + " cannot be written (" + result->message +
                "): the run stops; the search in hand stays undone and a resumed run goes on with it once the store "
                "can be written again",
            "the store " + store.location() + " cannot be written (" + result->message + ")");
}

void RunContext::count_page_failure(bool failed_on_page) {
    if (!failed_on_page) {
        page_failures_in_a_row_ = 0;
        return;
    }
    const int in_a_row = ++page_failures_in_a_row_;
    if (in_a_row < timing.page_failures_to_end) return;
    end_run(RunEnd::PageProblems,
            "[PAGE CHECK] " + std::to_string(in_a_row) +
                " searches in a row ended on pages that are not the map's results: the run stops; its remaining "
                "searches stay for a resumed run",
            std::to_string(in_a_row) + " searches in a row ended on pages that are not the map's results");
}

void RunContext::add_account(const SearchAccount& account) {
    std::lock_guard lock(accounts_mutex_);
    account_ += account;
}

SearchAccount RunContext::account() const {
    std::lock_guard lock(accounts_mutex_);
    return account_;
}

}  // namespace qx
