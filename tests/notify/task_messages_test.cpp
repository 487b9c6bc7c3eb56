// The six run-event messages as composed text: every line, mark and blank line, in English and
// Turkish, with the defaults for missing detail members and the key paths of a translation that
// lacks the message group.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "i18n/language_manager.h"
#include "notify/task_messages.h"
#include "notify/whatsapp_manager.h"
#include "notify_test_support.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;
namespace tm_ = task_messages;

// Already formatted, and put into each message's time line verbatim, so the expected texts can
// spell it out.
const std::string TIME = "05.03.2024 07:08:09";

class TaskMessages : public ::testing::Test {
protected:
    void SetUp() override { test::prepare_notify_environment(false); }
    // Switches the one shared language manager and returns it. A failed switch is recorded but
    // does not stop the test, and a later call changes the language seen through any earlier
    // reference.
    LanguageManager& texts(const std::string& code) {
        auto& manager = get_language_manager();
        EXPECT_TRUE(manager.switch_language(code));
        return manager;
    }
};

// Each check compares the whole message, so a changed mark, missing blank line or reordered line
// fails. The shape is: title with emoji in asterisks, greeting, body, detail block, closing line,
// and the footer in underscores.
TEST_F(TaskMessages, EnglishMessagesLineByLine) {
    auto& en = texts("en");
    // district_count is a JSON number and prints as 3; sector is one string and is printed without
    // being split.
    EXPECT_EQ(tm_::started(en, "Ayşe Yılmaz",
                           ordered_json{{"province", "İstanbul"}, {"district_count", 3}, {"sector", "Restoran, Kafe"}},
                           TIME),
              "🚀 *Task Started*\n"
              "\n"
              "Hello Ayşe Yılmaz,\n"
              "\n"
              "Your data collection task has started.\n"
              "\n"
              "📋 *Task Details*\n"
              "• Province: İstanbul\n"
              "• Districts: 3\n"
              "• Sectors: Restoran, Kafe\n"
              "• Started at: 05.03.2024 07:08:09\n"
              "\n"
              "You will be notified when the task is complete.\n"
              "\n"
              "_Quarrix PRO - Automatic Notification_");

    // One stats object feeds both stopped and completed: they share the three count lines and
    // differ in heading, time label and the closing line that only completed has.
    const ordered_json stats{{"total_collected", 120}, {"saved_to_db", 97}, {"duplicates_skipped", 23}};
    EXPECT_EQ(tm_::stopped(en, "Ali", stats, TIME),
              "⏹️ *Task Stopped*\n"
              "\n"
              "Hello Ali,\n"
              "\n"
              "Your data collection task has been stopped.\n"
              "\n"
              "📊 *Statistics*\n"
              "• Total collected: 120\n"
              "• Saved to database: 97\n"
              "• Duplicates skipped: 23\n"
              "• Stopped at: 05.03.2024 07:08:09\n"
              "\n"
              "_Quarrix PRO - Automatic Notification_");

    // paused takes no details, so its only variable parts are the name and the time line.
    EXPECT_EQ(tm_::paused(en, "Ali", TIME),
              "⏸️ *Task Paused*\n"
              "\n"
              "Hello Ali,\n"
              "\n"
              "Your data collection task has been paused.\n"
              "\n"
              "Press RESUME in the application to continue.\n"
              "\n"
              "🕐 Paused at: 05.03.2024 07:08:09\n"
              "\n"
              "_Quarrix PRO - Automatic Notification_");

    // The error text stands on its own line under the heading, with no label in front of it.
    EXPECT_EQ(tm_::error(en, "Ali", ordered_json{{"error_message", "chromedriver exited with code 1"}}, TIME),
              "❌ *Task Error*\n"
              "\n"
              "Hello Ali,\n"
              "\n"
              "Your data collection task stopped because of an error.\n"
              "\n"
              "⚠️ *Error Details*\n"
              "chromedriver exited with code 1\n"
              "\n"
              "🕐 Time: 05.03.2024 07:08:09\n"
              "\n"
              "Please check the application and start the task again.\n"
              "\n"
              "_Quarrix PRO - Automatic Notification_");

    EXPECT_EQ(tm_::completed(en, "Ali", stats, TIME),
              "✅ *Task Completed*\n"
              "\n"
              "Hello Ali,\n"
              "\n"
              "Your data collection task has been completed.\n"
              "\n"
              "📊 *Results*\n"
              "• Total collected: 120\n"
              "• Saved to database: 97\n"
              "• Duplicates skipped: 23\n"
              "• Completed at: 05.03.2024 07:08:09\n"
              "\n"
              "Your data is ready in the data history window.\n"
              "\n"
              "_Quarrix PRO - Automatic Notification_");

    // Each of the three warning details gets its own line and mark, in the fixed order location,
    // error, action, whatever order the members have.
    EXPECT_EQ(tm_::warning(en, "Ali",
                           ordered_json{{"location", "Ankara / Çankaya - Eczane"},
                                        {"error", "no results feed"},
                                        {"action", "Skipping to next sector"}},
                           TIME),
              "⚠️ *Warning*\n"
              "\n"
              "Hello Ali,\n"
              "\n"
              "A problem occurred during your data collection task.\n"
              "\n"
              "📍 Location: Ankara / Çankaya - Eczane\n"
              "❗ Error: no results feed\n"
              "🔄 Action: Skipping to next sector\n"
              "\n"
              "🕐 Time: 05.03.2024 07:08:09\n"
              "\n"
              "Please check the application if the problem persists.\n"
              "\n"
              "_Quarrix PRO - Automatic Notification_");
}

