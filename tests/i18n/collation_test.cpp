// Names in the interface language's alphabetical order.
#include "i18n/collation.h"

#include <gtest/gtest.h>

namespace {

// The same twelve names are sorted once for each language. Both expected orders put "Bölge 2"
// before "Bölge 10", so digits inside a name are compared by their numeric value; a plain
// character compare would put "1" before "2".
TEST(Collation, NamesFollowTheInterfaceLanguagesAlphabet) {
    const QStringList names{QStringLiteral("Zonguldak"), QStringLiteral("Şanlıurfa"), QStringLiteral("İzmir"),
                            QStringLiteral("İstanbul"),  QStringLiteral("Çanakkale"), QStringLiteral("Bayrampaşa"),
                            QStringLiteral("Bağcılar"),  QStringLiteral("Canik"),     QStringLiteral("Sinop"),
                            QStringLiteral("Ilgaz"),     QStringLiteral("Bölge 10"),  QStringLiteral("Bölge 2")};
    const struct {
        const char* language;
        QStringList order;
    } cases[] = {
        // Ç after C, I before İ, Ş after S; ğ after g.
        {"tr", {QStringLiteral("Bağcılar"), QStringLiteral("Bayrampaşa"), QStringLiteral("Bölge 2"), QStringLiteral("Bölge 10"),
                QStringLiteral("Canik"), QStringLiteral("Çanakkale"), QStringLiteral("Ilgaz"), QStringLiteral("İstanbul"),
                QStringLiteral("İzmir"), QStringLiteral("Sinop"), QStringLiteral("Şanlıurfa"), QStringLiteral("Zonguldak")}},
        // Marked letters beside their plain ones.
        {"en", {QStringLiteral("Bağcılar"), QStringLiteral("Bayrampaşa"), QStringLiteral("Bölge 2"), QStringLiteral("Bölge 10"),
                QStringLiteral("Çanakkale"), QStringLiteral("Canik"), QStringLiteral("Ilgaz"), QStringLiteral("İstanbul"),
                QStringLiteral("İzmir"), QStringLiteral("Şanlıurfa"), QStringLiteral("Sinop"), QStringLiteral("Zonguldak")}},
    };
    // Each case sorts a fresh copy of the input, so one language's result never becomes the next
    // language's input. On failure the message prints the whole order that came out.
    for (const auto& c : cases) {
        QStringList sorted = names;
        qx::sort_for_display(sorted, c.language);
        EXPECT_EQ(sorted, c.order) << c.language << ": " << sorted.join(", ").toStdString();
    }
}

// "fr" is a code outside the table. It must come back with an English collator rather than fail.
TEST(Collation, EveryLanguageOfTheTableHasItsCollatorAndOthersGetEnglish) {
    EXPECT_EQ(qx::interface_collator("tr").locale().language(), QLocale::Turkish);
    EXPECT_EQ(qx::interface_collator("de").locale().language(), QLocale::German);
    EXPECT_EQ(qx::interface_collator("ru").locale().language(), QLocale::Russian);
    EXPECT_EQ(qx::interface_collator("fr").locale().language(), QLocale::English);
}

}  // namespace
