// The main window on the offscreen platform against the fixture database with the reference data
// of Turkey: start-up, province and district lists, sectors, hidden options, texts, closing.

#include <algorithm>
#include <fstream>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QCollator>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"
#include "common/json_file.h"
#include "i18n/collation.h"
#include "run/local_run_queue.h"
#include "store/task_manager.h"
#include "i18n/language_manager.h"
#include "i18n/widgets/language_selector.h"
#include "config/secure_config.h"
#include "settings/settings_manager.h"
#include "support/silent_server.h"

using qx::test::child;

namespace {

using qx::QuarrixScraperPro;
using qx::test::log_lines;
using qx::test::wait_for_lists;
using qx::test::log_messages;

// The operator the windows are opened for. The terminal id below appears in the status bar only as
// its first eight characters followed by "...".
qx::OperatorProfile tester() {
    return {"65a1b2c3d4e5f60718293a4b", "tester", "Test Operator", "+905320000000", "t@example.com", "Test Ltd"};
}
const std::string kTerminal = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Provinces of the data file in the order the window shows them (English alphabetical order, the
// interface language's), with their district names.
struct Reference {
    std::vector<std::string> provinces;
    std::map<std::string, std::vector<std::string>> districts;
    // Counts every district entry in the file across all provinces; the ALL PROVINCES list must
    // show exactly this many rows.
    std::size_t district_count = 0;
};

// Reads turkey_regions.json next to the binaries and maps each province's sql_id to its name, so
// every district, which names its province only by province_id, is filed under that province's
// name. A district whose province_id matches no province lands under an empty name, because
// operator[] inserts one. Provinces and each district list are then sorted with the English
// interface collator.
Reference reference() {
    const auto data = qx::read_json_file(qx::test::bin_dir() / "data" / "turkey_regions.json");
    Reference ref;
    std::map<long long, std::string> by_id;
    for (const auto& p : (*data)["provinces"]) {
        ref.provinces.push_back(p["name"]);
        by_id[p["sql_id"].get<long long>()] = p["name"];
    }
    for (const auto& d : (*data)["districts"]) {
        ref.districts[by_id[d["province_id"].get<long long>()]].push_back(d["name"]);
        ++ref.district_count;
    }
    // The "en" collator matches the English interface the window starts in; the Turkish order is
    // tested separately in ListsAreInTheInterfaceLanguagesAlphabeticalOrder.
    const QCollator collator = qx::interface_collator("en");
    const auto alphabetical = [&collator](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    };
    std::sort(ref.provinces.begin(), ref.provinces.end(), alphabetical);
    for (auto& [name, list] : ref.districts) std::sort(list.begin(), list.end(), alphabetical);
    return ref;
}

// Item texts in row order; used both for shown content and for order checks.
QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

int selected_count(const QListWidget* list) { return static_cast<int>(list->selectedItems().size()); }

// Each test gets fresh folders and a fresh set of scripted boxes, and SetUp points the window at
// the reference database before the window is built.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { qx::test::use_reference_database(); }
    // Builds the window for the tester profile and returns only once its province and district
    // lists are loaded.
    std::unique_ptr<QuarrixScraperPro> open() {
        auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
        wait_for_lists(*w);
        return w;
    }

    qx::test::AppDirs dirs;
    qx::test::ScriptedBoxes boxes;
};

TEST_F(MainWindow, StartsConnectedWithAllProvincesFirstAndTheFirstProvinceChosen) {
    const Reference ref = reference();
    auto w = open();
    EXPECT_EQ(boxes->shown.size(), 0u);
    EXPECT_EQ(w->windowTitle(), "QX5 - Quarrix PRO");
    // 1200 x 800 where the screen has room, never more than its free area.
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    // boundedTo takes the smaller value in each dimension; for example, a free area of 1366 x 728
    // gives 1200 x 728.
    EXPECT_EQ(w->size(), QSize(1200, 800).boundedTo(available));

    // One more entry than there are provinces: the ALL PROVINCES entry sits at index 0.
    ASSERT_EQ(child<QComboBox>(*w, "province_combo")->count(), static_cast<int>(ref.provinces.size()) + 1);
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->itemText(0), QuarrixScraperPro::ALL_PROVINCES);
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->itemText(0), QStringLiteral("⚠ ALL PROVINCES (WARNING: Very long process!)"));
    // Index 1 is the first real province, whose districts are listed at start.
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->currentIndex(), 1);
    const std::string first = ref.provinces.front();
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->currentText().toStdString(), first);
    // all_provinces_data holds the provinces only, without the ALL PROVINCES entry.
    EXPECT_EQ(w->all_provinces_data.size(), ref.provinces.size());

    QStringList expected;
    for (const auto& d : ref.districts.at(first)) expected << QString::fromStdString(d);
    EXPECT_EQ(items(child<QListWidget>(*w, "district_listbox")), expected);
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "district_listbox")), 0);

    const QStringList messages = log_messages(child<QPlainTextEdit>(*w, "log_text"));
    // The order is part of the check: the district count for the chosen province is logged before
    // the province count.
    const QStringList wanted{
        "Connecting to databases...",
        "Connected to the location database (Regiona)",
        "Connected to the Quarrix database",
        QString("Loaded %1 districts for %2").arg(expected.size()).arg(QString::fromStdString(first)),
        QString("Loaded %1 provinces").arg(ref.provinces.size()),
    };
    EXPECT_EQ(messages, wanted);
    const auto lines = log_lines(child<QPlainTextEdit>(*w, "log_text"));
    // Log colours by level: green for success, teal for information.
    EXPECT_EQ(lines[1].color, QColor("#6A9955"));  // SUCCESS
    EXPECT_EQ(lines[0].color, QColor("#4EC9B0"));  // INFO
    // Only the raw line text carries the [hh:mm:ss] stamp; the messages compared above are checked
    // without it.
    EXPECT_TRUE(lines[0].text.contains(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] ")));

    // The control panel in the not-running state, and the idle texts.
    EXPECT_TRUE(child<QPushButton>(*w, "start_button")->isEnabled());
    // With no run active, only START is enabled.
    EXPECT_FALSE(child<QPushButton>(*w, "pause_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*w, "resume_button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*w, "stop_button")->isEnabled());
    EXPECT_EQ(child<QPushButton>(*w, "start_button")->text(), "START SCRAPING");
    EXPECT_EQ(child<QPushButton>(*w, "history_button")->text(), "VIEW DATA HISTORY");
    EXPECT_EQ(child<QLabel>(*w, "status_label")->text(), "Ready");
    EXPECT_EQ(child<QLabel>(*w, "terminal_label")->text(), "Terminal ID: 1b4e28ba...");
    EXPECT_EQ(child<QLabel>(*w, "stat_current_district")->text(), "-");
    EXPECT_EQ(child<QLabel>(*w, "stat_total_collected")->text(), "0");
    EXPECT_EQ(child<QPushButton>(*w, "start_button")->property("qxStyle").toString(), "Success.TButton");
    EXPECT_EQ(child<QPushButton>(*w, "stop_button")->property("qxStyle").toString(), "Danger.TButton");

    // Hidden options: runs use 20 scroll passes and a hidden browser.
    EXPECT_FALSE(child<QSpinBox>(*w, "max_scroll_spinbox")->isVisibleTo(w.get()));
    EXPECT_FALSE(child<QLabel>(*w, "max_scroll_label")->isVisibleTo(w.get()));
    EXPECT_FALSE(child<QCheckBox>(*w, "headless_checkbox")->isVisibleTo(w.get()));
    EXPECT_EQ(w->max_scroll(), 20);
    EXPECT_TRUE(w->headless());
}

