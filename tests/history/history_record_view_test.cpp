// The history window's view of the whole record, on the offscreen platform against real stores:
// the optional columns and their kept choice, opening and copying from a listing, the summary tab
// following the filters, a Refresh that fails against a server gone away, and the count line while
// loading in each language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "common/widgets/dialogs.h"
#include "history/widgets/bar_chart.h"
#include "history/widgets/data_history_viewer.h"
#include "history/widgets/history_summary_view.h"
#include "store/company_document.h"
#include "history_db.h"
#include "i18n/language_manager.h"
#include "settings/settings_manager.h"
#include "support/own_server.h"

namespace qx {
namespace {

using test::HistoryDatabase;

// Polls the predicate, running queued events for up to 20 ms and then waiting 5 ms each round, so
// signals from the loader reach the window. Returns false once more than timeout_ms has passed.
template <class Pred>
bool wait_until(Pred pred, int timeout_ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout_ms) return false;
        // Without processing events here, queued signals would never be delivered and the
        // predicate could never change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// The aliasing constructor with an empty owner points at the store but owns nothing, so the viewer
// never deletes it; the store must outlive the viewer.
std::shared_ptr<Store> borrowed(Store& store) { return std::shared_ptr<Store>(std::shared_ptr<Store>{}, &store); }

// Receives what the window hands to the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL the window would hand to the browser, in the order it was opened.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// A stored document with the fields that matter here replaced.
test::BsonDoc listing(int i, const std::vector<std::pair<const char*, std::string>>& fields) {
    // The base document's phone is "0312500000" followed by i, so listing 1 has "03125000001".
    test::BsonDoc base = test::stored_bson(i, "u1", "Firma " + std::to_string(i), "0312500000" + std::to_string(i));
    bson_t* copy = bson_new();
    bson_copy_to(base.get(), copy);
    for (const auto& [name, value] : fields) {
        bson_t* next = bson_new();
        // Each replaced field is copied out and appended again, so it appears once, at the end of
        // the document. The nullptr ends the variadic list of excluded keys.
        bson_copy_to_excluding_noinit(copy, next, name, nullptr);
        bson_append_utf8(next, name, -1, value.c_str(), -1);
        // The earlier copy is freed once its successor holds the data; the last one is owned by
        // the returned BsonDoc.
        bson_destroy(copy);
        copy = next;
    }
    return test::BsonDoc(copy);
}

class HistoryRecordViewTest : public ::testing::Test {
protected:
    // English translations make the expected texts predictable. Scripted dialogs record each
    // message instead of showing it, so tests can check dialogs_->shown.
    void SetUp() override {
        get_language_manager().load_translations("en");
        dialogs_ = std::make_shared<ScriptedDialogs>();
        set_dialogs(dialogs_);
    }
    void TearDown() override {
        // The QPointer is null if a test already deleted the window, and deleting null does
        // nothing.
        delete viewer_.data();
        set_dialogs(nullptr);
        // Switching back to English keeps a language chosen by one test from reaching the next.
        get_language_manager().load_translations("en");
    }

    DataHistoryViewer* open(Store& store) {
        // Every window here belongs to user "u1", the same user the stored documents name.
        viewer_ = new DataHistoryViewer(nullptr, borrowed(store), "u1", "term-1", ColorRecord{});
        viewer_->show();
        // After the window is exposed, settle waits out the first load, so tests start with the
        // rows in place.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer_));
        settle();
        return viewer_;
    }
    void settle() {
        // The window reports busy while loading; one more round of events lets the last queued
        // updates reach the widgets.
        EXPECT_TRUE(wait_until([&] { return !viewer_->busy(); }));
        QCoreApplication::processEvents();
    }
    QString cell(int row, int column) const { return viewer_->model().index(row, column).data().toString(); }