// Only the fixed texts are translated: values such as the English "(+2 more)" in the sector string
// pass through unchanged.
TEST_F(TaskMessages, TurkishMessagesLineByLine) {
    auto& tr = texts("tr");
    EXPECT_EQ(tm_::started(tr, "Ayşe", ordered_json{{"province", "TÜM İLLER"}, {"district_count", 12},
                                                     {"sector", "a, b, c... (+2 more)"}},
                           TIME),
              "🚀 *Görev Başladı*\n"
              "\n"
              "Merhaba Ayşe,\n"
              "\n"
              "Veri toplama göreviniz başladı.\n"
              "\n"
              "📋 *Görev Detayları*\n"
              "• İl: TÜM İLLER\n"
              "• İlçe sayısı: 12\n"
              "• Sektörler: a, b, c... (+2 more)\n"
              "• Başlangıç: 05.03.2024 07:08:09\n"
              "\n"
              "Görev tamamlandığında bilgilendirileceksiniz.\n"
              "\n"
              "_Quarrix PRO - Otomatik Bildirim_");

    // Same labels as completed below; only the heading, body and time label differ.
    EXPECT_EQ(tm_::stopped(tr, "Ayşe", ordered_json{{"total_collected", 5}, {"saved_to_db", 4}, {"duplicates_skipped", 1}},
                           TIME),
              "⏹️ *Görev Durduruldu*\n"
              "\n"
              "Merhaba Ayşe,\n"
              "\n"
              "Veri toplama göreviniz durduruldu.\n"
              "\n"
              "📊 *İstatistikler*\n"
              "• Toplanan: 5\n"
              "• Veritabanına kaydedilen: 4\n"
              "• Atlanan tekrarlar: 1\n"
              "• Durdurulma: 05.03.2024 07:08:09\n"
              "\n"
              "_Quarrix PRO - Otomatik Bildirim_");

    EXPECT_EQ(tm_::paused(tr, "Ayşe", TIME),
              "⏸️ *Görev Duraklatıldı*\n"
              "\n"
              "Merhaba Ayşe,\n"
              "\n"
              "Veri toplama göreviniz duraklatıldı.\n"
              "\n"
              "Devam etmek için uygulamada DEVAM ET düğmesine basın.\n"
              "\n"
              "🕐 Duraklatılma: 05.03.2024 07:08:09\n"
              "\n"
              "_Quarrix PRO - Otomatik Bildirim_");

    // The error text is shown as given, here already in Turkish.
    EXPECT_EQ(tm_::error(tr, "Ayşe", ordered_json{{"error_message", "VTA başlatılamadı"}}, TIME),
              "❌ *Görev Hatası*\n"
              "\n"
              "Merhaba Ayşe,\n"
              "\n"
              "Veri toplama göreviniz bir hata nedeniyle durdu.\n"
              "\n"
              "⚠️ *Hata Detayları*\n"
              "VTA başlatılamadı\n"
              "\n"
              "🕐 Zaman: 05.03.2024 07:08:09\n"
              "\n"
              "Lütfen uygulamayı kontrol edip görevi yeniden başlatın.\n"
              "\n"
              "_Quarrix PRO - Otomatik Bildirim_");

    EXPECT_EQ(tm_::completed(tr, "Ayşe", ordered_json{{"total_collected", 5}, {"saved_to_db", 4}, {"duplicates_skipped", 1}},
                             TIME),
              "✅ *Görev Tamamlandı*\n"
              "\n"
              "Merhaba Ayşe,\n"
              "\n"
              "Veri toplama göreviniz tamamlandı.\n"
              "\n"
              "📊 *Sonuçlar*\n"
              "• Toplanan: 5\n"
              "• Veritabanına kaydedilen: 4\n"
              "• Atlanan tekrarlar: 1\n"
              "• Tamamlanma: 05.03.2024 07:08:09\n"
              "\n"
              "Verileriniz veri geçmişi penceresinde hazır.\n"
              "\n"
              "_Quarrix PRO - Otomatik Bildirim_");

    // The closing line sits after the time, as in English, so translations keep the layout and
    // change only the words.
    EXPECT_EQ(tm_::warning(tr, "Ayşe",
                           ordered_json{{"location", "VTA yeniden başlatma"},
                                        {"error", "session not created"},
                                        {"action", "VTA oluşturulamadı - Tarama durduruldu"}},
                           TIME),
              "⚠️ *Uyarı*\n"
              "\n"
              "Merhaba Ayşe,\n"
              "\n"
              "Veri toplama göreviniz sırasında bir sorun oluştu.\n"
              "\n"
              "📍 Konum: VTA yeniden başlatma\n"
              "❗ Hata: session not created\n"
              "🔄 İşlem: VTA oluşturulamadı - Tarama durduruldu\n"
              "\n"
              "🕐 Zaman: 05.03.2024 07:08:09\n"
              "\n"
              "Sorun devam ederse lütfen uygulamayı kontrol edin.\n"
              "\n"
              "_Quarrix PRO - Otomatik Bildirim_");
}

