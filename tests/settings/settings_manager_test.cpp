/*
 * Tests the settings store against a user_settings.json in a temporary directory. Loading fills
 * missing or wrongly typed parts from the default tree. Saving writes that tree in a fixed member
 * order, with each number in the form it was read or set as. Import, export, reset and dotted
 * get/set all work on one tree, and concurrent readers must see it whole. kDefaultFile is the
 * exact text a save of the defaults must produce, so several tests compare whole files with it.
 * The singleton test changes the process's working directory with chdir.
 */
#include "settings/settings_manager.h"

#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_env.h"

using ::testing::HasSubstr;
using ::testing::Not;
using qx::ordered_json;
using qx::SettingsManager;

namespace {

// The exact text of a saved default tree: two-space indent, the default member order, whole
// numbers written as 1 rather than 1.0, and no newline after the closing brace.
const char* const kDefaultFile = R"({
  "version": "1.0",
  "performance": {
    "speed_mode": "fast",
    "delays": {
      "rapid": {
        "scroll": 0.5,
        "click": 0.3,
        "page_load": 1
      },
      "fast": {
        "scroll": 1,
        "click": 0.5,
        "page_load": 2
      },
      "slow": {
        "scroll": 2,
        "click": 1,
        "page_load": 3
      },
      "turtle": {
        "scroll": 3,
        "click": 2,
        "page_load": 5
      }
    }
  },
  "data_collection": {
    "collect_emails": true,
    "mobile_only": false,
    "mobile_prefix": "+905"
  },
  "notifications": {
    "whatsapp_enabled": true,
    "notify_on": {
      "task_start": true,
      "task_stop": true,
      "task_resume": true,
      "error": true,
      "task_complete": true,
      "system": true
    }
  },
  "sendora": {
    "enabled": false,
    "email": ""
  }
})";

// The six notify_on events of the default tree, each switched on by default; the tests loop over
// them to check every event rather than a sample.
const std::vector<std::string> kEvents{"task_start", "task_stop", "task_resume", "error", "task_complete", "system"};

// Each test gets a fresh temporary directory; file() only names the settings path inside it and
// never creates the file.
class SettingsTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_ / "user_settings.json"; }
    void write(const std::string& text) const { qx::test::write_file(file(), text); }
    std::string contents() const { return qx::test::read_file(file()); }

    qx::test::TempDir dir_;
};

// get_delays with no argument answers the table of the current speed mode, so with the default
// mode "fast" it must be fast's 1 / 0.5 / 2.
void expect_all_defaults(const SettingsManager& s) {
    EXPECT_EQ(s.get_speed_mode(), "fast");
    EXPECT_EQ(s.get_delays(), ordered_json::parse(R"({"scroll": 1, "click": 0.5, "page_load": 2})"));
    EXPECT_TRUE(s.is_email_collection_enabled());
    EXPECT_FALSE(s.is_mobile_only_enabled());
    EXPECT_EQ(s.get_mobile_prefix(), "+905");
    EXPECT_TRUE(s.is_whatsapp_enabled());
    for (const auto& event : kEvents) EXPECT_TRUE(s.should_notify(event)) << event;
    EXPECT_FALSE(s.is_sendora_enabled());
    EXPECT_EQ(s.get_sendora_email(), "");
    EXPECT_EQ(s.get("version"), "1.0");
}

// Constructing with no file on disk must not create one; only save_settings writes, and it writes
// byte for byte kDefaultFile.
TEST_F(SettingsTest, WithoutFileEveryAccessorAnswersItsDefaultAndNothingIsWritten) {
    SettingsManager s(file());
    expect_all_defaults(s);
    EXPECT_FALSE(std::filesystem::exists(file()));

    ASSERT_TRUE(s.save_settings());
    EXPECT_EQ(contents(), kDefaultFile);  // order, 2-space indent, 1 not 1.0
}