    std::shared_ptr<ScriptedDialogs> dialogs_;
    QPointer<DataHistoryViewer> viewer_;
};

// The listing's facts as the store writes them: hidden columns showing text (lists joined, the
// status in the window's language) and a filter on the status beside the e-mail switch.
TEST_F(HistoryRecordViewTest, TheFactsAreHiddenColumnsAndTheStatusFilters) {
    // Listing 1 is permanently closed and has a latitude and opening hours, listing 2 is
    // temporarily closed, and listing 3 has no facts.
    HistoryDatabase db;
    db.insert("companies", [] {
        std::vector<test::BsonDoc> docs;
        for (int i = 1; i <= 3; ++i) {
            BusinessRecord record;
            record.isim = "Firma " + std::to_string(i);
            record.telefon = "031250000" + std::to_string(i);
            record.user_id = "u1";
            // created_at grows with i, so Firma 3 is the newest of the three.
            record.created_at = record.updated_at = 1700000000000 + i;
            if (i == 1) {
                record.facts.latitude = 41.5;
                record.facts.opening_hours = {"Pazartesi: 09:00–18:00", "Pazar: Kapalı"};
                record.facts.status = STATUS_CLOSED_PERMANENTLY;
            }
            if (i == 2) record.facts.status = STATUS_CLOSED_TEMPORARILY;
            bson_t* doc = bson_new();
            bson_oid_t id;
            bson_oid_init(&id, nullptr);
            append_company(doc, id, record);
            docs.emplace_back(doc);
        }
        return docs;
    }());
    open(db.manager());
    // Each fact column starts hidden, but each has its own show_column_<id> action to bring it
    // back.
    for (int c = HistoryTableModel::FirstFactColumn; c < HistoryTableModel::ColumnCount; ++c) {
        EXPECT_FALSE(viewer_->column_shown(c)) << c;
        EXPECT_TRUE(viewer_->findChild<QAction*>(QStringLiteral("show_column_") +
                                                 QLatin1String(HistoryTableModel::column_ids[c])))
            << c;
    }
    EXPECT_EQ(viewer_->model().headerData(HistoryTableModel::OpeningHours, Qt::Horizontal).toString(), "Opening Hours");
    auto* status = viewer_->findChild<QComboBox*>("history_status_filter");
    ASSERT_TRUE(status);
    // The four entries are any, not closed, permanently closed and temporarily closed, in that
    // order.
    ASSERT_EQ(status->count(), 4);
    EXPECT_EQ(status->itemText(0), "Any");
    EXPECT_EQ(viewer_->model().rowCount(), 3);

    // Changing the combo alone applies the filter; settle lets the table catch up.
    status->setCurrentIndex(2);  // permanently closed
    settle();
    ASSERT_EQ(viewer_->model().rowCount(), 1);
    EXPECT_EQ(cell(0, HistoryTableModel::Name), "Firma 1");
    EXPECT_EQ(cell(0, HistoryTableModel::Status), "Permanently closed");
    EXPECT_EQ(cell(0, HistoryTableModel::Latitude), "41.5");
    EXPECT_EQ(cell(0, HistoryTableModel::OpeningHours), "Pazartesi: 09:00–18:00; Pazar: Kapalı");
    status->setCurrentIndex(3);
    settle();
    ASSERT_EQ(viewer_->model().rowCount(), 1);
    EXPECT_EQ(cell(0, HistoryTableModel::Status), "Temporarily closed");
    // Not marked closed leaves only Firma 3, the listing stored without a status.
    status->setCurrentIndex(1);  // not marked closed
    settle();
    ASSERT_EQ(viewer_->model().rowCount(), 1);
    EXPECT_EQ(cell(0, HistoryTableModel::Name), "Firma 3");
    EXPECT_EQ(cell(0, HistoryTableModel::Status), "");
}

// The record's other fields are columns the operator shows or hides; hidden at first, the choice
// kept in the settings file and applied when the window opens again.
TEST_F(HistoryRecordViewTest, OptionalColumnsAreHiddenAtFirstAndTheChoiceIsKept) {
    HistoryDatabase db;
    db.insert("companies", [] {
        std::vector<test::BsonDoc> docs;
        docs.push_back(listing(1, {{"telefon_2", "02129998877"}, {"puan", "4,7"}, {"yorum_sayisi", "231"},
                                   {"email_kaynagi", "uretildi"}}));
        docs.push_back(listing(2, {{"email_kaynagi", "sitede_bulundu"}}));
        docs.push_back(listing(3, {{"email_kaynagi", "bilinmeyen"}}));
        docs.push_back(listing(4, {}));
        return docs;
    }());
    test::TempDir dir;
    // The settings file is written in the current folder, so the test works from a temporary one
    // and clears the saved choice before opening.
    const test::InFolder in_dir(dir.path());  // the settings file is written here
    get_settings_manager().set_history_shown_columns({});

    open(db.manager());
    // All five of these columns start hidden, while the core columns such as CreatedAt start
    // shown.
    const int optional[] = {HistoryTableModel::Phone2, HistoryTableModel::Rating, HistoryTableModel::Reviews,
                            HistoryTableModel::MapsUrl, HistoryTableModel::EmailOriginColumn};
    for (int c : optional) EXPECT_FALSE(viewer_->column_shown(c)) << c;
    EXPECT_TRUE(viewer_->column_shown(HistoryTableModel::CreatedAt));
    EXPECT_EQ(viewer_->model().headerData(HistoryTableModel::Rating, Qt::Horizontal).toString(), "Rating");
    const auto row_of = [&](const QString& name) {
        for (int r = 0; r < viewer_->model().rowCount(); ++r) {
            if (cell(r, HistoryTableModel::Name) == name) return r;
        }
        return -1;
    };
    const int first = row_of("Firma 1");
    EXPECT_EQ(cell(first, HistoryTableModel::Phone2), "02129998877");
    EXPECT_EQ(cell(first, HistoryTableModel::Rating), "4,7");
    EXPECT_EQ(cell(first, HistoryTableModel::Reviews), "231");
    EXPECT_EQ(cell(first, HistoryTableModel::MapsUrl), "https://maps.example/place/1");
    // Where the e-mail came from, in the window's language; a value it does not know as it stands.
    EXPECT_EQ(viewer_->model().headerData(HistoryTableModel::EmailOriginColumn, Qt::Horizontal).toString(), "Email Origin");
    // "uretildi" shows as "Made up" and "sitede_bulundu" as "Found on the website"; a listing
    // without the field shows "N/A".
    EXPECT_EQ(cell(row_of("Firma 1"), HistoryTableModel::EmailOriginColumn), "Made up");
    EXPECT_EQ(cell(row_of("Firma 2"), HistoryTableModel::EmailOriginColumn), "Found on the website");
    EXPECT_EQ(cell(row_of("Firma 3"), HistoryTableModel::EmailOriginColumn), "bilinmeyen");
    EXPECT_EQ(cell(row_of("Firma 4"), HistoryTableModel::EmailOriginColumn), "N/A");
    ASSERT_TRUE(viewer_->findChild<QAction*>("show_column_email_origin"));

    auto* rating = viewer_->findChild<QAction*>("show_column_rating");
    auto* maps = viewer_->findChild<QAction*>("show_column_maps_url");
    ASSERT_TRUE(rating && maps);
    // The columns button opens the same menu that holds the show_column actions.
    EXPECT_EQ(viewer_->findChild<QToolButton*>("history_columns_button")->menu(), viewer_->columns_menu);
    // Each trigger flips one checkable action and shows its column.
    rating->trigger();
    maps->trigger();
    EXPECT_TRUE(viewer_->column_shown(HistoryTableModel::Rating));
    EXPECT_TRUE(viewer_->column_shown(HistoryTableModel::MapsUrl));
    EXPECT_FALSE(viewer_->column_shown(HistoryTableModel::Phone2));
    // A column that was hidden gets a real width once shown, not a zero-width section.
    EXPECT_GT(viewer_->tree->columnWidth(HistoryTableModel::Rating), 0);

    // With the window gone, the settings file holds the shown column ids in the order they were
    // chosen.
    delete viewer_.data();
    std::ifstream file(dir.path() / "user_settings.json");
    const auto saved = nlohmann::ordered_json::parse(file);
    EXPECT_EQ(saved["history"]["shown_columns"], nlohmann::ordered_json({"rating", "maps_url"}));

    // A new window reads the saved choice: those columns are shown and their actions checked.
    open(db.manager());
    EXPECT_TRUE(viewer_->column_shown(HistoryTableModel::Rating));
    EXPECT_TRUE(viewer_->column_shown(HistoryTableModel::MapsUrl));
    EXPECT_FALSE(viewer_->column_shown(HistoryTableModel::Reviews));
    EXPECT_TRUE(viewer_->findChild<QAction*>("show_column_rating")->isChecked());
    viewer_->findChild<QAction*>("show_column_rating")->trigger();  // hidden again
    EXPECT_FALSE(viewer_->column_shown(HistoryTableModel::Rating));
    // Hiding a column updates the saved list straight away, without closing the window.
    EXPECT_EQ(get_settings_manager().get_history_shown_columns(), std::vector<std::string>{"maps_url"});

    // The settings manager is shared, so the test restores an empty choice for the tests that
    // follow.
    get_settings_manager().set_history_shown_columns({});
}

// The context menu and double-click: addresses go to the browser (http and https only), the phone
// and e-mail to the clipboard; what a listing lacks is offered disabled.
TEST_F(HistoryRecordViewTest, ListingsOpenInTheBrowserAndCopyTheirPhoneAndEmail) {
    HistoryDatabase db;
    std::vector<test::BsonDoc> docs;
    docs.push_back(listing(1, {{"web_sitesi", "javascript:alert(1)"}, {"email", "N/A"}, {"telefon_2", "0216 111 22 33"}}));
    docs.push_back(listing(2, {{"web_sitesi", "www.kebapci.example"}, {"maps_url", "file:///etc/passwd"}}));
    db.insert("companies", docs);
    UrlCatcher browser;
    open(db.manager());
    // The window's opener is the cleaned-environment launcher; the test takes its place.
    viewer_->set_url_opener([&browser](const QUrl& url) {
        browser.open(url);
        return true;
    });
    // Listing 2 is newer, so it is row 0 and listing 1 is row 1.
    ASSERT_EQ(cell(0, HistoryTableModel::Name), "Firma 2");

    const auto menu_state = [&](int row) {
        // listing_menu hands its menu to the caller, which owns it.
        std::unique_ptr<QMenu> menu(viewer_->listing_menu(row));
        std::map<std::string, bool> enabled;
        for (QAction* action : menu->actions()) enabled[action->objectName().toStdString()] = action->isEnabled();
        return enabled;
    };
    // Row 0: the file: map page is refused, the www site opens, and the phone and e-mail exist;
    // telefon_2 is empty in the stored document.
    EXPECT_EQ(menu_state(0), (std::map<std::string, bool>{{"listing_open_map_page", false},
                                                          {"listing_open_website", true},
                                                          {"listing_copy_phone", true},
                                                          {"listing_copy_phone_2", false},
                                                          {"listing_copy_email", true}}));
    // Row 1: the map page is https, the javascript: site is refused, and the "N/A" e-mail disables
    // copying.
    EXPECT_EQ(menu_state(1), (std::map<std::string, bool>{{"listing_open_map_page", true},
                                                          {"listing_open_website", false},
                                                          {"listing_copy_phone", true},
                                                          {"listing_copy_phone_2", true},
                                                          {"listing_copy_email", false}}));

    std::unique_ptr<QMenu> menu(viewer_->listing_menu(0));
    menu->findChild<QAction*>("listing_open_website")->trigger();
    menu->findChild<QAction*>("listing_copy_email")->trigger();
    // The opened address is the www site with https added, not the stored text.
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://www.kebapci.example")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "info@example2.com");
    menu.reset(viewer_->listing_menu(1));
    menu->findChild<QAction*>("listing_copy_phone_2")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "0216 111 22 33");