// The German file of this test lacks the group: each text shows its key path, the marks and
// layout stay, and detail values are still put in where the line has no translated text.
TEST_F(TaskMessages, MissingGroupShowsKeyPaths) {
    // The greeting line shows neither the name nor any province or count, so those values reach a
    // line only through its translated text. The final footer key is one shared key, separate from
    // the per-message closing key before it.
    auto& de = texts("de");
    EXPECT_EQ(tm_::started(de, "Ali", ordered_json{{"province", "Ankara"}, {"district_count", 1}, {"sector", "x"}}, TIME),
              "🚀 *whatsapp_messages.task_started_title*\n"
              "\n"
              "whatsapp_messages.task_started_greeting\n"
              "\n"
              "whatsapp_messages.task_started_message\n"
              "\n"
              "📋 *whatsapp_messages.task_started_details*\n"
              "• whatsapp_messages.task_started_province\n"
              "• whatsapp_messages.task_started_district_count\n"
              "• whatsapp_messages.task_started_sector\n"
              "• whatsapp_messages.task_started_time\n"
              "\n"
              "whatsapp_messages.task_started_footer\n"
              "\n"
              "_whatsapp_messages.footer_");
    // Only the error text survives, because it is the one value with a line of its own.
    EXPECT_EQ(tm_::error(de, "Ali", ordered_json{{"error_message", "boom"}}, TIME),
              "❌ *whatsapp_messages.task_error_title*\n"
              "\n"
              "whatsapp_messages.task_error_greeting\n"
              "\n"
              "whatsapp_messages.task_error_message\n"
              "\n"
              "⚠️ *whatsapp_messages.task_error_details*\n"
              "boom\n"
              "\n"
              "🕐 whatsapp_messages.task_error_time\n"
              "\n"
              "whatsapp_messages.task_error_footer\n"
              "\n"
              "_whatsapp_messages.footer_");
}

// A resumed run's start, stop and completion say how far it had come, after their time line.
TEST_F(TaskMessages, AResumedRunSaysSo) {
    auto& en = texts("en");
    // resumed_done and resumed_total go into the same details object as the ordinary start
    // members.
    const ordered_json details{{"province", "Ankara"}, {"district_count", 2}, {"sector", "Kafe"},
                               {"resumed_done", 40}, {"resumed_total", 75}};
    // The resumed line comes right after the time line and before the blank line, for example 40
    // and 75 giving "40 of 75 searches done".
    EXPECT_NE(tm_::started(en, "Ali", details, TIME)
                  .find("• Started at: 05.03.2024 07:08:09\n🔄 Resumed: 40 of 75 searches done\n\n"),
              std::string::npos);
    // For stopped and completed the resumed counts travel inside the stats object.
    const ordered_json stats{{"total_collected", 1}, {"resumed_done", 3}, {"resumed_total", 4}};
    // Both messages come from the same stats, so each must show "3 of 4" right after its time
    // line.
    for (const auto& message : {tm_::stopped(en, "Ali", stats, TIME), tm_::completed(en, "Ali", stats, TIME)}) {
        EXPECT_NE(message.find("07:08:09\n🔄 Resumed: 3 of 4 searches done\n\n"), std::string::npos) << message;
    }
    // Not resumed: no such line.
    EXPECT_EQ(tm_::completed(en, "Ali", ordered_json{{"total_collected", 1}}, TIME).find("Resumed"), std::string::npos);
}

