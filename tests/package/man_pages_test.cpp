// The manual pages say what the programs do: each page's OPTIONS list holds exactly the options its
// program's --help names (and quarrix-admin's COMMANDS its commands), so neither can gain or lose
// one alone.
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace qx::test {
namespace {

std::string help_of(const std::string& program, const QStringList& args = {"--help"}) {
    QProcess p;
    p.start(QString::fromStdString((bin_dir() / program).string()), args);
    if (!p.waitForFinished(30000)) return {};
    return p.readAllStandardOutput().toStdString();
}

// The lines of the manual page's section `name` that follow a .TP (the tagged paragraphs' heads),
// with the roff escapes of a hyphen undone.
std::vector<std::string> tagged_heads(const std::string& page, const std::string& name) {
    std::istringstream lines(std::regex_replace(read_file(source_dir() / "packaging/man" / page), std::regex(R"(\\-)"), "-"));
    std::vector<std::string> heads;
    std::string line;
    bool inside = false;
    bool next_is_head = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (!inside) continue;
        if (line == ".TP") {
            next_is_head = true;
            continue;
        }
        if (next_is_head) heads.push_back(line);
        next_is_head = false;
    }
    return heads;
}

std::set<std::string> options_in(const std::string& text) {
    std::set<std::string> out;
    static const std::regex option(R"((^|[\s\[|,("])(--[a-z][a-z-]*[a-z]|-h)\b)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        out.insert((*it)[2]);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string listed(const std::set<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i + " ";
    return out;
}

TEST(ManPages, EachPageListsExactlyTheOptionsOfItsProgramsHelp) {
    for (const std::string program : {"quarrix", "quarrix-run", "quarrix-harvest", "quarrix-admin"}) {
        SCOPED_TRACE(program);
        const std::string help = help_of(program);
        ASSERT_NE(help.find("usage: " + program), std::string::npos) << help;
        std::set<std::string> from_help = options_in(help);
        if (program == "quarrix-admin") {
            // The commands' own options belong to the commands, not to the OPTIONS list.
            from_help = options_in(help.substr(help.find("Options of every Quarrix program:")));
        }
        const std::set<std::string> from_page = options_in(joined(tagged_heads(program + ".1", "OPTIONS")));
        EXPECT_EQ(from_page, from_help) << "page: " << listed(from_page) << "\nhelp: " << listed(from_help);
    }
}

TEST(ManPages, TheAdminPageListsEveryCommandAndTheProfileOptions) {
    const std::string help = help_of("quarrix-admin");
    std::set<std::string> from_help;
    std::istringstream lines(help.substr(help.find("commands:")));
    std::string line;
    static const std::regex command(R"(^  ([a-z][a-z-]+)  )");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, command)) from_help.insert(m[1]);
    }
    ASSERT_TRUE(from_help.count("profile")) << help;
    std::set<std::string> from_page;
    static const std::regex head(R"(^\.BR? ([a-z][a-z-]+))");
    for (const auto& h : tagged_heads("quarrix-admin.1", "COMMANDS")) {
        std::smatch m;
        if (std::regex_search(h, m, head)) from_page.insert(m[1]);
    }
    EXPECT_EQ(from_page, from_help) << "page: " << listed(from_page) << "\nhelp: " << listed(from_help);

    // `profile`'s options as its own help gives them, in the page's synopsis.
    const std::string page = std::regex_replace(read_file(source_dir() / "packaging/man/quarrix-admin.1"), std::regex(R"(\\-)"), "-");
    const std::string synopsis = page.substr(page.find(".SH SYNOPSIS"), page.find(".SH DESCRIPTION") - page.find(".SH SYNOPSIS"));
    const std::string profile_synopsis = synopsis.substr(synopsis.find(".B profile"));
    std::set<std::string> profile_help = options_in(help_of("quarrix-admin", {"profile", "--help"}));
    profile_help.erase("-h");
    ASSERT_FALSE(profile_help.empty());
    EXPECT_EQ(options_in(profile_synopsis), profile_help);
}

}  // namespace
}  // namespace qx::test