    // Double-click: by column, and elsewhere the map page.
    browser.opened.clear();
    const auto double_click = [&](int row, int column) {
        viewer_->on_double_click(viewer_->model().index(row, column));
    };
    // The phone column copies the phone, "03125000001" for listing 1.
    double_click(1, HistoryTableModel::Phone);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "03125000001");
    // The name column has no action of its own, so it opens the map page of listing 1.
    double_click(1, HistoryTableModel::Name);
    double_click(0, HistoryTableModel::Address);  // no usable map page: the website
    // Listing 1's javascript: website is never passed on, so nothing is added here.
    double_click(1, HistoryTableModel::Website);  // javascript: never opened
    EXPECT_EQ(browser.opened, (QList<QUrl>{QUrl("https://maps.example/place/1"), QUrl("https://www.kebapci.example")}));

    // A real double-click on the e-mail cell goes the same way.
    QGuiApplication::clipboard()->clear();
    // The cell's rectangle in viewport coordinates gives a point for real mouse events.
    const QRect box = viewer_->tree->visualRect(viewer_->model().index(0, HistoryTableModel::Email));
    QTest::mouseClick(viewer_->tree->viewport(), Qt::LeftButton, {}, box.center());  // the view wants its press
    QTest::mouseDClick(viewer_->tree->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "info@example2.com");
}

