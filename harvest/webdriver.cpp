/*
 * Client for a WebDriver server over HTTP. Every request goes through send_command, which sends
 * JSON, returns the answer's "value" and turns error answers into typed exceptions via
 * throw_error; is_session_lost then sorts those exceptions into ones that mean the browser is
 * gone. Session creates a driver session in its constructor and prefixes every later command with
 * that session's path. Element holds a Session pointer and an id and routes its calls through the
 * session's element_command. Session also tracks where the mouse last moved, for click_at, and a
 * load counter used when the driver's own page-load wait is off.
 */
#include "harvest/webdriver.h"

#include <map>
#include <thread>

namespace qx::webdriver {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

std::string locator_strategy(By by) { return by == By::Css ? "css selector" : "xpath"; }

}  // namespace

void throw_error(const std::string& code, const std::string& message, long http_status) {
    // An error without a message still reads as its code, for example "no such element".
    const std::string text = message.empty() ? code : message;
    if (code == "no such element") throw NoSuchElementError(code, text, http_status);
    if (code == "stale element reference") throw StaleElementReferenceError(code, text, http_status);
    if (code == "timeout" || code == "script timeout") throw TimeoutError(code, text, http_status);
    if (code == "invalid session id") throw InvalidSessionIdError(code, text, http_status);
    if (code == "session not created") throw SessionNotCreatedError(code, text, http_status);
    if (code == "no such window") throw NoSuchWindowError(code, text, http_status);
    if (code == "javascript error") throw JavascriptError(code, text, http_status);
    if (code == "element click intercepted") throw ElementClickInterceptedError(code, text, http_status);
    if (code == "element not interactable") throw ElementNotInteractableError(code, text, http_status);
    if (code == "invalid argument") throw InvalidArgumentError(code, text, http_status);
    if (code == "invalid selector") throw InvalidSelectorError(code, text, http_status);
    if (code == "unknown command" || code == "unknown method") throw UnknownCommandError(code, text, http_status);
    // Any code not listed becomes UnknownError with the code kept.
    throw UnknownError(code, text, http_status);
}

bool is_session_lost(const std::exception& error) {
    // Connection failures, an invalid session id and a closed window count as lost by their type
    // alone.
    if (dynamic_cast<const ConnectionError*>(&error) || dynamic_cast<const InvalidSessionIdError*>(&error) ||
        dynamic_cast<const NoSuchWindowError*>(&error)) {
        return true;
    }
    // Other WebDriver errors count only when their text carries one of these messages about a
    // browser that went away; non-WebDriver exceptions never count.
    if (!dynamic_cast<const WebDriverError*>(&error)) return false;
    const std::string text = error.what();
    for (const char* sign : {"disconnected", "chrome not reachable", "session deleted", "not connected to DevTools",
                             "target window already closed", "browser has closed"}) {
        if (text.find(sign) != std::string::npos) return true;
    }
    return false;
}