// Each case gives a screen's free area and the size the window must open at: each dimension is the
// smaller of 1200 x 800 and the free area, and an empty size means no screen is known and the full
// size is used.
TEST(MainWindowSize, OpensAt1200x800WhereTheScreenHasRoomAndFitsASmallerOne) {
    const struct {
        QSize available;
        QSize opened;
    } cases[] = {
        {{1920, 1040}, {1200, 800}},
        {{1366, 728}, {1200, 728}},  // an office laptop less its task bar
        {{1024, 600}, {1024, 600}},
        {{}, {1200, 800}},           // no screen known
    };
    // On failure, the message prints the free area of the case that failed.
    for (const auto& c : cases) EXPECT_EQ(qx::main_window_size(c.available), c.opened) << c.available.width() << "x" << c.available.height();
}

// Smaller than its panels need, the window keeps START and the status bar in view and lets the
// panels scroll; it grows as well.
TEST_F(MainWindow, ShrunkBelowItsPanelsTheWindowScrollsThemAndKeepsItsControlsInView) {
    auto w = open();
    w->show();
    // Fits the free area of a 1366 x 768 screen.
    EXPECT_LE(w->minimumSizeHint().width(), 1366);
    EXPECT_LE(w->minimumSizeHint().height(), 728);
    // Resizes, activates the layout at once and processes events, then checks that the window took
    // the size; a minimum size larger than the request would make the check fail.
    const auto settle = [&](QSize size) {
        w->resize(size);
        w->layout()->activate();
        QCoreApplication::processEvents();
        EXPECT_EQ(w->size(), size);
    };
    // Maps a widget's origin into window coordinates, so widgets with different parents can be
    // compared by position.
    const auto area_of = [&](QWidget* widget) { return QRect(widget->mapTo(w.get(), QPoint(0, 0)), widget->size()); };
    // 480 pixels is lower than the panels need, so the selection panel has to scroll.
    settle(QSize(1200, 480));
    auto* selection = child<QScrollArea>(*w, "settings_frame_scroll");
    auto* results = child<QScrollArea>(*w, "results_panel_scroll");
    for (const char* name : {"start_button", "stop_button", "history_button"}) {
        QWidget* button = child<QPushButton>(*w, name);
        EXPECT_TRUE(button->isVisible()) << name;
        EXPECT_TRUE(w->rect().contains(area_of(button))) << name;
        // Both scroll areas must end above the buttons, which keeps the buttons outside the
        // scrolled content.
        EXPECT_GE(area_of(button).top(), area_of(selection).bottom()) << name;
        EXPECT_GE(area_of(button).top(), area_of(results).bottom()) << name;
    }
    QWidget* status = child<QLabel>(*w, "status_label");
    EXPECT_TRUE(w->rect().contains(area_of(status)));
    EXPECT_GT(area_of(status).top(), area_of(child<QPushButton>(*w, "start_button")).bottom());
    // A maximum above 0 means the content is taller than the visible part of the scroll area.
    EXPECT_GT(selection->verticalScrollBar()->maximum(), 0);  // the panel scrolls instead
    EXPECT_FALSE(area_of(selection).intersects(area_of(results)));

    // At 1600 x 1000 everything fits, so the scroll bar range drops back to 0.
    settle(QSize(1600, 1000));
    EXPECT_EQ(selection->verticalScrollBar()->maximum(), 0);
}

