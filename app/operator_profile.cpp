/*
 * Keeps the operator profile as JSON in the current working folder, checks its fields, and makes
 * identifiers. load_operator_profile reads a file and hands back only a profile with an
 * ObjectId-shaped _id and a username; save writes to_json unchanged. problem() checks the fields a
 * user enters, while valid() is what loading requires. new_object_id makes 24-hex-digit ids, and
 * load_or_create_installation_id keeps a UUID in terminal_id.txt.
 */
#include "app/operator_profile.h"

#include <QRegularExpression>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QRandomGenerator>
#include <QUuid>

#include "common/console.h"
#include "common/text.h"
#include "notify/run_notifications.h"

namespace qx {

ordered_json OperatorProfile::to_json() const {
    ordered_json out = ordered_json::object();
    out["_id"] = id;
    out["username"] = username;
    out["full_name"] = full_name;
    out["mobile_phone"] = mobile_phone;
    out["email"] = email;
    out["company_name"] = company_name;
    return out;
}

OperatorProfile OperatorProfile::from_json(const ordered_json& object) {
    OperatorProfile p;
    p.id = text_member(object, "_id");
    p.username = text_member(object, "username");
    p.full_name = text_member(object, "full_name");
    p.mobile_phone = text_member(object, "mobile_phone");
    p.email = text_member(object, "email");
    p.company_name = text_member(object, "company_name");
    return p;
}

bool is_plausible_email(const std::string& text) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

// Unlike problem(), this also requires an ObjectId-shaped _id, but it does not check the phone or
// e-mail.
bool OperatorProfile::valid() const { return is_object_id(id) && !trim(username).empty(); }

std::string OperatorProfile::problem() const {
    if (trim(username).empty()) return "the username is required";
    const std::string phone = trim(mobile_phone);
    // The phone and e-mail are checked only when they are non-empty; an empty value is allowed.
    if (!phone.empty() && !is_whatsapp_recipient(phone)) {
        return "the WhatsApp number needs at least 10 characters, e.g. +905XXXXXXXXX";
    }
    const std::string address = trim(email);
    if (!address.empty() && !is_plausible_email(address)) return "the e-mail address is not one (name@example.com)";
    return {};
}

OperatorProfile OperatorProfile::trimmed() const {
    return {trim(id), trim(username), trim(full_name), trim(mobile_phone), trim(email), trim(company_name)};
}

std::filesystem::path operator_profile_path() { return std::filesystem::current_path() / "operator_profile.json"; }
std::filesystem::path installation_id_path() { return std::filesystem::current_path() / "terminal_id.txt"; }

// A missing file gives nullopt with no message. An unreadable or incomplete file is logged and
// also gives nullopt.
std::optional<OperatorProfile> load_operator_profile(const std::filesystem::path& path, OperatorProfile* partial) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    const auto parsed = read_json_file(path);
    if (!parsed) {
        console_line("[ERROR] Operator profile unreadable: " + parsed.error());
        return std::nullopt;
    }
    OperatorProfile profile = OperatorProfile::from_json(*parsed);
    // Filled before the validity check, so callers can still see an incomplete stored profile.
    if (partial) *partial = profile;
    if (!profile.valid()) {
        console_line("[ERROR] Operator profile incomplete: " + path.string());
        return std::nullopt;
    }
    return profile;
}

Status save_operator_profile(const std::filesystem::path& path, const OperatorProfile& profile) {
    return write_json_file(path, profile.to_json());
}

std::string new_object_id() {
    static const quint64 process_random = QRandomGenerator::system()->generate64();
    static std::atomic<quint32> counter{QRandomGenerator::system()->generate()};
    const auto seconds = static_cast<quint32>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The count keeps 24 bits and wraps after 16777216 ids; its start value is random.
    const quint32 count = counter++ & 0xFFFFFFu;
    char buffer[25];
    // Eight hex digits of seconds, ten of a per-process random value and six of the count make 24
    // characters; the 25th byte holds the terminating NUL.
    std::snprintf(buffer, sizeof buffer, "%08x%010llx%06x", seconds,
                  static_cast<unsigned long long>(process_random & 0xFFFFFFFFFFull), count);
    return buffer;
}

bool is_object_id(const std::string& text) {
    if (text.size() != 24) return false;
    for (unsigned char c : text) {
        if (!std::isxdigit(c)) return false;
    }
    return true;
}

std::string load_or_create_installation_id(const std::filesystem::path& path) {
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const QString stored = to_q(trim(text.str()));
        // Any form QUuid accepts is kept and returned in lower case; a missing, empty or malformed
        // file falls through and a fresh UUID is made.
        if (!QUuid::fromString(stored).isNull()) return to_std(stored.toLower());
    }
    const std::string fresh = to_std(QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::ofstream out(path, std::ios::trunc);
    out << fresh << '\n';
    out.flush();
    // A failed write is only logged. The fresh id is still returned, so the next start makes a
    // different one.
    if (!out) {
        console_line("[ERROR] Installation identifier could not be stored: " + path.string());
    }
    return fresh;
}

}  // namespace qx
