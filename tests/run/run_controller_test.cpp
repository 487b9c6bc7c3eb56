// The run controller without a window: the sector summary, the control state, and the save
// callback's lines and counters. The save callback runs on an embedded store in a temporary file,
// which is all the callback needs (run_controller_mongodb_test.cpp has the case that needs a
// MongoDB deployment).
#include <gtest/gtest.h>

#include "common/text.h"
#include "run/run_controller.h"
#include "save_callback_recorder.h"
#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongodb_manager.h"
#include "support/test_env.h"

namespace qx {
namespace {

using test::Recorder;
using test::recording_hooks;

TEST(SectorSummary, ShowsAtMostThreeSectorsAndCountsTheRest) {
    const struct {
        std::vector<std::string> sectors;
        std::string summary;
    } cases[] = {
        {{}, ""},
        {{"Kafe"}, "Kafe"},
        {{"a", "b", "c"}, "a, b, c"},
        {{"a", "b", "c", "d"}, "a, b, c... (+1 more)"},
        {{"a", "b", "c", "d", "e"}, "a, b, c... (+2 more)"},
    };
    for (const auto& c : cases) EXPECT_EQ(sector_summary(c.sectors), c.summary);
}

TEST(FirstCharacters, CutsCharactersNotBytes) {
    EXPECT_EQ(first_characters("Çiğköfteci Ömer", 4), "Çiğk");
    EXPECT_EQ(first_characters("kısa", 40), "kısa");
    EXPECT_EQ(first_characters("", 5), "");
}

TEST(RunState, ControlStateFollowsThePhase) {
    RunState state;
    EXPECT_TRUE(state.get_control_state().should_stop);  // no run
    ASSERT_TRUE(state.control.start());
    EXPECT_FALSE(state.control.start());  // one run at a time
    EXPECT_FALSE(state.get_control_state().should_stop);
    EXPECT_FALSE(state.get_control_state().should_pause);
    ASSERT_TRUE(state.control.pause());
    EXPECT_TRUE(state.get_control_state().should_pause);
    EXPECT_TRUE(state.is_running());
    ASSERT_TRUE(state.control.stop());
    EXPECT_EQ(state.control.phase(), RunPhase::Stopping);
    EXPECT_TRUE(state.get_control_state().should_stop);
    EXPECT_FALSE(state.is_running());  // false while stopping
    EXPECT_FALSE(state.is_paused());
    EXPECT_FALSE(state.control.resume());
    EXPECT_FALSE(state.control.start());  // the workers have not ended yet
    state.control.finish();
    EXPECT_EQ(state.control.phase(), RunPhase::Idle);
    EXPECT_TRUE(state.control.start());
}

TEST(RunState, APageCheckPauseEndsWithResumeOrStop) {
    RunState state;
    EXPECT_FALSE(state.control.pause(true));  // no run
    ASSERT_TRUE(state.control.start());
    ASSERT_TRUE(state.control.pause(true));
    EXPECT_EQ(state.control.phase(), RunPhase::PausedForPage);
    EXPECT_TRUE(state.is_paused());
    EXPECT_FALSE(state.control.pause());  // already paused
    ASSERT_TRUE(state.control.resume());
    EXPECT_EQ(state.control.phase(), RunPhase::Running);
    ASSERT_TRUE(state.control.pause(true));
    ASSERT_TRUE(state.control.stop());
    EXPECT_EQ(state.control.phase(), RunPhase::Stopping);
}

class SaveCallback : public ::testing::Test {
protected:
    void SetUp() override {
        EmbeddedSettings settings;
        settings.path = (dir / "quarrix.db").string();
        store = std::make_shared<EmbeddedStore>(settings);
        ASSERT_TRUE(store->connect_quarrix()) << store->last_error();
        controller = std::make_shared<RunController>(state, store, "65e5f60718293a4b5c6d7e8f", "term-1",
                                                     recording_hooks(recorder));
    }
    void TearDown() override { store->close(); }

    std::pair<std::string, LogLevel> last() const { return recorder.lines.back(); }