// The offer of a finished run's failed searches is made until it is answered: a box closed without
// an answer asks again at the next start.
TEST_F(MainWindow, AnUnansweredRetryOfferIsMadeAgainAtTheNextStart) {
    {
        // The run gets two searches (Ceyhan and Kozan, sector Kafe): the first claimed one fails
        // and the second completes with 3. The block closes before any window opens, so the window
        // only meets what was saved to tasklist.json.
        auto tasks = std::make_shared<qx::TaskManager>("tasklist.json");
        qx::RunParameters params;
        params.province = "Adana";
        params.districts = {"Ceyhan", "Kozan"};
        params.sectors = {"Kafe"};
        const qx::RunSource source = qx::new_run(tasks, params);
        const auto first = source.queue->claim("W1");
        source.queue->fail(*first, "W1", "the map showed a challenge page");
        const auto second = source.queue->claim("W1");
        source.queue->complete(*second, "W1", 3);
    }
    // Clears the boxes, scripts -1 as the answer to a button box (closed without a choice), opens
    // a window and returns only the button boxes it showed.
    const auto offers = [&] {
        boxes->clear();
        boxes->answer_button(-1);  // closed without an answer
        auto w = open();
        std::vector<qx::ScriptedDialogs::Shown> shown;
        for (const auto& box : boxes->shown) {
            if (box.kind == qx::DialogKind::Buttons) shown.push_back(box);
        }
        return shown;
    };
    // Two starts in a row must each show the same single offer, with one failed search to retry.
    for (int start = 0; start < 2; ++start) {
        const auto shown = offers();
        ASSERT_EQ(shown.size(), 1u) << "start " << start;
        EXPECT_EQ(shown[0].title, "Interrupted run");
        EXPECT_EQ(shown[0].text, "Retry the failed searches (1)");
    }
    // Discarded, it is gone.
    boxes->clear();
    // Scripted button 2 answers the offer with the discard the comment above describes; the start
    // after it, through offers(), must show no button box at all.
    boxes->answer_button(2);
    open();
    EXPECT_TRUE(offers().empty());
}

// Four cards; the "filtered" one only while the mobile filter is on, or once a run has filtered.
TEST_F(MainWindow, TheFilteredCardShowsOnlyWhileTheMobileFilterIsOn) {
    // The settings manager is global and outlives each window, so every pass sets the switch
    // before opening and resets it to false before the next pass. The card follows the setting at
    // opening and after update_button_states, and once a run reports filtered > 0 it stays visible
    // with the filter off.
    for (const bool mobile_only : {false, true}) {
        SCOPED_TRACE(mobile_only ? "filter on" : "filter off");
        qx::get_settings_manager().set("data_collection.mobile_only", mobile_only);
        auto w = open();
        // The card is the label's parent widget; its visibility is checked relative to the window,
        // so the window does not need to be shown.
        QWidget* card = child<QLabel>(*w, "stat_filtered")->parentWidget();
        EXPECT_EQ(card->isVisibleTo(w.get()), mobile_only);
        qx::get_settings_manager().set("data_collection.mobile_only", !mobile_only);
        w->update_button_states();
        EXPECT_EQ(card->isVisibleTo(w.get()), !mobile_only);
        qx::get_settings_manager().set("data_collection.mobile_only", false);
        w->update_button_states();
        EXPECT_FALSE(card->isVisibleTo(w.get()));
        qx::RunCounters counters;
        counters.filtered = 2;
        // Emitting counters_changed with filtered = 2 stands for a run that filtered records.
        emit w->run().counters_changed(counters);
        w->update_button_states();
        EXPECT_TRUE(card->isVisibleTo(w.get()));
    }
    // The skip-closed switch alone shows it too: the card counts both filters.
    qx::get_settings_manager().set("data_collection.skip_closed", true);
    auto w = open();
    QWidget* card = child<QLabel>(*w, "stat_filtered")->parentWidget();
    EXPECT_TRUE(card->isVisibleTo(w.get()));
    qx::get_settings_manager().set("data_collection.skip_closed", false);
    w->update_button_states();
    EXPECT_FALSE(card->isVisibleTo(w.get()));
}

// Choosing index 0 and calling the handler with its text lists every district of every province
// and selects them all.
TEST_F(MainWindow, AllProvincesListsEveryDistrictSelectedWithThreeWarnings) {
    const Reference ref = reference();
    auto w = open();
    child<QComboBox>(*w, "province_combo")->setCurrentIndex(0);
    w->on_province_changed(child<QComboBox>(*w, "province_combo")->currentText());
    wait_for_lists(*w);

    const QStringList rows = items(child<QListWidget>(*w, "district_listbox"));
    // One row per district in the data file.
    ASSERT_EQ(rows.size(), static_cast<int>(ref.district_count));
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "district_listbox")), rows.size());
    // Province by province in the province list's order, each with its districts in name order.
    QStringList expected;
    for (const auto& p : ref.provinces) {
        // Rows read "Province / District", with provinces in the combo's order and districts
        // sorted within each province.
        for (const auto& d : ref.districts.at(p)) expected << QString::fromStdString(p + " / " + d);
    }
    EXPECT_EQ(rows, expected);

    const auto lines = log_lines(child<QPlainTextEdit>(*w, "log_text"));
    const QStringList messages = log_messages(child<QPlainTextEdit>(*w, "log_text"));
    // The last three log messages are the ALL PROVINCES notices, all in the same colour.
    const int n = static_cast<int>(messages.size());
    ASSERT_GE(n, 3);
    const QString count = QString::number(rows.size());
    EXPECT_EQ(messages[n - 3], QString("ALL PROVINCES selected: %1 districts listed").arg(count));
    EXPECT_EQ(messages[n - 2], QString("All %1 districts were selected automatically").arg(count));
    EXPECT_EQ(messages[n - 1], "WARNING: Harvesting every province takes a very long time!");
    for (int i = n - 3; i < n; ++i) EXPECT_EQ(lines[i].color, QColor("#CE9178"));

    // Back to one province: its districts only, none selected.
    const int index = child<QComboBox>(*w, "province_combo")->findText(QString::fromStdString(ref.provinces[5]));
    child<QComboBox>(*w, "province_combo")->setCurrentIndex(index);
    w->on_province_changed(child<QComboBox>(*w, "province_combo")->currentText());
    wait_for_lists(*w);
    EXPECT_EQ(child<QListWidget>(*w, "district_listbox")->count(), static_cast<int>(ref.districts.at(ref.provinces[5]).size()));
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "district_listbox")), 0);
}

