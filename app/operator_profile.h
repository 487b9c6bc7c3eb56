#pragma once
// The operator for whom the application runs (`user_data`) and the installation identifier
// (`terminal_id`). Both live in the working directory: operator_profile.json, made by the
// first-start dialog, and terminal_id.txt, a UUID made at first start.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_file.h"

namespace qx {

struct OperatorProfile {
    std::string id;  // `_id`: 24 hexadecimal digits (ObjectId text); the operator id of stored records
    std::string username;
    std::string full_name;
    std::string mobile_phone;
    std::string email;
    std::string company_name;

    // {_id, username, full_name, mobile_phone, email, company_name} in this order.
    ordered_json to_json() const;
    // Missing or non-text members become empty.
    static OperatorProfile from_json(const ordered_json& object);
    // A profile the application can run with: an ObjectId text and a username.
    bool valid() const;
    // What the profile dialog and `quarrix-admin profile` refuse, as one sentence; empty when the
    // entered profile may be saved: a username is required, and a mobile phone that is given must
    // be one the WhatsApp messages can go to, an e-mail address that is given must look like one.
    std::string problem() const;
    // Every field with its surrounding white space removed, as the dialog takes it.
    OperatorProfile trimmed() const;

    bool operator==(const OperatorProfile&) const = default;
};

std::filesystem::path operator_profile_path();    // ./operator_profile.json
std::filesystem::path installation_id_path();     // ./terminal_id.txt

// The stored profile, or nothing (missing file, not JSON, no username or no valid `_id`); `partial`
// receives whatever could be read, so a dialog can start from it.
std::optional<OperatorProfile> load_operator_profile(const std::filesystem::path& path,
                                                     OperatorProfile* partial = nullptr);
Status save_operator_profile(const std::filesystem::path& path, const OperatorProfile& profile);

// A fresh ObjectId text: 4 bytes of seconds since the epoch, 5 random bytes, a 3-byte counter.
std::string new_object_id();
bool is_object_id(const std::string& text);
// An e-mail address of the form name@host.domain (nothing else checked: the mail server decides).
bool is_plausible_email(const std::string& text);

// The identifier kept in `path`; a missing or malformed file gets a new UUID written to it. When the
// file cannot be written the new UUID serves this run only (with a console line).
std::string load_or_create_installation_id(const std::filesystem::path& path);

}  // namespace qx