// The chart's bars as label and value, in the order the chart holds them.
std::vector<std::pair<std::string, qint64>> bars_of(const BarChart* chart) {
    std::vector<std::pair<std::string, qint64>> out;
    for (const auto& bar : chart->bars()) out.emplace_back(bar.label.toStdString(), bar.value);
    return out;
}

// The summary counts the rows the filters keep and follows them as the table does.
TEST_F(HistoryRecordViewTest, TheSummaryChartsTheFilteredRowsAndFollowsTheFilters) {
    HistoryDatabase db;
    std::vector<test::BsonDoc> docs;
    const auto add = [&](const std::string& il, const std::string& ilce, const std::string& sector,
                         const std::string& email, const std::string& origin = "") {
        // Listings are numbered from 1 in the order added, so the seventh is "Firma 7", the İzmir
        // one.
        const int i = int(docs.size()) + 1;
        std::vector<std::pair<const char*, std::string>> fields{
            {"il", il}, {"ilce", ilce}, {"faaliyet_alani", sector}, {"email", email}};
        // Without an origin the key is left out entirely, so it behaves like a listing stored
        // before the origin was kept.
        if (!origin.empty()) fields.emplace_back("email_kaynagi", origin);
        docs.push_back(listing(i, fields));
    };
    add("Ankara", "Çankaya", "Restoran", "a@x.com", "sitede_bulundu");
    add("Ankara", "Çankaya", "Kafe", "");
    add("Ankara", "Merkez", "Restoran", "N/A");
    add("Ankara", "Keçiören", "Restoran", "b@x.com", "uretildi");
    add("Bolu", "Merkez", "Restoran", "c@x.com");  // stored before the origin was kept
    add("Bolu", "Merkez", "Kafe", "");
    add("İzmir", "Konak", "", "");
    db.insert("companies", docs);
    open(db.manager());

    // The summary tab must be current for its charts to be filled from the filtered rows.
    viewer_->tabs->setCurrentWidget(viewer_->summary_view);
    HistorySummaryView* view = viewer_->findChild<HistorySummaryView*>("history_summary");
    ASSERT_TRUE(view);
    auto* places = view->findChild<BarChart*>("summary_places_chart");
    auto* sectors = view->findChild<BarChart*>("summary_sectors_chart");
    auto* email = view->findChild<BarChart*>("summary_email_chart");
    auto* email_label = view->findChild<QLabel*>("summary_email_label");
    auto* place_combo = view->findChild<QComboBox*>("summary_place_combo");
    ASSERT_TRUE(places && sectors && email && email_label && place_combo);
    using Bars = std::vector<std::pair<std::string, qint64>>;
    EXPECT_EQ(bars_of(places), (Bars{{"Ankara", 4}, {"Bolu", 2}, {"İzmir", 1}}));
    // An empty sector shows as "(not given)".
    EXPECT_EQ(bars_of(sectors), (Bars{{"Restoran", 4}, {"Kafe", 2}, {"(not given)", 1}}));
    // Made-up addresses are counted apart from those found, and neither from those of no known origin.
    EXPECT_EQ(bars_of(email), (Bars{{"Found on the website", 1}, {"Made up", 1}, {"Origin not recorded", 1},
                                    {"Without e-mail", 4}}));
    // 1 found among 7 listings is 14.285…%, shown as 14.3%.
    EXPECT_EQ(email_label->text(),
              "1 of 7 listings have an e-mail found on their website (14.3%), 1 a made-up one, 1 one of unrecorded origin");

    // Districts are told apart by their province.
    place_combo->setCurrentIndex(1);
    EXPECT_EQ(bars_of(places), (Bars{{"Merkez (Bolu)", 2}, {"Çankaya (Ankara)", 2}, {"Keçiören (Ankara)", 1},
                                     {"Konak (İzmir)", 1}, {"Merkez (Ankara)", 1}}));

    // A province filter and the e-mail switch: the figures follow at once.
    const int ankara = viewer_->province_combo->findText("Ankara");
    viewer_->province_combo->setCurrentIndex(ankara);
    // setCurrentIndex does not send activated, so it is emitted here as a user's choice would send
    // it.
    emit viewer_->province_combo->activated(ankara);
    EXPECT_EQ(bars_of(places), (Bars{{"Çankaya (Ankara)", 2}, {"Keçiören (Ankara)", 1}, {"Merkez (Ankara)", 1}}));
    // The four Ankara listings have no address of unrecorded origin, so that clause is left out of
    // the line.
    EXPECT_EQ(email_label->text(), "1 of 4 listings have an e-mail found on their website (25.0%), 1 a made-up one");
    viewer_->email_only_check->click();
    EXPECT_EQ(bars_of(sectors), (Bars{{"Restoran", 2}}));
    // The "Without e-mail" bar stays, at 0, after the e-mail switch removes those rows.
    EXPECT_EQ(bars_of(email), (Bars{{"Found on the website", 1}, {"Made up", 1}, {"Without e-mail", 0}}));

    // Filtering on the table tab leaves the summary to catch up when it is shown again.
    viewer_->tabs->setCurrentIndex(0);
    // Clearing resets the filters, and the typed search narrows the table to the seventh listing
    // while the summary is not shown.
    viewer_->clear_button->click();
    QTest::keyClicks(viewer_->search_entry, "Firma 7");
    viewer_->tabs->setCurrentWidget(view);
    EXPECT_EQ(bars_of(places), (Bars{{"Konak (İzmir)", 1}}));
    // No unrecorded origin is left, so that clause is dropped, and 0 of 1 is printed as 0.0%.
    EXPECT_EQ(email_label->text(), "0 of 1 listings have an e-mail found on their website (0.0%), 0 a made-up one");

    // The chart draws its bars: the sector chart's colour is on the picture.
    QImage picture = sectors->grab().toImage();
    bool coloured = false;
    for (int y = 0; y < picture.height() && !coloured; ++y) {
        // The bars must be painted, so an exact pixel of the sector colour has to appear in the
        // grabbed picture.
        for (int x = 0; x < picture.width() && !coloured; ++x) coloured = picture.pixelColor(x, y) == QColor(0xE6, 0x7E, 0x22);
    }
    EXPECT_TRUE(coloured);

    // The e-mail bars read apart, and their labels are whole wherever there is room for them.
    ASSERT_EQ(email->bars().size(), 3u);
    std::set<QRgb> colours;
    for (const auto& bar : email->bars()) colours.insert(email->color_of(bar).rgb());
    // Each of the three e-mail bars gets its own colour.
    EXPECT_EQ(colours.size(), 3u);
    for (const int width : {360, 260}) {
        email->resize(width, email->height());
        for (const auto& bar : email->bars()) {
            // At both widths, the space kept for labels is wide enough for each whole label.
            EXPECT_GE(email->label_width(), email->fontMetrics().horizontalAdvance(bar.label))
                << width << ": " << bar.label.toStdString();
        }
    }
}