TEST_F(MainWindow, ProvinceAndCountryChangesAreRefusedDuringARun) {
    auto w = open();
    const QStringList before = items(child<QListWidget>(*w, "district_listbox"));
    // Marks a run as active without starting one. The stop and finish calls at the end return
    // control to idle before the window is destroyed.
    w->run().state().control.start();
    // Any province other than the current one; the district list must not change.
    w->on_province_changed(child<QComboBox>(*w, "province_combo")->itemText(3));
    wait_for_lists(*w);
    w->on_country_changed("Germany");
    EXPECT_EQ(items(child<QListWidget>(*w, "district_listbox")), before);
    const QStringList messages = log_messages(child<QPlainTextEdit>(*w, "log_text"));
    EXPECT_EQ(messages.mid(messages.size() - 2),
              QStringList({QStringLiteral("⚠ Cannot change province while scraping is active!"),
                           QStringLiteral("⚠ Cannot change country while scraping is active!")}));
    w->run().state().control.stop();
    w->run().state().control.finish();
}

TEST_F(MainWindow, CountryChangeLogsOneLineAndKeepsTheLists) {
    auto w = open();
    const QStringList provinces_before = [&] {
        QStringList out;
        for (int i = 0; i < child<QComboBox>(*w, "province_combo")->count(); ++i) out << child<QComboBox>(*w, "province_combo")->itemText(i);
        return out;
    }();
    child<QListWidget>(*w, "district_listbox")->item(2)->setSelected(true);
    const QStringList districts_before = items(child<QListWidget>(*w, "district_listbox"));
    const int lines_before = static_cast<int>(log_lines(child<QPlainTextEdit>(*w, "log_text")).size());
    // setCurrentText alone does not emit textActivated, which Qt sends only for a user's choice,
    // so the signal is emitted by hand.
    child<QComboBox>(*w, "country_combo")->setCurrentText("Germany");
    emit child<QComboBox>(*w, "country_combo")->textActivated("Germany");
    const QStringList messages = log_messages(child<QPlainTextEdit>(*w, "log_text"));
    // Exactly one new log line for the country change.
    ASSERT_EQ(messages.size(), lines_before + 1);
    EXPECT_EQ(messages.last(), "Country changed to: Germany");
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), provinces_before.size());
    EXPECT_EQ(items(child<QListWidget>(*w, "district_listbox")), districts_before);
    // The selection made on row 2 survives the country change.
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "district_listbox")), 1);
}

TEST_F(MainWindow, SelectAllAndClearKeepTheRows) {
    auto w = open();
    const int rows = child<QListWidget>(*w, "district_listbox")->count();
    ASSERT_GT(rows, 2);
    QTest::mouseClick(child<QPushButton>(*w, "select_all_button"), Qt::LeftButton);
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "district_listbox")), rows);
    QTest::mouseClick(child<QPushButton>(*w, "clear_districts_button"), Qt::LeftButton);
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "district_listbox")), 0);
    // Clearing only deselects; the rows stay in the list.
    EXPECT_EQ(child<QListWidget>(*w, "district_listbox")->count(), rows);
    // A click toggles one row without dropping the others.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Clicks the centre of the row's rectangle on the list's viewport, which is the widget that
    // receives the list's mouse input.
    auto click_row = [&](int row) {
        const QRect rect = child<QListWidget>(*w, "district_listbox")->visualItemRect(child<QListWidget>(*w, "district_listbox")->item(row));
        QTest::mouseClick(child<QListWidget>(*w, "district_listbox")->viewport(), Qt::LeftButton, {}, rect.center());
    };
    // Rows 0 and 1 end up selected together; clicking row 0 again deselects only that row.
    click_row(0);
    click_row(1);
    EXPECT_EQ(w->selected_district_rows(), items(child<QListWidget>(*w, "district_listbox")).mid(0, 2));
    click_row(0);
    EXPECT_EQ(w->selected_district_rows(), items(child<QListWidget>(*w, "district_listbox")).mid(1, 1));
}

TEST_F(MainWindow, SectorFilterIgnoresLetterCaseIncludingTheDottedCapitalI) {
    auto w = open();
    // SECTORS is replaced directly, and filter_sectors with an empty search rebuilds the list from
    // it.
    w->SECTORS = {QStringLiteral("Emlak Ofisi"), QStringLiteral("İnşaat"), QStringLiteral("İstanbul Kebap"),
                  QStringLiteral("Kuaför"), QStringLiteral("Yapı Market"), QStringLiteral("ISPARTA GÜL")};
    child<QLineEdit>(*w, "sector_search_entry")->setText("");
    w->filter_sectors();
    // Row 0 is preselected so each case below can check that filtering drops the selection.
    child<QListWidget>(*w, "sector_listbox")->item(0)->setSelected(true);

    const struct {
        const char* search;
        QStringList shown;
    } cases[] = {
        {"emlak", {"Emlak Ofisi"}},
        {"EMLAK", {"Emlak Ofisi"}},
        {"inşaat", {QStringLiteral("İnşaat")}},
        {"İNŞAAT", {QStringLiteral("İnşaat")}},
        {"istanbul", {QStringLiteral("İstanbul Kebap")}},
        // Plain lower-casing of "ISPARTA" gives "isparta"; the dotless ı is another letter.
        {"i", {QStringLiteral("Emlak Ofisi"), QStringLiteral("İnşaat"), QStringLiteral("İstanbul Kebap"),
               QStringLiteral("ISPARTA GÜL")}},
        {"ı", {QStringLiteral("Yapı Market")}},
        {"a", {"Emlak Ofisi", QStringLiteral("İnşaat"), QStringLiteral("İstanbul Kebap"), QStringLiteral("Kuaför"),
               QStringLiteral("Yapı Market"), QStringLiteral("ISPARTA GÜL")}},
        {"xyz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        child<QLineEdit>(*w, "sector_search_entry")->setText(QString::fromUtf8(c.search));  // textChanged filters
        EXPECT_EQ(items(child<QListWidget>(*w, "sector_listbox")), c.shown);
        EXPECT_EQ(selected_count(child<QListWidget>(*w, "sector_listbox")), 0);
    }
    // An empty search restores every sector in SECTORS order, with nothing selected.
    child<QLineEdit>(*w, "sector_search_entry")->clear();
    EXPECT_EQ(items(child<QListWidget>(*w, "sector_listbox")), w->SECTORS);
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "sector_listbox")), 0);
}

