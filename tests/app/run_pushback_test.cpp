// Runs that the map pushes back, and the accounts of their searches: quarrix-run on the embedded
// store over the offline map site meets an unusual-traffic page in the middle of a list, a list
// lost for good, panels that come later than the run waits, and pages that end the run. Every
// listing is stored once, every card is accounted for, and a search that was not read to its end
// is never called completed.
#include <gtest/gtest.h>

#include "common/text.h"
#include "run_program.h"

namespace qx::test {
namespace {

const std::string kProvince = "Testili";

int lines_with(const QStringList& lines, const QString& part) {
    int n = 0;
    for (const auto& line : lines) n += line.contains(part);
    return n;
}

QStringList run_args(const std::string& districts, const std::string& sectors) {
    return {"--province", QString::fromStdString(kProvince), "--districts", QString::fromStdString(districts),
            "--sectors", QString::fromStdString(sectors)};
}

// The program's run to its end, with what it wrote on standard error.
struct Ended {
    int status = 0;
    QString errors;
};

Ended finish(RunProgram& p) {
    Ended out;
    out.status = p.finish();
    out.errors = QString::fromUtf8(p.process->readAllStandardError());
    return out;
}

std::string dump(const RunProgram& p, const Ended& e) { return to_std(p.lines.join('\n')) + "\n--- stderr\n" + to_std(e.errors); }

QString last_line(const QString& text) { return text.trimmed().split('\n').last(); }

const json& task_of(const json& checkpoint, const std::string& sector) {
    for (const auto& task : checkpoint["tasks"]) {
        if (task.value("sector", "") == sector) return task;
    }
    static const json none;
    return none;
}

// The map replaces itself with its unusual-traffic page after the 5th listing: the run backs off
// with a fresh browser, searches again, passes over the five cards it handled and stores the rest;
// its pacing steps down one mode, the settings keep the operator's.
TEST(PushedBackRun, ATrafficPageMidListIsBackedOffAndEveryListingStoredOnce) {
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.site.options().late_panel_ms = 400;
    const std::string settings = R"({"data_collection": {"collect_emails": false}, "performance": {"speed_mode": "rapid"}})";
    write_file(p.dirs.work() / "user_settings.json", settings);
    const std::string sector = "Kafe qxcount11 qxtrafficmid qxlate";
    p.start(run_args("Alpha", sector) + QStringList{"--speed", "rapid"});
    const Ended e = finish(p);
    EXPECT_EQ(e.status, 0) << dump(p, e);
    EXPECT_EQ(stored_phones_once(p.profile.id), expected_phones(p.site, kProvince, {"Alpha"}, {sector}));
    const std::string query = sector + ", Alpha, " + kProvince;
    const auto queries = p.site.search_queries();
    EXPECT_EQ(std::count(queries.begin(), queries.end(), query), 2) << "the search is read again once";

    EXPECT_EQ(lines_with(p.lines, "an unusual-traffic (captcha) page"), 2) << dump(p, e);  // the finding and the back-off
    EXPECT_EQ(lines_with(p.lines, "backing off for"), 1);
    EXPECT_EQ(p.count("  → 5 cards this search already handled are passed over"), 1) << dump(p, e);
    EXPECT_EQ(p.count("[PAGE CHECK] The map pushed the run back: its pacing steps down from rapid to fast for the rest "
                      "of the run (the settings keep rapid)"),
              1)
        << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, "Speed mode:"), 1) << "the step-down is its own one line";
    EXPECT_EQ(p.count("TOPLAMA TAMAMLANDI: 11 firma toplandı!"), 1) << dump(p, e);
    // The line begins with a line break: the program's output line holds it without the clock.
    EXPECT_EQ(p.count("11 firma zaten işlendi ve kaydedildi!"), 1);
    EXPECT_EQ(lines_with(p.lines, "[ACCOUNT] Testili / Alpha - " + QString::fromStdString(sector) +
                                      ": 11 cards seen: 11 stored, 0 queued in the outbox, 0 duplicates,"),
              1)
        << dump(p, e);
    EXPECT_EQ(p.count("Duplicates Skipped: 0"), 1) << "cards handled before are passed over, not found duplicate";
    EXPECT_EQ(json::parse(read_file(p.dirs.work() / "user_settings.json"))["performance"]["speed_mode"], "rapid");

    const json task = task_of(p.checkpoint(), sector);
    EXPECT_EQ(task.value("status", ""), "completed") << task.dump();
    EXPECT_EQ(task["account"].value("seen", -1), 11) << task.dump();
    EXPECT_EQ(task["account"].value("stored", -1), 11) << task.dump();
}