// The file names only speed_mode, so everything else comes from the defaults: the delays resolve
// to slow's 2 / 1 / 3, and all four tables are still present.
TEST_F(SettingsTest, PartialFileIsFilledWithDefaultsAndSavedWhole) {
    write(R"({"performance": {"speed_mode": "slow"}})");
    SettingsManager s(file());
    EXPECT_EQ(s.get_speed_mode(), "slow");
    EXPECT_EQ(s.get_delays(), ordered_json::parse(R"({"scroll": 2, "click": 1, "page_load": 3})"));
    EXPECT_EQ(s.get("performance.delays").size(), 4u);
    EXPECT_TRUE(s.is_whatsapp_enabled());
    EXPECT_EQ(s.get_mobile_prefix(), "+905");

    ASSERT_TRUE(s.save_settings());
    std::string expected = kDefaultFile;
    // The search includes the comma and newline, so it hits the speed_mode value and not the
    // "fast" delays key, which is followed by a colon; only the six characters of the quoted word
    // are replaced, and the comma stays.
    expected.replace(expected.find("\"fast\",\n"), 6, "\"slow\"");
    EXPECT_EQ(contents(), expected);
}

// An unknown mode read from the file is reported as it is and has no delay table; set_speed_mode
// ignores unknown and empty names, and the unchanged file shows neither call saved.
TEST_F(SettingsTest, UnknownSpeedModeIsReturnedButNeverChosen) {
    write(R"({"performance": {"speed_mode": "warp"}})");
    const std::string before = contents();
    SettingsManager s(file());
    EXPECT_EQ(s.get_speed_mode(), "warp");
    EXPECT_EQ(s.get_delays(), ordered_json::object());
    s.set_speed_mode("warp");
    s.set_speed_mode("");
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(s.get_speed_mode(), "warp");

    s.set_speed_mode("turtle");  // a known mode is stored and saved at once
    EXPECT_EQ(s.get_speed_mode(), "turtle");
    EXPECT_EQ(ordered_json::parse(contents())["performance"]["speed_mode"], "turtle");
}

// Known groups and members come out in the default order whatever order the file used, and unknown
// ones follow in the order they were read. A value read from the file, such as version 0.9, wins
// over the default.
TEST_F(SettingsTest, KnownMembersFollowDefaultOrderAndUnknownOnesFollowThemInReadOrder) {
    write(R"({"zeta": 1, "sendora": {"extra": [1, 2], "email": "a@b.c"}, "alpha": {"x": "ü"},
              "version": "0.9"})");
    SettingsManager s(file());
    EXPECT_EQ(s.get("zeta"), 1);
    EXPECT_EQ(s.get("alpha.x"), "ü");
    ASSERT_TRUE(s.save_settings());

    const auto saved = ordered_json::parse(contents());
    std::vector<std::string> top;
    for (auto it = saved.begin(); it != saved.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"version", "performance", "data_collection", "notifications",
                                             "sendora", "zeta", "alpha"}));
    std::vector<std::string> sendora;
    for (auto it = saved["sendora"].begin(); it != saved["sendora"].end(); ++it) sendora.push_back(it.key());
    EXPECT_EQ(sendora, (std::vector<std::string>{"enabled", "email", "extra"}));
    EXPECT_EQ(saved["version"], "0.9");
    EXPECT_THAT(contents(), HasSubstr("\"x\": \"ü\""));  // non-ASCII unescaped
}

// A wrongly typed value stays in the tree, but each accessor answers its own default. For example,
// "no" for collect_emails still reads as enabled.
TEST_F(SettingsTest, WrongTypesFallBackToAccessorDefaults) {
    write(R"({"performance": {"speed_mode": 3},
              "data_collection": {"collect_emails": "no", "mobile_only": 1, "mobile_prefix": false},
              "notifications": {"whatsapp_enabled": "false", "notify_on": {"error": 0}},
              "sendora": {"enabled": "yes", "email": null}})");
    SettingsManager s(file());
    expect_all_defaults(s);
    EXPECT_EQ(s.get("data_collection.collect_emails"), "no");  // the tree itself keeps what was read
}

// When a whole group is a text or an array, its accessors answer defaults, and a dotted get that
// walks through it returns the fallback.
TEST_F(SettingsTest, GroupReplacedByTextMakesItsAccessorsAnswerDefaults) {
    write(R"({"notifications": "off", "data_collection": [false]})");
    SettingsManager s(file());
    EXPECT_TRUE(s.is_whatsapp_enabled());
    for (const auto& event : kEvents) EXPECT_TRUE(s.should_notify(event));
    EXPECT_TRUE(s.is_email_collection_enabled());
    EXPECT_EQ(s.get("notifications"), "off");
    EXPECT_EQ(s.get("notifications.whatsapp_enabled", "dflt"), "dflt");
}