TEST_F(MainWindow, AddingASectorTrimsSortsAndRefusesRepeats) {
    auto w = open();
    w->SECTORS = {"Berber", "Zeytin", QStringLiteral("Çiçekçi")};
    // The search text "ber" narrows the list to Berber, which is then selected so the checks below
    // can see the selection cleared.
    child<QLineEdit>(*w, "sector_search_entry")->setText("ber");
    ASSERT_EQ(items(child<QListWidget>(*w, "sector_listbox")), QStringList{"Berber"});
    child<QListWidget>(*w, "sector_listbox")->item(0)->setSelected(true);

    // The scripted input dialog returns the name with blanks around it; the stored name is
    // trimmed.
    boxes->answer_text(QStringLiteral("  Ayakkabı  "));
    w->add_new_sector();
    // Sorted with the interface collator, so Ç sits between B and Z rather than after Z.
    const QStringList sorted{QStringLiteral("Ayakkabı"), "Berber", QStringLiteral("Çiçekçi"), "Zeytin"};
    EXPECT_EQ(w->SECTORS, sorted);  // alphabetical order, Ç beside C
    EXPECT_EQ(items(child<QListWidget>(*w, "sector_listbox")), sorted);  // the search text is not applied
    EXPECT_EQ(selected_count(child<QListWidget>(*w, "sector_listbox")), 0);
    EXPECT_EQ(log_messages(child<QPlainTextEdit>(*w, "log_text")).last(), QStringLiteral("Added new sector: Ayakkabı"));
    EXPECT_EQ(log_lines(child<QPlainTextEdit>(*w, "log_text")).back().color, QColor("#6A9955"));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Add New Sector");
    EXPECT_EQ(boxes->shown[0].text, "Enter new sector name:");
    EXPECT_EQ(boxes->shown[0].parent, w.get());

    boxes->clear();
    // "Ayakkabı " trims to a name already present, so the add is refused with a second box and
    // SECTORS is unchanged.
    boxes->answer_text(QStringLiteral("Ayakkabı "));
    w->add_new_sector();
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[1].kind, qx::DialogKind::Information);
    EXPECT_EQ(boxes->shown[1].title, "Sector Exists");
    EXPECT_EQ(boxes->shown[1].text, QStringLiteral("Sector 'Ayakkabı' already exists!"));
    EXPECT_EQ(w->SECTORS, sorted);

    // Another letter case is another sector; cancel and blanks change nothing.
    boxes->clear();
    // The repeat check compares letter case exactly: "berber" is added beside "Berber".
    boxes->answer_text(QStringLiteral("berber"));
    w->add_new_sector();
    EXPECT_TRUE(w->SECTORS.contains("berber"));
    const QStringList now = w->SECTORS;
    const int lines = static_cast<int>(log_lines(child<QPlainTextEdit>(*w, "log_text")).size());
    // A cancelled dialog (nullopt) and an answer of blanks only, which trims to empty, both leave
    // SECTORS and the log as they were.
    boxes->answer_text(std::nullopt);
    w->add_new_sector();
    boxes->answer_text(QStringLiteral("   "));
    w->add_new_sector();
    EXPECT_EQ(w->SECTORS, now);
    EXPECT_EQ(static_cast<int>(log_lines(child<QPlainTextEdit>(*w, "log_text")).size()), lines);
}

TEST_F(MainWindow, RemoveOffersTheTopmostSelectedSector) {
    auto w = open();
    w->SECTORS = {"A1", "B2", "C3", "D4", "E5", "F6"};
    child<QLineEdit>(*w, "sector_search_entry")->setText("");
    w->filter_sectors();

    // With nothing selected, only the warning box appears.
    w->remove_sector();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::Warning);
    EXPECT_EQ(boxes->shown[0].title, "No Selection");
    EXPECT_EQ(boxes->shown[0].text, "Please select a sector to remove!");

    // Rows 4, 1 and 3 are selected in that order, yet the confirmation names B2, the topmost
    // selected row, not the first one selected.
    for (int row : {4, 1, 3}) child<QListWidget>(*w, "sector_listbox")->item(row)->setSelected(true);
    boxes->clear();
    // No keeps all six sectors.
    boxes->answer(false);
    w->remove_sector();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::YesNo);
    EXPECT_EQ(boxes->shown[0].title, "Confirm Removal");
    EXPECT_EQ(boxes->shown[0].text, "Are you sure you want to remove:\n'B2'?");
    EXPECT_EQ(w->SECTORS.size(), 6);

    boxes->answer(true);
    w->remove_sector();
    EXPECT_EQ(w->SECTORS, QStringList({"A1", "C3", "D4", "E5", "F6"}));
    EXPECT_EQ(items(child<QListWidget>(*w, "sector_listbox")), w->SECTORS);
    EXPECT_EQ(log_messages(child<QPlainTextEdit>(*w, "log_text")).last(), "Removed sector: B2");
    // Removal is logged in the information colour.
    EXPECT_EQ(log_lines(child<QPlainTextEdit>(*w, "log_text")).back().color, QColor("#4EC9B0"));
}

