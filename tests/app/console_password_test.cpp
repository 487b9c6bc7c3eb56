// The debug console's password check: exact, case-sensitive, and never open without a password.
#include <gtest/gtest.h>

#include "app/console_password.h"

namespace {

TEST(ConsolePassword, OnlyTheExactConfiguredPasswordOpens) {
    struct Case {
        std::string answer;
        std::string configured;
        bool opens;
    };
    const Case cases[] = {
        {"Destek-2026", "Destek-2026", true},
        {"destek-2026", "Destek-2026", false},   // case matters
        {"Destek-202", "Destek-2026", false},    // a prefix
        {"Destek-20266", "Destek-2026", false},  // longer
        {"Destek-2026 ", "Destek-2026", false},  // no trimming
        {"", "Destek-2026", false},
        {"", "", false},                         // no configured password: the console stays shut
        {"anything", "", false},
        {"şifre\xc3\xa7", "şifre\xc3\xa7", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::console_password_matches(c.answer, c.configured), c.opens)
            << "'" << c.answer << "' against '" << c.configured << "'";
    }
}

}  // namespace
