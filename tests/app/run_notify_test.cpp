// The run's WhatsApp notifications at their points, against a local fake gateway: start at START,
// pause after "Scraping paused", nothing on resume, stop and then completion after a stop, a
// warning for a search that failed because its browser died twice, and buttons that never wait for
// a silent gateway.
#include <signal.h>
#include <unistd.h>


#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QPushButton>

#include <gtest/gtest.h>

#include "fake_gateway.h"
#include "common/text.h"
#include "i18n/language_manager.h"
#include "run_test_support.h"

namespace qx::test {
namespace {

// The message texts the gateway received, in order.
std::vector<std::string> texts(const FakeGateway& gateway) {
    std::vector<std::string> out;
    for (const auto& request : gateway.requests()) {
        const auto body = request.json();
        // Requests come back in arrival order; a body that parses as a JSON object with a "text"
        // field gives that text, and any other body is kept raw, so an unexpected payload still
        // shows up in a failing assertion's output.
        out.push_back(body.is_object() && body.contains("text") ? body["text"].get<std::string>() : request.body);
    }
    return out;
}

// Titles are looked up under "whatsapp_messages.<key>" through the language manager, so the checks
// follow whatever language is active instead of fixed wording; title("task_paused_title") reads
// "whatsapp_messages.task_paused_title".
std::string title(const char* key) { return to_std(get_language_manager().get(std::string("whatsapp_messages.") + key)); }

// True once any log message ends with " - Saved!", meaning at least one listing was stored; the
// tests wait for this so a pause or stop lands in the middle of a run, not before its first
// listing.
bool saved_line_logged(RunWindow& r) {
    for (const auto& m : r.messages()) {
        if (m.endsWith(" - Saved!")) return true;
    }
    return false;
}

TEST(RunNotify, StartPauseStopThenCompletionInThatOrderAndResumeSendsNothing) {
    FakeGateway gateway;
    RunWindow r(-1, false);
    put_gateway(gateway.base_url());
    r.open();
    r.choose(1, {"Tamirci qxcount20"});
    child<QPushButton>(r.w(), "start_button")->click();
    // Queued on the UI thread before the worker starts.
    ASSERT_TRUE(wait_for([&] { return r.count_of("WhatsApp notification sent (Task Started)") == 1; }, 10));
    ASSERT_TRUE(wait_for([&] { return saved_line_logged(r); }, 60));

    child<QPushButton>(r.w(), "pause_button")->click();
    ASSERT_TRUE(wait_for([&] { return r.count_of("WhatsApp notification sent (Task Paused)") == 1; }, 10));
    // Exactly two requests, start and pause, have reached the gateway at this point.
    ASSERT_EQ(gateway.request_count(), 2u);
    child<QPushButton>(r.w(), "resume_button")->click();
    // Gives a resume notification 0.3 s to arrive; the count staying at two shows that resuming
    // sends nothing.
    pump(0.3);
    EXPECT_EQ(gateway.request_count(), 2u);

    // The stop button asks for confirmation, so the scripted answer must be queued before the
    // click, or the stop would not go ahead.
    r.boxes->answer(true);
    child<QPushButton>(r.w(), "stop_button")->click();
    ASSERT_TRUE(r.wait_until_idle(60));
    // A stopped run still ends with a completion message, so four requests are expected; the extra
    // 0.2 s pump lets any fifth request arrive, so the size check below catches extras.
    ASSERT_TRUE(wait_for([&] { return gateway.request_count() >= 4u; }, 5));
    pump(0.2);

    const auto sent = texts(gateway);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[0].find(title("task_started_title")), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(title("task_paused_title")), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find(title("task_stopped_title")), std::string::npos) << sent[2];
    EXPECT_NE(sent[3].find(title("task_completed_title")), std::string::npos) << sent[3];
    // Every message goes to the same send path and number; the number carries no plus sign, while
    // the log shows the recipient masked as "+90532******".
    for (const auto& request : gateway.requests()) {
        EXPECT_EQ(request.path, "/message/sendText/qx-run");
        EXPECT_EQ(request.json()["number"], "905321112233");
    }