TEST_F(MainWindow, CtrlShiftF2ShowsAndHidesTheHeadlessBoxKeepingItsTick) {
    auto w = open();
    w->show();
    w->activateWindow();
    // The window has to be active for its key shortcut to fire.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    const int before = static_cast<int>(log_lines(child<QPlainTextEdit>(*w, "log_text")).size());

    QTest::keyClick(w.get(), Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(child<QCheckBox>(*w, "headless_checkbox")->isVisible());
    // Unticked while visible; hiding the box must keep it unticked, so runs are no longer
    // headless.
    child<QCheckBox>(*w, "headless_checkbox")->setChecked(false);
    QTest::keyClick(w.get(), Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(child<QCheckBox>(*w, "headless_checkbox")->isVisible());
    EXPECT_FALSE(w->headless());  // hiding keeps the operator's choice

    const auto lines = log_lines(child<QPlainTextEdit>(*w, "log_text"));
    const QStringList messages = log_messages(child<QPlainTextEdit>(*w, "log_text"));
    // Exactly two new log lines: one for showing the box and one for hiding it.
    ASSERT_EQ(static_cast<int>(lines.size()), before + 2);
    EXPECT_EQ(messages[before], QStringLiteral("VTA Görünürlük Modu: Gösteriliyor (Yetkili Erişim)"));
    EXPECT_EQ(lines[before].color, QColor("#CE9178"));
    EXPECT_EQ(messages[before + 1], QStringLiteral("VTA Görünürlük Modu: Gizlendi"));
    EXPECT_EQ(lines[before + 1].color, QColor("#4EC9B0"));
}

TEST_F(MainWindow, ClosingAsksAndCancelKeepsEverything) {
    auto w = open();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    bool closed = false;
    QObject::connect(w.get(), &QuarrixScraperPro::closed, [&] { closed = true; });

    // Cancel on the Quit box: close() returns false, the window stays visible and closed is not
    // emitted.
    boxes->answer(false);
    EXPECT_FALSE(w->close());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::OkCancel);
    EXPECT_EQ(boxes->shown[0].title, "Quit");
    EXPECT_EQ(boxes->shown[0].text, "Do you want to quit?");
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(closed);

    boxes->answer(true);
    // With OK scripted, on_closing returns true, hides the window and emits closed.
    EXPECT_TRUE(w->on_closing());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(closed);
}

// "+ Add New" keeps a sector for the language it was added in, in user_settings.json, across
// restarts and language switches; removing it forgets it there, and a reset clears them all.
TEST_F(MainWindow, AddedSectorsAreKeptPerLanguageUntilRemovedOrReset) {
    const QString own = QStringLiteral("Zzz Kept Sector");
    // Reads custom_sectors from user_settings.json: an empty object when the key is missing, a
    // null value when the file cannot be read.
    const auto stored = [&] {
        const auto tree = qx::read_json_file(dirs.work() / "user_settings.json");
        return tree ? tree->value("custom_sectors", qx::ordered_json::object()) : qx::ordered_json();
    };
    {
        auto w = open();
        boxes->answer_text(own);
        w->add_new_sector();
    }
    // The sector is stored under the language it was added in: English.
    EXPECT_EQ(stored(), qx::ordered_json({{"en", {"Zzz Kept Sector"}}}));

    auto w = open();
    EXPECT_TRUE(w->SECTORS.contains(own));
    EXPECT_TRUE(items(child<QListWidget>(*w, "sector_listbox")).contains(own));
    auto* languages = child<qx::LanguageSelector>(*w, "language_selector");
    // The Turkish list does not carry the English custom sector; switching back to English brings
    // it back.
    languages->choose(QStringLiteral("Türkçe"));
    EXPECT_FALSE(w->SECTORS.contains(own));
    languages->choose(QStringLiteral("English"));
    EXPECT_TRUE(w->SECTORS.contains(own));

    auto* list = child<QListWidget>(*w, "sector_listbox");
    list->findItems(own, Qt::MatchExactly).front()->setSelected(true);
    boxes->answer(true);
    w->remove_sector();
    EXPECT_FALSE(w->SECTORS.contains(own));
    // Removal leaves an empty array under "en" instead of dropping the key.
    EXPECT_EQ(stored(), qx::ordered_json({{"en", qx::ordered_json::array()}}));

    boxes->answer_text(own);
    w->add_new_sector();
    // reset_to_defaults empties custom_sectors, and a window opened afterwards no longer lists the
    // sector.
    qx::get_settings_manager().reset_to_defaults();
    EXPECT_EQ(stored(), qx::ordered_json::object());
    w.reset();
    EXPECT_FALSE(open()->SECTORS.contains(own));
}

TEST_F(MainWindow, UnreachableReferenceDatabaseShowsExactlyOneErrorBox) {
    ::setenv("MONGODB_PASSWORD", "", 1);
    qx::SecureConfig::set_encrypted_data(std::nullopt);
    auto w = open();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, qx::DialogKind::Error);
    EXPECT_EQ(boxes->shown[0].title, "Database Error");
    EXPECT_EQ(boxes->shown[0].text, "Failed to connect to MongoDB databases!");
    EXPECT_EQ(log_messages(child<QPlainTextEdit>(*w, "log_text")),
              QStringList({"Connecting to databases...", "Failed to connect to the location database (Regiona)!"}));
    EXPECT_EQ(log_lines(child<QPlainTextEdit>(*w, "log_text"))[1].color, QColor("#F48771"));
    EXPECT_FALSE(w->mongodb_manager->is_quarrix_connected());
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), 0);
    EXPECT_EQ(child<QListWidget>(*w, "district_listbox")->count(), 0);
}