// A list lost for good (the page has no result list after a reload, and none when the search is
// made again) is not read to its end: the search ends failed with its reason, in the log, the
// checkpoint and the program's end.
TEST(PushedBackRun, ASearchWhoseListCannotBeReadToItsEndEndsFailed) {
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    const std::string sector = "Çiçekçi qxcount4 qxfeedgone";
    p.start(run_args("Alpha", sector));
    const Ended e = finish(p);
    EXPECT_EQ(e.status, 1) << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, "the result list lost (no div[role=\"feed\"] after a reload); the search is made once more"), 1)
        << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, "is marked failed (a resumed run with retry searches it again): the map showed the "
                                  "result list lost (no result list when the search was read again)"),
              1)
        << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, "TOPLAMA TAMAMLANDI"), 0);
    const json task = task_of(p.checkpoint(), sector);
    EXPECT_EQ(task.value("status", ""), "failed") << task.dump();
    EXPECT_NE(task.value("error", "").find("the result list lost"), std::string::npos) << task.dump();
    EXPECT_EQ(task["account"].value("seen", -1), 1) << task.dump();
    EXPECT_TRUE(e.errors.contains("quarrix-run: 1 of 1 searches not done; --resume goes on with them")) << dump(p, e);
    EXPECT_EQ(stored_phones_once(p.profile.id).size(), 1u);
}

// Panels of every fourth listing come later than the run waits, the previous panel shown until
// then: those cards are skipped as "panel showed another listing". Every search's account adds up
// to its cards; a search with three skipped ends failed, one with a sixth skipped is completed.
TEST(PushedBackRun, EveryCardIsAccountedForAndASearchWithTooManySkippedEndsFailed) {
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.site.options().late_panel_ms = 400;
    p.site.options().slow_panel_ms = 5000;
    const std::string few = "Kuaför qxcount6 qxnophone qxlate qxslowpanel", many = "Berber qxcount12 qxlate qxslowpanel";
    p.start(run_args("Alpha", few + "," + many));
    const Ended e = finish(p);
    EXPECT_EQ(e.status, 1) << dump(p, e);
    const QString where = "[ACCOUNT] Testili / Alpha - ";
    EXPECT_EQ(p.count(where + QString::fromStdString(few) +
                      ": 6 cards seen: 3 stored, 0 queued in the outbox, 0 duplicates, 2 without phone, 0 filtered, 0 "
                      "not stored (store failure), 1 skipped (panel showed another listing 1, click failure 0, "
                      "processing error 0)"),
              1)
        << dump(p, e);
    // The cards that reached the save step, and of them the ones the store took.
    EXPECT_EQ(p.count("TOPLAMA TAMAMLANDI: 5 firma toplandı!"), 1) << dump(p, e);
    EXPECT_EQ(p.count("3 firma zaten işlendi ve kaydedildi!"), 1) << dump(p, e);  // "[v2.40 INSTANT SAVE] 3 ..."
    EXPECT_EQ(p.count(where + QString::fromStdString(many) +
                      ": 12 cards seen: 9 stored, 0 queued in the outbox, 0 duplicates, 0 without phone, 0 filtered, 0 "
                      "not stored (store failure), 3 skipped (panel showed another listing 3, click failure 0, "
                      "processing error 0)"),
              1)
        << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, QString::fromStdString(many) + " is marked failed (a resumed run with retry searches it "
                                                                 "again): 3 skipped (panel showed another listing 3"),
              1)
        << dump(p, e);
    EXPECT_EQ(p.count("Cards of this run's searches: 18 cards seen: 12 stored, 0 queued in the outbox, 0 duplicates, 2 "
                      "without phone, 0 filtered, 0 not stored (store failure), 4 skipped (panel showed another listing "
                      "4, click failure 0, processing error 0)"),
              1)
        << dump(p, e);

    const json checkpoint = p.checkpoint();
    const json& done = task_of(checkpoint, few);
    EXPECT_EQ(done.value("status", ""), "completed") << done.dump();
    EXPECT_EQ(done["account"], json::parse(R"({"seen": 6, "stored": 3, "queued": 0, "duplicate": 0, "no_phone": 2,
        "filtered": 0, "not_stored": 0, "skipped_other_listing": 1, "skipped_click_failure": 0, "skipped_processing_error": 0})"));
    const json& failed = task_of(checkpoint, many);
    EXPECT_EQ(failed.value("status", ""), "failed") << failed.dump();
    EXPECT_EQ(failed.value("error", ""), "3 skipped (panel showed another listing 3, click failure 0, processing error 0) of 12 cards");
    EXPECT_EQ(failed["account"].value("seen", -1), 12);
    EXPECT_TRUE(e.errors.contains("1 of 2 searches not done")) << dump(p, e);
}

// The program ends a run whose searches keep meeting pages that are not the map's results: its end
// lines and its last line say so in its own words, never a user's stop.
TEST(PushedBackRun, ARunTheProgramEndsSaysWhyAndNeverBlamesTheUser) {
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    p.start(run_args("Alpha,Beta,Gamma,Delta", "Kafe qxcaptcha"));
    const Ended e = finish(p);
    EXPECT_EQ(e.status, 3) << dump(p, e);
    const QString reason = "3 searches in a row ended on pages that are not the map's results";
    EXPECT_EQ(p.count("SCRAPING ENDED BY THE PROGRAM: " + reason), 1) << dump(p, e);
    EXPECT_GE(p.count("Scraping ended by the program: " + reason), 1) << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, "Scraping stopped by user"), 0) << dump(p, e);
    EXPECT_EQ(lines_with(p.lines, "Kullanıcı tarafından durduruldu"), 0) << dump(p, e);
    EXPECT_EQ(last_line(e.errors), "quarrix-run: the run was ended by the program: " + reason) << dump(p, e);
}

}  // namespace
}  // namespace qx::test