    // The log lines of the notifications, each after its event's line.
    const QStringList log = r.messages();
    // indexOf gives the first exact match or -1, which is why the pause and stop lines are
    // asserted present before searching forward from them.
    const auto at = [&](const QString& m) { return log.indexOf(m); };
    EXPECT_GT(at("WhatsApp notification sent (Task Started)"), at("Sectors (1): Tamirci qxcount20"));
    // Each event: its line, the recipient check's line, the notification's line (the worker's
    // lines of the listing in hand may come between).
    const QString recipient = "[WhatsApp Security] Validated recipient: +90532****** (User: runner)";
    const int paused = at("Scraping paused");
    ASSERT_GE(paused, 0);
    // The search starts at the pause line, so it finds the recipient check made for the pause and
    // not the one logged at start.
    const int pause_recipient = static_cast<int>(log.indexOf(recipient, paused));
    EXPECT_GT(pause_recipient, paused);
    EXPECT_GT(at("WhatsApp notification sent (Task Paused)"), pause_recipient);
    EXPECT_LT(at("WhatsApp notification sent (Task Paused)"), at("Scraping resumed"));
    const int stopped = at("Scraping stopped by user");
    ASSERT_GE(stopped, 0);
    const int stop_recipient = static_cast<int>(log.indexOf(recipient, stopped));
    EXPECT_GT(stop_recipient, stopped);
    EXPECT_GT(at("WhatsApp notification sent (Task Stopped)"), stop_recipient);
    // Sent one after the other: the stop's line before the completion's.
    EXPECT_LT(at("WhatsApp notification sent (Task Stopped)"), at("WhatsApp notification sent (Task Completed)"));
    EXPECT_GT(at("WhatsApp notification sent (Task Completed)"), at("Duplicates Skipped: 0"));
    EXPECT_GT(at("WhatsApp notification sent (Task Completed)"), at("SCRAPING COMPLETED"));
    // Stop and end of run both happen, yet only one completion line is logged.
    EXPECT_EQ(log.count("WhatsApp notification sent (Task Completed)"), 1);
}

TEST(RunNotify, ASearchWhoseBrowserDiesTwiceSendsOneWarning) {
    FakeGateway gateway;
    RunWindow r(-1, false);
    put_gateway(gateway.base_url());
    r.open();
    r.choose(1, {"Nalbur qxcount8", "Oto qxcount2"});
    child<QPushButton>(r.w(), "start_button")->click();
    // Waits until more lines end with " - Saved!" than saves_before, then SIGKILLs the last of
    // browser_main_processes(), so each kill lands mid-search after a listing was stored.
    const auto kill_browser_after_a_save = [&](int saves_before) {
        ASSERT_TRUE(wait_for(
            [&] {
                int saved = 0;
                for (const auto& m : r.messages()) saved += m.endsWith(" - Saved!");
                return saved > saves_before;
            },
            60));
        const auto browsers = browser_main_processes();
        ASSERT_FALSE(browsers.empty());
        ::kill(browsers.back(), SIGKILL);
    };
    // The first death: the search runs once more in a new browser, and nobody is told.
    kill_browser_after_a_save(0);
    // Waiting for exactly one restart line before the second kill makes sure the second kill hits
    // the new browser of the same search.
    ASSERT_TRUE(wait_for([&] { return r.count_of("[OK] VTA başarıyla yeniden başlatıldı") == 1; }, 60));
    // Counts the saves so far, so the second kill waits for a fresh save made in the restarted
    // browser.
    int saved = 0;
    for (const auto& m : r.messages()) saved += m.endsWith(" - Saved!");
    // The second death of the same search fails it: one warning.
    kill_browser_after_a_save(saved);
    ASSERT_TRUE(r.wait_until_idle(90));
    // Three requests are expected: start, the one warning, and completion, since the run still
    // ends after the failed search.
    ASSERT_TRUE(wait_for([&] { return gateway.request_count() >= 3u; }, 10));
    pump(0.2);

    const auto sent = texts(gateway);
    // Start, the warning, completion.
    ASSERT_EQ(sent.size(), 3u);
    // The warning names the failed search's sector, "Nalbur qxcount8", and says the run moves on
    // to the next sector.
    EXPECT_NE(sent[1].find("Nalbur qxcount8"), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("Skipping to next sector"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find(title("task_completed_title")), std::string::npos) << sent[2];
    EXPECT_EQ(r.count_of("[WhatsApp] Warning notification sent"), 1);
}

TEST(RunNotify, ASilentGatewayHoldsUpNoButtonAndTheStopStillGoesBeforeTheCompletion) {
    FakeGateway gateway;
    // Accepts every connection and answers only after the client has given up.
    gateway.answer(201, "{}", std::chrono::milliseconds(12000));
    RunWindow r(-1, false);
    put_gateway(gateway.base_url());
    r.open();
    r.choose(1, {"Tamirci qxcount20"});
    // Measures in milliseconds how long click() blocks the calling thread; with the gateway
    // answering after 12 s, any send made inside the click would push it far past the 1000 ms
    // limit.
    const auto timed_click = [&](QPushButton* button) {
        const auto start = std::chrono::steady_clock::now();
        button->click();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const double start_ms = timed_click(child<QPushButton>(r.w(), "start_button"));
    ASSERT_TRUE(wait_for([&] { return saved_line_logged(r); }, 60));
    const double pause_ms = timed_click(child<QPushButton>(r.w(), "pause_button"));
    child<QPushButton>(r.w(), "resume_button")->click();
    // The stop's confirmation answer is queued before the timed stop click, so the measured time
    // holds no waiting on a dialog.
    r.boxes->answer(true);
    const double stop_ms = timed_click(child<QPushButton>(r.w(), "stop_button"));
    std::cout << "[ FIGURE ] START " << start_ms << " ms, PAUSE " << pause_ms << " ms, STOP " << stop_ms
              << " ms with a silent gateway\n";
    EXPECT_LT(start_ms, 1000.0);
    EXPECT_LT(pause_ms, 1000.0);
    EXPECT_LT(stop_ms, 1000.0);
    ASSERT_TRUE(r.wait_until_idle(60));
    // An enabled start button after going idle shows the window finished its run without waiting
    // for the gateway's answers.
    EXPECT_TRUE(child<QPushButton>(r.w(), "start_button")->isEnabled());

    // The messages keep their order behind the silent gateway's time-outs.
    ASSERT_TRUE(wait_for([&] { return gateway.request_count() >= 4u; }, 60));
    const auto sent = texts(gateway);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[0].find(title("task_started_title")), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(title("task_paused_title")), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find(title("task_stopped_title")), std::string::npos) << sent[2];
    EXPECT_NE(sent[3].find(title("task_completed_title")), std::string::npos) << sent[3];
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST(RunNotify, AFatalFailureSendsTheErrorMessageInsteadOfTheCompletion) {
    FakeGateway gateway;
    RunWindow r(-1, false);
    put_gateway(gateway.base_url());
    r.open();
    // Starts from the local driver options and changes only the driver path, pointing it at a file
    // that does not exist, so the run fails with a critical error.
    DriverManagerOptions broken = local_driver_options();
    broken.configured_driver = "/nonexistent/qx/chromedriver";
    r->run().options.driver_options = broken;
    r.choose(1, {"Avukat qxcount2"});
    ASSERT_TRUE(r.run(60));
    pump(0.2);
    const auto sent = texts(gateway);
    // Only two messages: the start and the error; the error takes the completion's place.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(title("task_started_title")), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(title("task_error_title")), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("CHROMEDRIVER_PATH points to /nonexistent/qx/chromedriver"), std::string::npos) << sent[1];
    const QStringList log = r.messages();
    // The regex matches the first line beginning "CRITICAL ERROR: "; the error notification must
    // be logged after it.
    EXPECT_GT(log.indexOf("WhatsApp error notification sent"), log.indexOf(QRegularExpression("^CRITICAL ERROR: .*")));
    EXPECT_EQ(log.indexOf("WhatsApp notification sent (Task Completed)"), -1);
}

TEST(RunNotify, AllProvincesRowsAreSearchedWithTheirOwnProvince) {
    FakeGateway gateway;
    RunWindow r(-1, false);
    put_gateway(gateway.base_url());
    r.open();
    child<QComboBox>(r.w(), "province_combo")->setCurrentIndex(0);
    // The handler is called directly with ALL_PROVINCES after choosing the combo's first entry,
    // then the district list is awaited, which then holds more than 900 "province / district"
    // rows.
    r->on_province_changed(QuarrixScraperPro::ALL_PROVINCES);
    qx::test::wait_for_lists(r.w());
    ASSERT_GT(child<QListWidget>(r.w(), "district_listbox")->count(), 900);
    // The last row: another province than the first.
    const int last = child<QListWidget>(r.w(), "district_listbox")->count() - 1;
    const QString shown = child<QListWidget>(r.w(), "district_listbox")->item(last)->text();
    // For a shown row "P / D", section 0 gives "P" and section 1 onward gives "D"; these are taken
    // before " / Şube" is appended, so they hold the row's real province and district.
    const QString province = shown.section(" / ", 0, 0), district = shown.section(" / ", 1);
    // The row's text is only what is shown: one with more " / " in it still searches its own
    // province and district.
    const QString row = shown + " / Şube";
    child<QListWidget>(r.w(), "district_listbox")->item(last)->setText(row);
    child<QListWidget>(r.w(), "district_listbox")->clearSelection();
    child<QListWidget>(r.w(), "district_listbox")->item(last)->setSelected(true);
    child<QListWidget>(r.w(), "sector_listbox")->clear();
    child<QListWidget>(r.w(), "sector_listbox")->addItem("Veteriner qxcount2");
    child<QListWidget>(r.w(), "sector_listbox")->selectAll();
    // Waits for the window to settle after the list edits, so the start click below acts on the
    // chosen row and sector.
    ASSERT_TRUE(r.wait_until_idle(5));
    child<QPushButton>(r.w(), "start_button")->click();
    ASSERT_TRUE(r.wait_until_idle(90));

    // The shown row text, with its extra suffix, appears in the district line, the completion line
    // and the label, while the parsed location, the search query "sector, district, province" and
    // the stored il and ilce use only the real province and district.
    EXPECT_EQ(r.count_of("Parsed: Province=" + province + ", District=" + district), 1);
    EXPECT_EQ(r.count_of("DISTRICT [1/1]: " + row), 1);
    EXPECT_EQ(r.count_of("Search completed for " + row + " - Veteriner qxcount2"), 1);
    EXPECT_EQ(child<QLabel>(r.w(), "stat_current_district")->text(), row + " (1/1)");
    EXPECT_EQ(r->run().current_location(), province + " / " + district);
    EXPECT_EQ(r.site.search_queries().back(), to_std("Veteriner qxcount2, " + district + ", " + province));
    const auto stored = stored_companies();
    // Exactly two stored documents, each carrying the row's own province and district.
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& doc : stored) {
        EXPECT_EQ(doc["il"], to_std(province));
        EXPECT_EQ(doc["ilce"], to_std(district));
    }
    // The start message names the ALL PROVINCES entry.
    const auto sent = texts(gateway);
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].find(to_std(QuarrixScraperPro::ALL_PROVINCES)), std::string::npos) << sent[0];
}

}  // namespace
}  // namespace qx::test