// Unparsable JSON, a top level that is not an object, and invalid UTF-8 each print a warning and
// give the default tree. The bad file stays on disk until the first save replaces it with the
// defaults.
TEST_F(SettingsTest, FaultyFileGivesDefaultsAndWarningUntilTheFirstSave) {
    struct Case {
        const char* name;
        std::string text;
    };
    for (const Case& c : {Case{"not json", "{\"version\": "}, Case{"array", "[1, 2]"}, Case{"text", "\"x\""},
                          Case{"bad utf-8", "{\"version\": \"\xff\"}"}}) {
        write(c.text);
        testing::internal::CaptureStdout();
        SettingsManager s(file());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("[WARNING] Failed to load settings: ")) << c.name;
        expect_all_defaults(s);
        EXPECT_EQ(contents(), c.text) << c.name;  // left on disk
        ASSERT_TRUE(s.save_settings());
        EXPECT_EQ(contents(), kDefaultFile) << c.name;
    }
}

// With WhatsApp off, should_notify is false for every event. Once it is on, an event missing from
// notify_on counts as on, and a false entry switches off only that event.
TEST_F(SettingsTest, ShouldNotifyIsOffForEveryEventWhenWhatsAppIsOff) {
    write(R"({"notifications": {"whatsapp_enabled": false}})");
    SettingsManager s(file());
    EXPECT_FALSE(s.is_whatsapp_enabled());
    for (const auto& event : kEvents) EXPECT_FALSE(s.should_notify(event));
    EXPECT_FALSE(s.should_notify("no_such_event"));

    s.set("notifications.whatsapp_enabled", true);
    EXPECT_TRUE(s.should_notify("no_such_event"));  // unknown events count as switched on
    s.set("notifications.notify_on.task_stop", false);
    EXPECT_FALSE(s.should_notify("task_stop"));
    EXPECT_TRUE(s.should_notify("task_start"));
}

// Dotted paths walk nested objects, and a missing member gives null or the given fallback. set
// creates missing groups and may replace an object with a scalar. It throws when the path runs
// through a value that is not an object, and the tree is left unchanged.
TEST_F(SettingsTest, DottedGetAndSet) {
    SettingsManager s(file());
    EXPECT_EQ(s.get("performance.delays.rapid"),
              ordered_json::parse(R"({"scroll": 0.5, "click": 0.3, "page_load": 1})"));
    EXPECT_TRUE(s.get("performance.nothing").is_null());
    EXPECT_EQ(s.get("performance.nothing", 7), 7);
    EXPECT_EQ(s.get("version.deeper", "d"), "d");  // walking into a text

    s.set("new.group.leaf", "v");
    EXPECT_EQ(s.get("new"), ordered_json::parse(R"({"group": {"leaf": "v"}})"));
    s.set("performance.delays", 5);
    EXPECT_EQ(s.get("performance.delays"), 5);
    // delays is now the number 5, so the fast table is reported as an empty object rather than
    // failing.
    EXPECT_EQ(s.get_delays("fast"), ordered_json::object());
    EXPECT_THROW(s.set("version.sub", 1), std::invalid_argument);
    EXPECT_THROW(s.set("performance.delays.fast", 1), std::invalid_argument);
    EXPECT_EQ(s.get("version"), "1.0");
    EXPECT_FALSE(std::filesystem::exists(file()));  // set stays in memory
}

// Reset drops every change, unknown members included, and writes the defaults at once.
// default_settings() must still hold 1, so the earlier set of 9 never reached the shared default
// tree.
TEST_F(SettingsTest, ResetAfterChangesGivesDefaultsBackAndWritesThem) {
    SettingsManager s(file());
    s.set("data_collection.collect_emails", false);
    s.set("performance.delays.fast.scroll", 9);
    s.set("extra", "x");
    s.reset_to_defaults();
    expect_all_defaults(s);
    EXPECT_TRUE(s.get("extra").is_null());
    EXPECT_EQ(contents(), kDefaultFile);
    EXPECT_EQ(SettingsManager::default_settings()["performance"]["delays"]["fast"]["scroll"], 1);
}

