// Text on its way to a terminal or the log loses its control characters, judged per code point.
#include <gtest/gtest.h>

#include "common/text.h"

namespace qx {
namespace {

TEST(PrintableText, ControlsGoLettersStay) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Kebap \x1b[2J\x1b]0;owned\x07Salonu", "Kebap [2J]0;ownedSalonu"},  // ESC and BEL gone
        {"a\rb\bc\x7f" "d", "abcd"},
        {"C1 \xc2\x9b" "31m CSI \xc2\x85 NEL", "C1 31m CSI  NEL"},
        {"Şişli Kuruçeşme", "Şişli Kuruçeşme"},  // ş is C5 9F: its second byte is no C1 control
        {"Москва «Уют» 🍢", "Москва «Уют» 🍢"},
        {"tab\tkept\nline", "tab\tkept\nline"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(printable_text(in), out) << in;
    EXPECT_EQ(printable_text(std::string("one\ntwo"), false), "onetwo");
    EXPECT_EQ(printable_text(QString::fromUtf8("İz\u0085mir\u001b"), false), QString::fromUtf8("İzmir"));
    // Invalid UTF-8 without controls is left byte for byte.
    EXPECT_EQ(printable_text(std::string("\xff\xfe ok")), std::string("\xff\xfe ok"));
}

}  // namespace
}  // namespace qx
