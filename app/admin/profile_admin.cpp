// quarrix-admin profile: makes or changes the operator profile (operator_profile.json in the working
// folder) without the window, for timer hosts and scripts. The window's checks apply; a change keeps
// the profile's `_id`, which every stored record's `user_id` names.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/admin/admin_command.h"
#include "app/operator_profile.h"
#include "common/platform/files.h"
#include "common/text.h"

namespace {

using qx::OperatorProfile;

// Shown on stdout for --help and on stderr, with status 2, when the arguments cannot be parsed.
const char* const USAGE =
    "usage: quarrix-admin profile [--username NAME] [--full-name TEXT] [--mobile-phone NUMBER]\n"
    "         [--email ADDRESS] [--company TEXT] [--id OBJECTID] [--show]\n"
    "  Makes or changes the operator profile (operator_profile.json in the working folder). Fields\n"
    "  not given keep their stored values; without any field option, on a terminal, each field is\n"
    "  asked with its stored value as the default. A new profile gets a fresh _id, or the one given\n"
    "  with --id (24 hexadecimal digits: the same operator on a team's workstations); a stored\n"
    "  profile keeps its _id. --show prints the stored profile.\n";

// The pointer to member lets one table drive option parsing, prompting and merging for every text
// field.
struct Field {
    const char* option;
    const char* question;
    std::string OperatorProfile::*member;
};

const std::vector<Field>& fields() {
    static const std::vector<Field> all{
        {"--username", "Username", &OperatorProfile::username},
        {"--full-name", "Full name", &OperatorProfile::full_name},
        {"--mobile-phone", "Mobile phone (+905XXXXXXXXX)", &OperatorProfile::mobile_phone},
        {"--email", "E-mail", &OperatorProfile::email},
        {"--company", "Company", &OperatorProfile::company_name},
    };
    return all;
}

struct Request {
    OperatorProfile given;        // the fields given as options
    // Kept apart from `given` so that an option given with an empty value still counts as given
    // and clears the stored field.
    std::vector<bool> has_field;  // per fields() entry
    std::optional<std::string> id;
    bool show = false;
    bool help = false;
};

// Returns nullopt for an unknown option or an option that lacks a value; --help and --show may
// appear anywhere and together with other options.
std::optional<Request> parse(const std::vector<std::string>& args) {
    Request r;
    r.has_field.assign(fields().size(), false);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            r.help = true;
            continue;
        }
        if (args[i] == "--show") {
            r.show = true;
            continue;
        }
        // Every option except --help and --show takes a value, so any other word in last place,
        // known or not, makes the parse fail.
        if (i + 1 >= args.size()) return std::nullopt;
        if (args[i] == "--id") {
            r.id = qx::trim(args[++i]);
            continue;
        }
        bool known = false;
        for (std::size_t f = 0; f < fields().size(); ++f) {
            if (args[i] != fields()[f].option) continue;
            r.given.*fields()[f].member = args[++i];
            // The loop goes on after a match, but each option string appears once in fields(), so
            // only one value is taken.
            r.has_field[f] = known = true;
        }
        if (!known) return std::nullopt;
    }
    return r;
}

// On a terminal: each field, its current value as the default. False when the input ended.
bool ask(OperatorProfile& profile) {
    for (const Field& field : fields()) {
        std::string& value = profile.*field.member;
        std::cout << field.question << (value.empty() ? "" : " [" + value + "]") << ": " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer)) return false;
        // A blank answer keeps the shown value. A non-blank answer is stored untrimmed; trimmed()
        // removes the spaces later.
        if (!qx::trim(answer).empty()) value = answer;
    }
    return true;
}

int run_profile(const std::vector<std::string>& args) {
    const auto request = parse(args);
    if (!request) {
        std::cerr << USAGE;
        return 2;
    }
    if (request->help) {
        std::cout << USAGE;
        return 0;
    }
    const auto path = qx::operator_profile_path();
    OperatorProfile profile;
    // `profile` receives whatever the file holds even when load returns nullopt for an incomplete
    // profile, so a stored _id and stored fields survive the edit.
    const auto stored = qx::load_operator_profile(path, &profile);
    if (request->show) {
        if (!stored) {
            std::cerr << "quarrix-admin profile: no operator profile in " << path.string() << "\n";
            return 1;
        }
        std::cout << qx::dump_pretty(stored->to_json()) << "\n";
        return 0;
    }

    if (request->id) {
        // Checked before the stored _id, so a malformed --id is rejected even on a new
        // workstation.
        if (!qx::is_object_id(*request->id)) {
            std::cerr << "quarrix-admin profile: --id needs 24 hexadecimal digits (an ObjectId)\n";
            return 2;
        }
        // An --id equal to the stored _id is accepted; only a different id is refused.
        if (qx::is_object_id(profile.id) && profile.id != *request->id) {
            std::cerr << "quarrix-admin profile: " << path.string() << " already has the _id " << profile.id
                      << ", which its stored records name; remove the file first to make this workstation another "
                         "operator\n";
            return 2;
        }
        profile.id = *request->id;
    }
    // A missing or malformed stored _id is replaced, so a repaired file gets a fresh identity.
    if (!qx::is_object_id(profile.id)) profile.id = qx::new_object_id();

    bool any_field = false;
    for (std::size_t f = 0; f < fields().size(); ++f) {
        if (!request->has_field[f]) continue;
        profile.*fields()[f].member = request->given.*fields()[f].member;
        any_field = true;
    }
    // Prompts only when no field option and no --id were given and stdin is a terminal; a piped
    // run with no options saves the stored values unchanged.
    if (!any_field && !request->id && qx::platform::standard_input_is_terminal()) {
        if (!ask(profile)) return 2;
    }
    // Trimming comes before the check, so surrounding spaces neither pass nor fail a field.
    profile = profile.trimmed();
    if (const std::string problem = profile.problem(); !problem.empty()) {
        std::cerr << "quarrix-admin profile: " << problem << "\n";
        return 2;
    }
    if (const auto saved = qx::save_operator_profile(path, profile); !saved) {
        std::cerr << "quarrix-admin profile: not saved: " << saved.error() << "\n";
        return 1;
    }
    // `stored` is empty for an incomplete file too, so completing one reports "made".
    std::cout << "[OK] Operator profile " << (stored ? "changed" : "made") << ": " << path.string() << " (_id "
              << profile.id << ", username " << profile.username << ")\n";
    return 0;
}

const qx::admin::Command profile_command{"profile", "makes or changes the operator profile (operator_profile.json)",
                                         &run_profile};

}  // namespace