// A Refresh whose read fails keeps what the table showed and says why; a connection that cannot
// be made at all shows the empty table. The server is one of this test's own, stopped for real.
TEST_F(HistoryRecordViewTest, ARefreshThatFailsKeepsTheRowsAndShowsTheError) {
    test::OwnServer server;
    ASSERT_TRUE(server.start());
    ConnectionSettings settings = server.settings();
    // A short server-selection timeout keeps the failing refresh from waiting long.
    settings.server_selection_timeout = std::chrono::milliseconds(1500);
    MongoDBManager store(settings);
    ASSERT_TRUE(store.connect_quarrix());
    for (int i = 1; i <= 3; ++i) {
        BusinessRecord record;
        record.isim = "Firma " + std::to_string(i);
        record.telefon = "0312500000" + std::to_string(i);
        ASSERT_TRUE(store.save_company(record, "u1").success());
    }
    open(store);
    ASSERT_EQ(viewer_->model().rowCount(), 3);
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 3");
    // After a search, the count line differs from the plain total, so keeping it shows the failed
    // refresh left the text alone.
    QTest::keyClicks(viewer_->search_entry, "Firma");
    const QString shown = viewer_->count_label->text();

    ASSERT_TRUE(server.stop());
    // The failing read prints to standard output; capturing keeps that out of the test log.
    testing::internal::CaptureStdout();
    viewer_->refresh_button->click();
    settle();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::Error);
    EXPECT_EQ(dialogs_->shown[0].title, "Error");
    EXPECT_TRUE(dialogs_->shown[0].text.startsWith("Error loading data: ")) << dialogs_->shown[0].text.toStdString();
    // The message gives the read's own reason, not the text used when no connection could be made
    // at all.
    EXPECT_NE(dialogs_->shown[0].text, "Error loading data: Database connection failed");
    EXPECT_EQ(viewer_->model().rowCount(), 3);
    EXPECT_EQ(viewer_->model().all_data().size(), 3u);
    EXPECT_EQ(viewer_->count_label->text(), shown);
    // The export button stays enabled because the earlier rows are still there to export.
    EXPECT_TRUE(viewer_->export_filtered_button->isEnabled());

    // Back again: the Refresh reads what is there.
    ASSERT_TRUE(server.start());
    dialogs_->clear();
    viewer_->refresh_button->click();
    settle();
    EXPECT_TRUE(dialogs_->shown.empty());
    // With the server back, the refresh loads without a dialog and the count line is the plain
    // total again.
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 3");
    delete viewer_.data();

    // A store that never connects: the empty table, after rows were shown.
    ConnectionSettings down = settings;
    // A free port with nothing listening makes every connection attempt fail; the short timeout
    // keeps that quick.
    down.port = std::to_string(test::free_port());
    down.server_selection_timeout = std::chrono::milliseconds(300);
    MongoDBManager unreachable(down);
    testing::internal::CaptureStdout();
    // The window is not shown; its first load fails while standard output is captured.
    viewer_ = new DataHistoryViewer(nullptr, borrowed(unreachable), "u1", "t", ColorRecord{});
    settle();
    // A row is put into the model by hand, so the check below shows that the failed refresh clears
    // it.
    viewer_->model().set_documents({test::stored_document(1, "u1", "Eski", "0312")});
    dialogs_->clear();
    viewer_->refresh_button->click();
    settle();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].text, "Error loading data: Database connection failed");
    // When the connection cannot be made, the table and the count line go to empty rather than
    // keeping the earlier row.
    EXPECT_EQ(viewer_->model().rowCount(), 0);
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 0");
}