json send_command(HttpSession& http, const std::string& method, const std::string& url, const json* body,
                  std::chrono::milliseconds timeout) {
    HttpOptions options;
    options.timeout = timeout;
    // The connection phase is limited to 5 s whatever the command time-out, and redirects are not
    // followed.
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.follow_redirects = false;
    std::string payload;
    if (body) payload = body->dump();
    // POST always carries a body (W3C wants "{}" for commands without parameters).
    if (method == "POST" && !body) payload = "{}";
    // Only POST sends a body and a content type; GET and DELETE send neither, even when a body is
    // passed.
    const bool with_body = method == "POST";
    const HttpResponse response =
        http.request(method, url, with_body ? &payload : nullptr, with_body ? kJson : "", {}, options);
    // A request that got no response is a ConnectionError, which is_session_lost treats as lost;
    // HTTP error statuses are handled below.
    if (!response.transferred()) {
        throw ConnectionError("WebDriver connection failed (" + method + " " + url + "): " + response.error_text);
    }
    json answer;
    try {
        answer = json::parse(response.body);
    } catch (const json::exception&) {
        // A body that is not JSON is reported with its HTTP status.
        throw UnknownError("unknown error",
                           "WebDriver answered HTTP " + std::to_string(response.status) + " with a body that is not JSON",
                           response.status);
    }
    // A missing "value" gives null, which callers read as an empty result.
    json value = answer.is_object() && answer.contains("value") ? answer["value"] : json();
    // A string "error" inside the value marks a failure even under a 2xx status. A status of 400
    // or more fails even when the value names no error, and is then reported as "unknown error".
    if (response.status >= 400 || (value.is_object() && value.contains("error") && value["error"].is_string())) {
        std::string code = "unknown error";
        std::string message;
        if (value.is_object()) {
            if (value.contains("error") && value["error"].is_string()) code = value["error"].get<std::string>();
            if (value.contains("message") && value["message"].is_string()) message = value["message"].get<std::string>();
        }
        throw_error(code, message, response.status);
    }
    return value;
}

bool driver_ready(HttpSession& http, const std::string& driver_url, std::chrono::milliseconds timeout) {
    HttpOptions options;
    options.timeout = timeout;
    options.connect_timeout = timeout;
    const HttpResponse response = http.get(driver_url + "/status", options);
    if (!response.ok()) return false;
    try {
        const json answer = json::parse(response.body);
        // A missing value.ready gives false, and a value that is not an object makes the lookup
        // throw a json exception, caught below as false.
        return answer.value("value", json::object()).value("ready", false);
    } catch (const json::exception&) {
        return false;
    }
}

// ---- Session -----------------------------------------------------------------------------------

Session::Session(const std::string& driver_url, const json& always_match, std::chrono::milliseconds create_timeout)
    : driver_url_(driver_url) {
    // The driver is how the browser gets closed: its commands are never cut off with the rest.
    http_.set_abortable(false);
    // firstMatch holds one empty object, so alwaysMatch alone decides the requested capabilities.
    const json body = {{"capabilities", {{"alwaysMatch", always_match}, {"firstMatch", json::array({json::object()})}}}};
    const json value = send_command(http_, "POST", driver_url_ + "/session", &body, create_timeout);
    // A success answer without a string sessionId still fails construction, with status 0 since no
    // HTTP error occurred.
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string()) {
        throw SessionNotCreatedError("session not created", "WebDriver answered a new session without a session id", 0);
    }
    id_ = value["sessionId"].get<std::string>();
    // Kept because load_page reads pageLoadStrategy and timeouts.pageLoad from them.
    capabilities_ = value.value("capabilities", json::object());
    base_ = driver_url_ + "/session/" + id_;
}

json Session::command(const std::string& method, const std::string& path, const json* body,
                      std::chrono::milliseconds timeout) {
    return send_command(http_, method, base_ + path, body, timeout);
}

json Session::element_command(const std::string& method, const std::string& element_id, const std::string& path,
                              const json* body) {
    return command(method, "/element/" + element_id + path, body);
}

namespace {
// The leaving page carries a mark that the next document does not have: a number per load, so that
// a page the browser restores from its cache with an older mark still counts as new.
const char* const MARK_LEAVING_PAGE = "window.__qxLeaving = arguments[0];";
// Whether the new document has loaded, and the browser's error code when it is an error page.
const char* const NEW_PAGE_LOADED = R"JS(
const loaded = window.__qxLeaving !== arguments[0] && document.readyState === 'complete';
if (!loaded || location.protocol !== 'chrome-error:') return [loaded, null];
const code = document.querySelector('.error-code');
return [true, (code && code.textContent.trim()) || 'net error'];
)JS";
}  // namespace