// A server that takes the connection and never answers: the window is there and takes input while
// the connection waits for its time-out; the error box comes afterwards.
TEST_F(MainWindow, ASilentDatabaseServerNeverHoldsTheWindow) {
    // A server that accepts the connection but never answers; a port above 0 shows it is
    // listening.
    const qx::test::SilentServer server;
    ASSERT_GT(server.port(), 0);
    ::setenv("MONGODB_HOST", "127.0.0.1", 1);
    ::setenv("MONGODB_PORT", std::to_string(server.port()).c_str(), 1);
    qx::SecureConfig::set_encrypted_data(std::nullopt);

    // Built without open(), which would wait for the lists and so hide what happens while loading.
    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    w->show();
    // Still loading right after construction, so the constructor did not wait for the connection.
    EXPECT_TRUE(w->loading_lists());
    const int sectors = child<QListWidget>(*w, "sector_listbox")->count();
    // Typing filters the sector list while the lists are still loading.
    QTest::keyClicks(child<QLineEdit>(*w, "sector_search_entry"), "kebap");
    EXPECT_LT(child<QListWidget>(*w, "sector_listbox")->count(), sectors);
    EXPECT_TRUE(w->loading_lists()) << "the typing waited for the database";
    EXPECT_TRUE(boxes->shown.empty());

    // Returns once the connection attempt has timed out; only then does the single error box
    // appear.
    wait_for_lists(*w);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "Failed to connect to MongoDB databases!");
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), 0);
}

TEST_F(MainWindow, WrongDatabasePasswordIsRefusedByTheServer) {
    ::setenv("MONGODB_PASSWORD", "not the password", 1);
    qx::SecureConfig::set_encrypted_data(std::nullopt);
    auto w = open();
    // Only message boxes are counted here; exactly one is expected.
    ASSERT_EQ(boxes->message_boxes(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "Failed to connect to MongoDB databases!");
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), 0);
}

// --- texts ----------------------------------------------------------------------------------------

class MainWindowTexts : public ::testing::Test {
protected:
    void SetUp() override { qx::test::use_reference_database(); }
    // These tests edit and delete files under dirs.app(): the language files, the sector file and
    // language_config.json.
    qx::test::AppDirs dirs{true};
    qx::test::ScriptedBoxes boxes;
};

TEST_F(MainWindowTexts, AMissingKeyShowsTheKeyAndControlButtonsAreCapitals) {
    const auto path = dirs.app() / "languages" / "en.json";
    auto en = *qx::read_json_file(path);
    en["main_window"].erase("button_start");
    en["main_window"]["button_stop"] = "halt";
    ASSERT_TRUE(qx::write_json_file(path, en));

    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
    // A missing text key shows its key path, and control buttons are upper-cased, so "halt" is
    // shown as HALT. The settings button is not upper-cased.
    EXPECT_EQ(child<QPushButton>(*w, "start_button")->text(), "MAIN_WINDOW.BUTTON_START");
    EXPECT_EQ(child<QPushButton>(*w, "stop_button")->text(), "HALT");
    EXPECT_EQ(child<QPushButton>(*w, "settings_button")->text(), "Settings");
}

TEST_F(MainWindowTexts, LanguageSwitchRelabelsAndReloadsTheSectorsKeepingTheSearchText) {
    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
    ASSERT_EQ(child<qx::LanguageSelector>(*w, "language_selector")->currentText(), "English");
    QStringList names;
    for (int i = 0; i < child<qx::LanguageSelector>(*w, "language_selector")->count(); ++i) names << child<qx::LanguageSelector>(*w, "language_selector")->itemText(i);
    EXPECT_EQ(names, QStringList({"English", QStringLiteral("Türkçe"), "Deutsch", QStringLiteral("Русский")}));

    // Adds an English custom sector, filters down to it and sets a non-idle status text, so the
    // switch can be seen to drop the sector and reset the status.
    boxes->answer_text("Zzz Test Sector");
    w->add_new_sector();
    child<QLineEdit>(*w, "sector_search_entry")->setText("zzz");
    ASSERT_EQ(child<QListWidget>(*w, "sector_listbox")->count(), 1);
    child<QLabel>(*w, "status_label")->setText("Status: Completed");

    const auto tr = *qx::read_json_file(dirs.app() / "languages" / "tr.json");
    const auto tr_sectors = *qx::read_json_file(dirs.app() / "sectors_tr.json");
    // Reads one string from tr.json by group and key.
    const auto tr_text = [&tr](const char* group, const char* key) {
        return QString::fromStdString(tr[group][key].get<std::string>());
    };
    child<qx::LanguageSelector>(*w, "language_selector")->choose(QStringLiteral("Türkçe"));

    EXPECT_EQ(child<QLabel>(*w, "title_label")->text().toStdString(), tr["main_window"]["title"].get<std::string>());
    EXPECT_EQ(child<QGroupBox>(*w, "settings_frame")->title().toStdString(), tr["main_window"]["settings_title"].get<std::string>());
    // The Turkish start text, upper-cased with QString::toUpper.
    EXPECT_EQ(child<QPushButton>(*w, "start_button")->text(),
              QString::fromStdString(tr["main_window"]["button_start"].get<std::string>()).toUpper());
    EXPECT_EQ(child<QLabel>(*w, "status_label")->text().toStdString(), tr["main_window"]["status_idle"].get<std::string>());
    EXPECT_EQ(child<QLabel>(*w, "progress_label")->text().toStdString(), tr["main_window"]["status_idle"].get<std::string>());
    // The settings button keeps the text it was built with and is not relabelled.
    EXPECT_EQ(child<QPushButton>(*w, "settings_button")->text(), "Settings");  // its construction text
    EXPECT_EQ(child<QPushButton>(*w, "profile_button")->text(), tr_text("main_window", "button_profile"));
    EXPECT_EQ(child<QPushButton>(*w, "about_button")->text(), tr_text("main_window", "button_about"));
    // The translated prefix followed by the first eight characters of the terminal id.
    EXPECT_EQ(child<QLabel>(*w, "terminal_label")->text(), tr_text("status_bar", "terminal_id") + " 1b4e28ba...");
    EXPECT_EQ(child<QComboBox>(*w, "country_combo")->itemText(0), QStringLiteral("Türkiye"));

    // The Turkish sectors, all of them (the added one is gone), shown through the search text that
    // stays in its entry: none of them holds "zzz".
    ASSERT_EQ(w->SECTORS.size(), static_cast<int>(tr_sectors["sectors"].size()));
    EXPECT_TRUE(w->SECTORS.contains(QString::fromStdString(tr_sectors["sectors"][0].get<std::string>())));
    EXPECT_EQ(child<QLineEdit>(*w, "sector_search_entry")->text(), "zzz");
    // The search text "zzz" stays in the entry and matches none of the Turkish sectors.
    EXPECT_EQ(child<QListWidget>(*w, "sector_listbox")->count(), 0);
    child<QLineEdit>(*w, "sector_search_entry")->clear();
    EXPECT_EQ(items(child<QListWidget>(*w, "sector_listbox")), w->SECTORS);

    const auto saved = qx::read_json_file(dirs.app() / "language_config.json");
    ASSERT_TRUE(saved);
    // The choice is saved to language_config.json as "tr".
    EXPECT_EQ((*saved)["language"], "tr");
}

