#pragma once
// A W3C WebDriver client for ChromeDriver over the project's HTTP session.
//
// Every command is one HTTP round trip. No implicit wait is ever configured: element lookups
// answer at once with what the page holds, and callers do their own explicit waits. Errors that
// the driver reports come back as typed exceptions carrying the driver's own message.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_session.h"

namespace qx::webdriver {

using json = nlohmann::json;

// The key under which W3C element references travel. With any other key ChromeDriver passes a
// plain object to scripts without complaint, so it lives in one place.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// ---- errors ------------------------------------------------------------------------------------

// Base of every failure of this client. what() is the driver's message (or the transport's).
class WebDriverError : public std::runtime_error {
public:
    WebDriverError(std::string error_code, const std::string& message, long http_status = 0)
        : std::runtime_error(message), error_code_(std::move(error_code)), http_status_(http_status) {}
    // The W3C error code ("no such element", "stale element reference", ...); empty for transport
    // failures.
    const std::string& error_code() const { return error_code_; }
    long http_status() const { return http_status_; }

private:
    std::string error_code_;
    long http_status_;
};

// The driver could not be reached (not started, crashed, connection refused, time-out).
class ConnectionError : public WebDriverError {
public:
    explicit ConnectionError(const std::string& message) : WebDriverError({}, message) {}
};

#define QX_WEBDRIVER_ERROR(Name)                                                             \
    class Name : public WebDriverError {                                                      \
    public:                                                                                   \
        Name(std::string code, const std::string& message, long status)                       \
            : WebDriverError(std::move(code), message, status) {}                             \
    };
QX_WEBDRIVER_ERROR(NoSuchElementError)           // no such element
QX_WEBDRIVER_ERROR(StaleElementReferenceError)   // stale element reference
QX_WEBDRIVER_ERROR(TimeoutError)                 // timeout, script timeout
QX_WEBDRIVER_ERROR(InvalidSessionIdError)        // invalid session id
QX_WEBDRIVER_ERROR(SessionNotCreatedError)       // session not created
QX_WEBDRIVER_ERROR(NoSuchWindowError)            // no such window
QX_WEBDRIVER_ERROR(JavascriptError)              // javascript error
QX_WEBDRIVER_ERROR(ElementClickInterceptedError) // element click intercepted
QX_WEBDRIVER_ERROR(ElementNotInteractableError)  // element not interactable
QX_WEBDRIVER_ERROR(InvalidArgumentError)         // invalid argument
QX_WEBDRIVER_ERROR(InvalidSelectorError)         // invalid selector
QX_WEBDRIVER_ERROR(UnknownCommandError)          // unknown command, unknown method
QX_WEBDRIVER_ERROR(UnknownError)                 // unknown error and anything unlisted
#undef QX_WEBDRIVER_ERROR

// Throws the typed exception for a W3C error code.
[[noreturn]] void throw_error(const std::string& code, const std::string& message, long http_status);

// Whether a failure means the browser session is gone for good: the driver cannot be reached, or it
// answers that the session, its browser or its window no longer exists ("invalid session id",
// "disconnected", "chrome not reachable", "no such window"). Nothing sent to that session can work
// any more, so callers end what they are doing instead of passing over one step.
bool is_session_lost(const std::exception& error);

// ---- locators ----------------------------------------------------------------------------------

enum class By { Css, XPath };

class Session;

// A reference to one element of the page, valid while the element stays in the document.
class Element {
public:
    Element() = default;
    Element(Session* session, std::string id) : session_(session), id_(std::move(id)) {}

    const std::string& id() const { return id_; }
    bool valid() const { return session_ != nullptr && !id_.empty(); }

    // The raw attribute as written in the page (an href may be relative); nothing when absent.
    std::optional<std::string> attribute(const std::string& name) const;
    // The DOM property (an href property is the absolute address).
    json property(const std::string& name) const;
    // The visible text as WebDriver reports it.
    std::string text() const;
    void click() const;
    Element find_element(By by, const std::string& selector) const;
    std::vector<Element> find_elements(By by, const std::string& selector) const;

    // The W3C reference object, for script arguments.
    json to_json() const { return json{{kElementKey, id_}}; }
    bool operator==(const Element& other) const { return id_ == other.id_; }

private:
    Session* session_ = nullptr;
    std::string id_;
};

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// One WebDriver session. Deleting the object does not end the session on the driver; call quit().
class Session {
public:
    // Opens a session: POST /session with {"capabilities": {"alwaysMatch": capabilities}}.
    Session(const std::string& driver_url, const json& always_match,
            std::chrono::milliseconds create_timeout = std::chrono::seconds(60));
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& id() const { return id_; }
    const std::string& driver_url() const { return driver_url_; }
    // The capabilities that the driver answered with.
    const json& capabilities() const { return capabilities_; }

    // Navigation returns once the new page has loaded, whatever the session's page load strategy:
    // with "none" the driver does not wait, and this client waits for the new document's load
    // (within the session's page load time-out) instead. Commands other than these never wait
    // for the page then, which spares a click its wait for the page's own address change.
    void navigate(const std::string& url);
    void refresh();
    std::string current_url();
    std::string title();
    // A left click at a point of the viewport (CSS pixels), as a mouse would give it, through the
    // W3C actions: one round trip, without the checks of the element click command. The mouse
    // moves only when it is not already at the point (the move is the dearest of the three events).
    void click_at(int x, int y);

    WindowRect window_rect();
    WindowRect set_window_rect(int width, int height);
    WindowRect set_window_rect(int x, int y, int width, int height);
    WindowRect maximize_window();
    // Closes the current window; closing the last one ends the session on the driver.
    void close_window();
    std::vector<std::string> window_handles();
    // DELETE /session/{id}: ends browser and session. A second call is harmless.
    void quit();
    bool ended() const { return ended_; }

    json timeouts();

    Element find_element(By by, const std::string& selector);
    std::vector<Element> find_elements(By by, const std::string& selector);

    // Runs a synchronous page script. Arguments are JSON values; pass Element::to_json() for
    // elements. Element references in the result stay W3C reference objects; turn them into
    // elements with as_element()/as_elements().
    json execute_script(const std::string& script, const json& args = json::array());

    bool is_element(const json& value) const;
    Element as_element(const json& value);
    std::vector<Element> as_elements(const json& value);

    // Raw command access: the "value" member of the answer. Throws on W3C errors.
    json command(const std::string& method, const std::string& path, const json* body = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));
    json element_command(const std::string& method, const std::string& element_id, const std::string& path,
                         const json* body = nullptr);

private:
    friend class Element;
    json find_from(const std::string& base, By by, const std::string& selector, bool many);
    // Sends a command that loads a page, and waits for the load when the driver does not; when
    // `new_document`, for a document other than the one the command was sent from.
    void load_page(const std::string& path, const json& body, bool new_document);

    HttpSession http_;
    std::string driver_url_;
    std::string id_;
    std::string base_;  // driver_url_ + "/session/" + id_
    json capabilities_;
    bool ended_ = false;
    std::optional<std::pair<int, int>> mouse_at_;  // where the last click left the mouse, on this page
    long long page_loads_ = 0;                     // marks the page being left (load_page)
};

// GET {driver_url}/status: true when the driver reports ready.
bool driver_ready(HttpSession& http, const std::string& driver_url,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// Sends one command to the driver and unwraps its "value" (throws the typed error). Shared by the
// session and by tests that compare against raw HTTP.
json send_command(HttpSession& http, const std::string& method, const std::string& url, const json* body,
                  std::chrono::milliseconds timeout);

}  // namespace qx::webdriver