    test::TempDir dir;
    std::shared_ptr<RunState> state = std::make_shared<RunState>();
    std::shared_ptr<EmbeddedStore> store;
    Recorder recorder;
    std::shared_ptr<RunController> controller;
};

TEST_F(SaveCallback, StoresSkipsAndCountsEachListing) {
    // No phone: one line, no counter.
    BusinessRecord nophone;
    nophone.isim = "Telefonsuz";
    controller->save_business_to_db(nophone);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(last(), std::make_pair(std::string("  [INSTANT SAVE] Telefonsuz - Skipped (no phone)"), LogLevel::Warning));
    BusinessRecord unnamed;
    controller->save_business_to_db(unnamed);
    EXPECT_EQ(last().first, "  [INSTANT SAVE] Unknown - Skipped (no phone)");
    EXPECT_EQ(state->total_collected + state->total_saved_to_db + state->duplicates_skipped, 0);

    // A new phone: stored with digits only; the long name cut to 40 characters.
    BusinessRecord first;
    first.isim = "Özel Çağdaş Güzellik Merkezi ve Kuaför Salonu Şubesi";
    first.telefon = "+90 (212) 555 12 34";
    first.email = "info@example.com";
    first.faaliyet_alani = "Güzellik salonu";
    controller->save_business_to_db(first);
    ASSERT_EQ(recorder.lines.size(), 4u);
    EXPECT_EQ(recorder.lines[2].first, "  [INSTANT SAVE ✓] Özel Çağdaş Güzellik Merkezi ve Kuaför S - Saved!");
    EXPECT_EQ(recorder.lines[2].second, LogLevel::Success);
    EXPECT_EQ(recorder.lines[3], std::make_pair(std::string("       Tel: 902125551234, Email: info@example.com"),
                                                LogLevel::Info));
    EXPECT_EQ(first.telefon, "902125551234");
    // Without a current sector the listing keeps its category.
    EXPECT_EQ(first.faaliyet_alani, "Güzellik salonu");
    EXPECT_EQ(state->total_collected, 1);
    EXPECT_EQ(state->total_saved_to_db, 1);
    EXPECT_EQ(recorder.counters.total_collected, 1);
    EXPECT_EQ(recorder.counters.total_saved_to_db, 1);

    // The same number again, written differently: a duplicate, logged as the engine gave it.
    BusinessRecord again;
    again.isim = "Başka Ad";
    again.telefon = "+902125551234";
    controller->save_business_to_db(again);
    EXPECT_EQ(last(), std::make_pair(std::string("  [INSTANT SAVE] Başka Ad - Skipped (duplicate: +902125551234)"),
                                     LogLevel::Warning));
    EXPECT_EQ(state->duplicates_skipped, 1);
    EXPECT_EQ(recorder.counters.duplicates_skipped, 1);
    EXPECT_EQ(state->total_collected, 1);

    // An empty e-mail shows as nothing.
    BusinessRecord second;
    second.isim = "Kısa";
    second.telefon = "0216 444 55 66";
    controller->save_business_to_db(second);
    EXPECT_EQ(last().first, "       Tel: 02164445566, Email: ");
    EXPECT_EQ(state->total_collected, 2);
}

// A MongoDB client with no server behind it: needs no database server, only a closed port.
TEST_F(SaveCallback, AStoreThatCannotBeReachedIsOneErrorLine) {
    ConnectionSettings nowhere;
    nowhere.host = "127.0.0.1";
    nowhere.port = std::to_string(test::free_port());
    nowhere.password = "x";
    nowhere.server_selection_timeout = std::chrono::milliseconds(300);
    auto broken = std::make_shared<MongoDBManager>(nowhere);
    auto failing = std::make_shared<RunController>(state, broken, "65e5f60718293a4b5c6d7e8f", "term-1",
                                                   recording_hooks(recorder));
    BusinessRecord record;
    record.isim = "Ulaşılamaz";
    record.telefon = "05321234567";
    failing->save_business_to_db(record);
    ASSERT_FALSE(recorder.lines.empty());
    EXPECT_EQ(last().second, LogLevel::Error);
    EXPECT_EQ(last().first.rfind("  [INSTANT SAVE] Ulaşılamaz - ERROR: ", 0), 0u) << last().first;
    EXPECT_EQ(state->total_collected + state->duplicates_skipped, 0);
}

}  // namespace
}  // namespace qx