// A switch keeps the sectors chosen that the new language's list has too, and applies the search
// text to the new list.
TEST_F(MainWindowTexts, ASwitchKeepsTheChosenSectorsAndTheFilter) {
    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
    auto* list = child<QListWidget>(*w, "sector_listbox");
    // Three English sectors are selected. After switching to German, only Bar and Catering stay
    // selected, the two that the German list also holds.
    for (const char* sector : {"Bar", "Catering", "Accountant"}) {
        ASSERT_FALSE(list->findItems(sector, Qt::MatchExactly).isEmpty()) << sector;
        list->findItems(sector, Qt::MatchExactly).front()->setSelected(true);
    }
    child<qx::LanguageSelector>(*w, "language_selector")->choose("Deutsch");
    EXPECT_EQ(w->selected_sector_rows(), QStringList({"Bar", "Catering"}));

    // The search text "bar" is applied to the Turkish list without regard to letter case, and the
    // selected Bar stays selected.
    child<QLineEdit>(*w, "sector_search_entry")->setText("bar");
    list->findItems("Bar", Qt::MatchExactly).front()->setSelected(true);
    child<qx::LanguageSelector>(*w, "language_selector")->choose(QStringLiteral("Türkçe"));
    QStringList expected;
    for (const QString& sector : w->SECTORS) {
        if (sector.contains("bar", Qt::CaseInsensitive)) expected << sector;
    }
    EXPECT_EQ(items(list), expected);
    EXPECT_EQ(w->selected_sector_rows(), QStringList({"Bar"}));
}

// Sectors, provinces and districts follow the interface language's alphabet: Ç after C, Ş after S
// in Turkish, where character codes put them after Z.
TEST_F(MainWindowTexts, ListsAreInTheInterfaceLanguagesAlphabeticalOrder) {
    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
    child<qx::LanguageSelector>(*w, "language_selector")->choose(QStringLiteral("Türkçe"));
    const QStringList sectors = items(child<QListWidget>(*w, "sector_listbox"));
    const auto sector_at = [&sectors](const char* name) { return static_cast<int>(sectors.indexOf(QString::fromUtf8(name))); };
    ASSERT_GE(sector_at("Çiçekçi"), 0);
    // Çiçekçi must come after Cep Telefonu and before Dershane.
    EXPECT_GT(sector_at("Çiçekçi"), sector_at("Cep Telefonu")) << sectors.join(", ").toStdString();
    EXPECT_LT(sector_at("Çiçekçi"), sector_at("Dershane"));
    EXPECT_LT(sector_at("Çilingir"), sector_at("Dershane"));

    auto* provinces = child<QComboBox>(*w, "province_combo");
    QStringList names;
    // Starting at 1 skips the ALL PROVINCES entry.
    for (int i = 1; i < provinces->count(); ++i) names << provinces->itemText(i);
    const auto at = [&names](const char* name) { return static_cast<int>(names.indexOf(QString::fromUtf8(name))); };
    ASSERT_GE(at("Çanakkale"), 0);
    EXPECT_LT(at("Çanakkale"), at("Denizli"));
    EXPECT_GT(at("Çanakkale"), at("Bursa"));
    EXPECT_LT(at("İstanbul"), at("Kars"));
    EXPECT_LT(at("Şanlıurfa"), at("Tokat"));
    // Zonguldak last shows that no Ç-, İ- or Ş-initial province was sorted after Z.
    EXPECT_EQ(names.last(), QStringLiteral("Zonguldak"));
}

// The list opens from a click anywhere on the selector and stays open.
TEST_F(MainWindowTexts, TheLanguageListOpensFromAClickOnTheName) {
    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
    w->show();
    auto* selector = child<qx::LanguageSelector>(*w, "language_selector");
    // A click at the centre of the selector's text field must open the list.
    QTest::mouseClick(selector->lineEdit(), Qt::LeftButton, {}, selector->lineEdit()->rect().center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(selector->view()->isVisible());
    // Closes the popup so the test does not end with it open.
    selector->hidePopup();
}

TEST_F(MainWindowTexts, AFailedSwitchRelabelsNothingAndKeepsTheChoiceShown) {
    auto w = std::make_unique<QuarrixScraperPro>(tester(), kTerminal);
    wait_for_lists(*w);
    const QString start = child<QPushButton>(*w, "start_button")->text();
    // Without any translation file a switch cannot load texts.
    std::filesystem::remove_all(dirs.app() / "languages");
    child<qx::LanguageSelector>(*w, "language_selector")->choose("Deutsch");
    // The selector still shows Deutsch, yet the labels keep their English texts and the language
    // manager stays on "en".
    EXPECT_EQ(child<qx::LanguageSelector>(*w, "language_selector")->currentText(), "Deutsch");
    EXPECT_EQ(child<QPushButton>(*w, "start_button")->text(), start);
    EXPECT_EQ(qx::get_language_manager().get_current_language(), "en");
}

}  // namespace