// A failed import prints an error and leaves both the tree and the disk as they were. A successful
// import merges the text over a fresh default tree, not over the current one, and then saves.
TEST_F(SettingsTest, ImportMergesOverFreshDefaultsOrKeepsTheTree) {
    SettingsManager s(file());
    s.set("performance.speed_mode", "slow");
    s.set("notifications.whatsapp_enabled", false);

    // The failing inputs are a top-level array, non-JSON text, an empty text, null, and a
    // truncated object.
    for (const char* bad : {"[1, 2]", "not json", "", "null", "{\"a\": "}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(s.import_settings(bad)) << bad;
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] Failed to import settings: "));
        EXPECT_EQ(s.get_speed_mode(), "slow");
        EXPECT_FALSE(std::filesystem::exists(file()));
    }

    ASSERT_TRUE(s.import_settings(R"({"data_collection": {"mobile_only": true, "mobile_prefix": "+90"}})"));
    EXPECT_EQ(s.get_speed_mode(), "fast");  // other groups back to defaults, not the old tree
    EXPECT_TRUE(s.is_whatsapp_enabled());
    EXPECT_TRUE(s.is_mobile_only_enabled());
    EXPECT_EQ(s.get_mobile_prefix(), "+90");
    EXPECT_TRUE(s.is_email_collection_enabled());
    EXPECT_EQ(ordered_json::parse(contents())["data_collection"]["mobile_only"], true);
}

// Export is exactly the saved text: UTF-8 stays unescaped, and a number set as 1.0 is written as
// 1.0. Importing that text into a second manager reproduces the same export.
TEST_F(SettingsTest, ExportIsTheTextThatSaveWrites) {
    SettingsManager s(file());
    s.set("sendora.email", "çağrı@örnek.com.tr");
    s.set("performance.delays.fast.scroll", 1.0);
    s.set("custom", ordered_json::parse(R"({"b": 2.5, "a": [1.0, "ж"]})"));
    ASSERT_TRUE(s.save_settings());
    EXPECT_EQ(s.export_settings(), contents());
    EXPECT_THAT(contents(), HasSubstr("\"email\": \"çağrı@örnek.com.tr\""));
    EXPECT_THAT(contents(), HasSubstr("\"scroll\": 1.0,"));  // as set: the dialog shows 1.0s
    EXPECT_THAT(contents(), Not(HasSubstr("\\u")));

    // An exported text imports to the same tree.
    SettingsManager other(dir_ / "other.json");
    ASSERT_TRUE(other.import_settings(s.export_settings()));
    EXPECT_EQ(other.export_settings(), s.export_settings());
}

// Every number is written in the form it has in the tree, whatever it was read or set as.
TEST_F(SettingsTest, NumbersKeepTheirFormWhenWritten) {
    // 1e3 is read as a floating number and written back as 1000.0. Integers stay bare and floating
    // values keep their .0, both for values read from the file and for values set afterwards.
    qx::test::write_file(file(), R"({"performance": {"delays": {"fast": {"scroll": 1.0, "click": 2, "page_load": 0.5}}},
                                     "custom": {"whole": 3.0, "int": 3, "big": 1e3, "list": [2.0, 7]}})");
    SettingsManager s(file());
    s.set("performance.delays.slow.click", 4.0);
    s.set("performance.delays.slow.scroll", 4);
    ASSERT_TRUE(s.save_settings());
    const std::string written = contents();
    for (const char* expected : {"\"scroll\": 1.0,", "\"click\": 2,", "\"page_load\": 0.5", "\"whole\": 3.0,",
                                 "\"int\": 3,", "\"big\": 1000.0,", "2.0,", "\"click\": 4.0,", "\"scroll\": 4,"}) {
        EXPECT_THAT(written, HasSubstr(expected));
    }
    EXPECT_EQ(s.export_settings(), written);

    // A second load-and-save round trip must give identical text, so the number forms survive
    // being read back.
    SettingsManager again(file());  // read back and written again: unchanged
    ASSERT_TRUE(again.save_settings());
    EXPECT_EQ(contents(), written);
}