void Session::load_page(const std::string& path, const json& body, bool new_document) {
    // Any load leaves the mouse position unknown, so the next click_at sends a move again.
    mouse_at_.reset();
    // A missing strategy counts as "normal". Under any strategy other than "none" the driver's
    // command blocks until the page loads; only "none" needs the polling below.
    if (capabilities_.value("pageLoadStrategy", "normal") != "none") {
        command("POST", path, &body);
        return;
    }
    // Each load gets a new number (1, 2, 3, ...), passed to both scripts as arguments[0].
    const json mark = json::array({++page_loads_});
    // A fragment navigation marks nothing, so the check below passes as soon as readyState is
    // complete.
    if (new_document) {
        try {
            execute_script(MARK_LEAVING_PAGE, mark);
        } catch (const ConnectionError&) {
            throw;
        } catch (const WebDriverError&) {
            // A page that runs no script (an error page) is left unmarked.
        }
    }
    command("POST", path, &body);
    const json timeouts = capabilities_.value("timeouts", json::object());
    // 300000 ms is used when the session reports no pageLoad time-out.
    const auto limit = std::chrono::milliseconds(timeouts.value("pageLoad", 300000));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        json state;
        try {
            state = execute_script(NEW_PAGE_LOADED, mark);
        } catch (const ConnectionError&) {
            throw;
        } catch (const WebDriverError&) {
            // Between two documents the page can refuse a script; the wait goes on.
        }
        // Loaded means the page's mark differs from this load's number and readyState is complete.
        // A refused script leaves state null, and the loop goes on.
        if (state.is_array() && state.size() == 2 && state[0] == json(true)) {
            // The driver reports a failed load itself under the other strategies; so does this.
            if (state[1].is_string()) throw UnknownError("unknown error", "unknown error: net::" + state[1].get<std::string>(), 0);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw TimeoutError("timeout", "timeout: the page did not load within " + std::to_string(limit.count()) + " ms", 0);
        }
        // Polls every 10 ms until the page is loaded or the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// An address with a fragment may stay in the same document, which keeps the mark.
void Session::navigate(const std::string& url) {
    load_page("/url", {{"url", url}}, url.find('#') == std::string::npos);
}

std::string Session::current_url() {
    const json value = command("GET", "/url");
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string Session::title() {
    const json value = command("GET", "/title");
    return value.is_string() ? value.get<std::string>() : std::string();
}

void Session::refresh() { load_page("/refresh", json::object(), true); }

void Session::click_at(int x, int y) {
    json pointer_actions = json::array();
    // A repeated click at the same point skips the move: clicking (100, 200) twice sends move,
    // down, up, then only down, up.
    if (mouse_at_ != std::pair(x, y)) {
        pointer_actions.push_back({{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}});
    }
    pointer_actions.push_back({{"type", "pointerDown"}, {"button", 0}});
    pointer_actions.push_back({{"type", "pointerUp"}, {"button", 0}});
    // The position is set again only after the command returns.
    mouse_at_.reset();  // unknown should the command fail half-way
    const json body = {{"actions", json::array({{{"type", "pointer"},
                                                 {"id", "mouse"},
                                                 {"parameters", {{"pointerType", "mouse"}}},
                                                 {"actions", pointer_actions}}})}};
    command("POST", "/actions", &body);
    mouse_at_ = std::pair(x, y);
}

namespace {
WindowRect to_rect(const json& value) {
    WindowRect rect;
    if (!value.is_object()) return rect;
    // Missing fields read as 0.
    rect.x = value.value("x", 0);
    rect.y = value.value("y", 0);
    rect.width = value.value("width", 0);
    rect.height = value.value("height", 0);
    return rect;
}
}  // namespace

WindowRect Session::window_rect() { return to_rect(command("GET", "/window/rect")); }

WindowRect Session::set_window_rect(int width, int height) {
    const json body = {{"width", width}, {"height", height}};
    return to_rect(command("POST", "/window/rect", &body));
}

WindowRect Session::set_window_rect(int x, int y, int width, int height) {
    const json body = {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
    return to_rect(command("POST", "/window/rect", &body));
}

WindowRect Session::maximize_window() { return to_rect(command("POST", "/window/maximize")); }

void Session::close_window() {
    const json handles = command("DELETE", "/window");
    // Closing the last window ends the session on the driver's side.
    if (handles.is_array() && handles.empty()) ended_ = true;
}

std::vector<std::string> Session::window_handles() {
    std::vector<std::string> out;
    for (const auto& handle : command("GET", "/window/handles")) {
        if (handle.is_string()) out.push_back(handle.get<std::string>());
    }
    return out;
}

void Session::quit() {
    if (ended_) return;
    // Set before the request, so a failing delete is not sent again by a later quit.
    ended_ = true;
    send_command(http_, "DELETE", base_, nullptr, std::chrono::seconds(60));
}

json Session::timeouts() { return command("GET", "/timeouts"); }

// base is "" for a search over the whole page or "/element/<id>" for one under an element; many
// chooses between one match and a list.
json Session::find_from(const std::string& base, By by, const std::string& selector, bool many) {
    const json body = {{"using", locator_strategy(by)}, {"value", selector}};
    return command("POST", base + (many ? "/elements" : "/element"), &body);
}

Element Session::find_element(By by, const std::string& selector) {
    return as_element(find_from("", by, selector, false));
}

std::vector<Element> Session::find_elements(By by, const std::string& selector) {
    return as_elements(find_from("", by, selector, true));
}

json Session::execute_script(const std::string& script, const json& args) {
    // An array args is spread into the script's arguments, and any other value becomes the single
    // argument. load_page's mark [n] therefore arrives as arguments[0] = n, and passing one array
    // needs it wrapped.
    const json body = {{"script", script}, {"args", args.is_array() ? args : json::array({args})}};
    return command("POST", "/execute/sync", &body);
}

bool Session::is_element(const json& value) const {
    return value.is_object() && value.contains(kElementKey) && value[kElementKey].is_string();
}

Element Session::as_element(const json& value) {
    // A value that is not an element reference yields an empty Element, whose calls then throw
    // InvalidArgumentError through checked.
    if (!is_element(value)) return Element();
    return Element(this, value[kElementKey].get<std::string>());
}

std::vector<Element> Session::as_elements(const json& value) {
    std::vector<Element> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // Items that are not element references are skipped, so the result can be shorter than the
        // answer.
        if (is_element(item)) out.emplace_back(this, item[kElementKey].get<std::string>());
    }
    return out;
}

// ---- Element -----------------------------------------------------------------------------------

namespace {
Session& checked(Session* session) {
    // Guards every Element call against an Element built without a session.
    if (!session) throw InvalidArgumentError("invalid argument", "empty element reference", 0);
    return *session;
}
}  // namespace

std::optional<std::string> Element::attribute(const std::string& name) const {
    const json value = checked(session_).element_command("GET", id_, "/attribute/" + name);
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    // A non-string value comes back as its JSON text: true gives "true", 3 gives "3".
    return value.dump();
}

json Element::property(const std::string& name) const {
    return checked(session_).element_command("GET", id_, "/property/" + name);
}

std::string Element::text() const {
    const json value = checked(session_).element_command("GET", id_, "/text");
    return value.is_string() ? value.get<std::string>() : std::string();
}

void Element::click() const {
    Session& session = checked(session_);
    session.mouse_at_.reset();  // the driver moves the mouse to the element
    session.element_command("POST", id_, "/click");
}

Element Element::find_element(By by, const std::string& selector) const {
    Session& session = checked(session_);
    // The search is scoped to this element through find_from's element base.
    return session.as_element(session.find_from("/element/" + id_, by, selector, false));
}

std::vector<Element> Element::find_elements(By by, const std::string& selector) const {
    Session& session = checked(session_);
    return session.as_elements(session.find_from("/element/" + id_, by, selector, true));
}

}  // namespace qx::webdriver