// While the documents arrive, the count line is the translated total with the translated word.
TEST_F(HistoryRecordViewTest, TheCountLineWhileLoadingIsInTheChosenLanguage) {
    HistoryDatabase db;
    // 400 documents take several batches, so the count line shows an interim total while loading.
    db.insert_numbered("u1", 1, 400);
    const struct {
        const char* code;
        const char* first_part;
        const char* done;
    } cases[] = {
        {"en", "Total Records: 100 | Loading…", "Total Records: 400"},
        {"tr", "Toplam Kayıt: 100 | Yükleniyor…", "Toplam Kayıt: 400"},
        {"de", "Datensätze gesamt: 100 | Wird geladen…", "Datensätze gesamt: 400"},
        {"ru", "Всего записей: 100 | Загрузка…", "Всего записей: 400"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(get_language_manager().load_translations(c.code));
        viewer_ = new DataHistoryViewer(nullptr, borrowed(db.manager()), "u1", "term-1", ColorRecord{});
        viewer_->show();
        // The label's text before any signal is recorded too, so the first state counts as well.
        QStringList seen{viewer_->count_label->text()};
        // Connected before settle, the handler sees every count text the model sends during the
        // load.
        QObject::connect(&viewer_->model(), &HistoryTableModel::count_text_changed,
                         [&](const QString& text) { seen << text; });
        settle();
        EXPECT_TRUE(seen.contains(c.first_part)) << c.code << ": " << seen.join(" / ").toStdString();
        // No line may start with the lowercase "loading", which would mean an untranslated word
        // reached the label.
        for (const QString& text : seen) EXPECT_FALSE(text.startsWith("loading")) << c.code;
        EXPECT_EQ(viewer_->count_label->text(), c.done) << c.code;
        // Each window is deleted before the next language; its connection ends with its model.
        delete viewer_.data();
    }
}

}  // namespace
}  // namespace qx

#include "history_record_view_test.moc"