// A path inside a directory that does not exist makes the save fail with an error on stdout, while
// the in-memory tree keeps the change.
TEST_F(SettingsTest, FailedSaveReportsAndKeepsTheTree) {
    SettingsManager s(dir_ / "missing-dir" / "user_settings.json");
    s.set("sendora.enabled", true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.save_settings());
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] Failed to save settings: "));
    EXPECT_TRUE(s.is_sendora_enabled());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(s.import_settings("{}"));  // import still answers true; the save reports its failure
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] Failed to save settings: "));
}

// A writer alternates importing a custom tree and resetting, 200 times, while three readers take
// whole copies of the tree. The custom tree changes speed_mode and collect_emails together, so a
// copy where they disagree means a reader saw half of one write. The other accessor calls run
// alongside the writer only to exercise them concurrently.
TEST_F(SettingsTest, ReadersNeverSeeHalfAReset) {
    SettingsManager s(file());
    const std::string custom = R"({"performance": {"speed_mode": "turtle"},
        "data_collection": {"collect_emails": false, "mobile_only": true}})";
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            if (i % 2) s.reset_to_defaults();
            else s.import_settings(custom);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const auto tree = s.settings();
                const bool custom_mode = tree["performance"]["speed_mode"] == "turtle";
                const bool custom_mail = tree["data_collection"]["collect_emails"] == false;
                if (custom_mode != custom_mail) ++torn;
                s.should_notify("error");
                s.get_delays();
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
}

TEST(SettingsSingleton, OneSharedStoreInTheWorkingDirectory) {
    qx::test::TempDir dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    qx::test::write_file(dir / "user_settings.json", R"({"data_collection": {"mobile_prefix": "+49"}})");

    std::vector<std::thread> threads;
    std::vector<SettingsManager*> seen(4);
    // seen is sized before the threads start, so each thread writes only its own slot and needs no
    // lock.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &qx::get_settings_manager(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<SettingsManager*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], &qx::get_settings_manager());
    EXPECT_EQ(qx::get_settings_manager().get_mobile_prefix(), "+49");
    EXPECT_EQ(qx::get_settings_manager().settings_file(), std::filesystem::path("user_settings.json"));
}

}  // namespace

namespace {

// Making up addresses stays on (as specified) unless the file switches it off with a real false.
TEST_F(SettingsTest, MakingUpAddressesIsOnUnlessTheFileSwitchesItOff) {
    // Only a real false switches it off; a missing member, true, or the text "no" all leave it on.
    const struct {
        const char* file;
        bool on;
    } cases[] = {
        {R"({})", true},
        {R"({"data_collection": {"collect_emails": true}})", true},
        {R"({"data_collection": {"make_up_emails": false}})", false},
        {R"({"data_collection": {"make_up_emails": true}})", true},
        {R"({"data_collection": {"make_up_emails": "no"}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file);
        EXPECT_EQ(SettingsManager(file()).is_email_making_up_enabled(), c.on);
    }
    // Not in the default tree: a file written from the defaults does not name it.
    EXPECT_FALSE(SettingsManager::default_settings()["data_collection"].contains("make_up_emails"));
}

// "auto" spelled exactly, or a missing member, gives kAutoBrowsers. An integer is clamped: 0 and
// -2 go up to 1, and 99 goes down to kMaxBrowsers. "Auto", the text "3" and 2.5 all give 1.
TEST_F(SettingsTest, TheBrowserCountIsAutoUnlessTheFileSaysAUsableNumber) {
    const struct {
        const char* file;
        int count;
    } cases[] = {
        {R"({})", SettingsManager::kAutoBrowsers},
        {R"({"performance": {"browser_count": "auto"}})", SettingsManager::kAutoBrowsers},
        {R"({"performance": {"browser_count": "Auto"}})", 1},
        {R"({"performance": {"browser_count": 3}})", 3},
        {R"({"performance": {"browser_count": 0}})", 1},
        {R"({"performance": {"browser_count": -2}})", 1},
        {R"({"performance": {"browser_count": 99}})", SettingsManager::kMaxBrowsers},
        {R"({"performance": {"browser_count": "3"}})", 1},
        {R"({"performance": {"browser_count": 2.5}})", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file);
        EXPECT_EQ(SettingsManager(file()).get_browser_count(), c.count);
    }
}

}  // namespace