// Missing members take their defaults; present ones are used as they are, even empty.
TEST_F(TaskMessages, DetailDefaults) {
    auto& en = texts("en");
    // province is present but empty, so it prints as empty; district_count and sector are absent
    // and fall back to N/A.
    const std::string started = tm_::started(en, "Ali", ordered_json{{"province", ""}}, TIME);
    EXPECT_NE(started.find("• Province: \n"), std::string::npos) << started;
    EXPECT_NE(started.find("• Districts: N/A\n"), std::string::npos) << started;
    EXPECT_NE(started.find("• Sectors: N/A\n"), std::string::npos) << started;

    // An empty object gives 0 for every count, not N/A as the start message does.
    for (const auto& message : {tm_::stopped(en, "Ali", ordered_json::object(), TIME),
                                tm_::completed(en, "Ali", ordered_json::object(), TIME)}) {
        EXPECT_NE(message.find("• Total collected: 0\n"), std::string::npos) << message;
        EXPECT_NE(message.find("• Saved to database: 0\n"), std::string::npos) << message;
        EXPECT_NE(message.find("• Duplicates skipped: 0\n"), std::string::npos) << message;
    }

    // A missing error_message becomes "Unknown error" on the line under the heading.
    const std::string error = tm_::error(en, "Ali", ordered_json::object(), TIME);
    EXPECT_NE(error.find("⚠️ *Error Details*\nUnknown error\n\n"), std::string::npos) << error;

    // Each warning member has its own default: N/A for location, Unknown error for error and
    // Continuing... for action.
    const std::string warning = tm_::warning(en, "Ali", ordered_json::object(), TIME);
    EXPECT_NE(warning.find("📍 Location: N/A\n❗ Error: Unknown error\n🔄 Action: Continuing...\n"), std::string::npos)
        << warning;
}

// A value with braces is put in as it is; it is not a placeholder of the text.
TEST_F(TaskMessages, ValuesAreNotReinterpreted) {
    auto& en = texts("en");
    // The name and every value look like placeholders, including "{time}" and the unbalanced "}{",
    // to show that values are inserted once and the result is not scanned for placeholders again.
    const std::string message =
        tm_::warning(en, "{name}", ordered_json{{"location", "{time}"}, {"error", "a {b} c"}, {"action", "}{"}}, TIME);
    // The greeting keeps "{name}" literally, even though the greeting text has its own name slot.
    EXPECT_NE(message.find("Hello {name},\n"), std::string::npos) << message;
    EXPECT_NE(message.find("📍 Location: {time}\n❗ Error: a {b} c\n🔄 Action: }{\n"), std::string::npos) << message;
}

TEST_F(TaskMessages, TimeStampIsLocalDayMonthYear) {
    // Builds 5 March 2024 17:08:09 as local time: tm_year counts from 1900, tm_mon from 0 so 2 is
    // March, and tm_isdst -1 lets mktime decide daylight saving.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 17;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    // Converting through local time and back keeps the expected text the same in any time zone the
    // test machine uses.
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    // Day, month and year are zero-padded and joined with dots, and the hour is on a 24-hour
    // clock, so 17 stays 17.
    EXPECT_EQ(tm_::format_time_stamp(when), "05.03.2024 17:08:09");
}

// The gateway form keeps decimal ASCII digits in their order and drops everything else. No country
// code is added and no leading zero is removed, as the second and third cases show.
TEST(PhoneNumber, GatewayForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"+90 (532) 123-45-67", "905321234567"},
        {"05321234567", "05321234567"},
        {"5321234567", "5321234567"},
        {"++905321234567", "905321234567"},  // only one plus is dropped; the rest are not digits anyway
        {"+", ""},
        {"", ""},
        {"0532 123 45 67 ext", "05321234567"},
        {"٠٥٣٢", ""},  // Arabic-Indic digits are not decimal ASCII digits
    };
    for (const auto& [phone, expected] : cases) {
        // The phone is streamed on failure so the failing case can be told apart.
        EXPECT_EQ(WhatsAppManager::format_phone_number(phone), expected) << phone;
    }
}

}  // namespace
}  // namespace qx
