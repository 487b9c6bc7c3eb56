#pragma once
// A value or the reason there is none, for calls whose failure the caller shows or logs rather
// than handles by type: `Result<T>` holds a T or a `Failure`; `Status` (= `Result<void>`) only says
// whether it worked. Built like std::expected (C++23) so that a move to it later is mechanical:
//
//   Result<ordered_json> read(...) { if (bad) return fail("cannot open " + name); return parsed; }
//   if (auto data = read(path)) use(*data); else log(data.error());
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qx {

// Why a call failed: a sentence for a log or a dialog.
struct Failure {
    std::string message;
};

inline Failure fail(std::string message) {
    return Failure{std::move(message)};
}

// Reading the value of a failed result is a programming error; it throws rather than reading junk.
class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const std::string& error) : std::logic_error("no value: " + error) {}
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : held_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return held_.index() == 0; }
    bool has_value() const { return ok(); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        checked();
        return std::get<0>(held_);
    }
    const T& value() const& {
        checked();
        return std::get<0>(held_);
    }
    T&& value() && {
        checked();
        return std::move(std::get<0>(held_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    T value_or(T fallback) const& { return ok() ? std::get<0>(held_) : std::move(fallback); }
    T value_or(T fallback) && { return ok() ? std::move(std::get<0>(held_)) : std::move(fallback); }

    // The reason; empty when the call worked.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(held_).message;
    }

private:
    void checked() const {
        if (!ok()) throw BadResultAccess(std::get<1>(held_).message);
    }

    std::variant<T, Failure> held_;
};

// As std::expected compares: equal to a value only when it holds an equal one.
template <class T, class U>
bool operator==(const Result<T>& result, const U& value) {
    return result.ok() && *result == value;
}

// For test messages: the value, or the reason in brackets.
template <class T>
    requires requires(std::ostream& out, const T& value) { out << value; }
std::ostream& operator<<(std::ostream& out, const Result<T>& result) {
    return result ? out << *result : out << "(failed: " << result.error() << ")";
}

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        static const std::string none;
        return failure_ ? failure_->message : none;
    }

private:
    std::optional<Failure> failure_;
};

using Status = Result<void>;

}  // namespace qx
