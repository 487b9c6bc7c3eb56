// The history window against the real FerretDB fixture, on the offscreen platform: loading the
// operator's documents only, paging as the table scrolls, search and filters through the controls,
// heading clicks, Ctrl+A, deletion with its three reports, and both exports read back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "common/widgets/dialogs.h"
#include "history/widgets/data_history_viewer.h"
#include "history_db.h"
#include "i18n/language_manager.h"
#include "xlsx_reader.h"

namespace qx {
namespace {

using test::HistoryDatabase;
using test::read_xlsx;
using test::XlsxCell;

// Polls pred, pumping the event loop between checks so signals posted by workers are delivered;
// returns true as soon as pred holds (at once if it already holds) and false once more than
// timeout_ms has passed.
template <class Pred>
bool wait_until(Pred pred, int timeout_ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// The window shares the store with the main window; here the test owns it.
std::shared_ptr<Store> borrowed(Store& store) { return std::shared_ptr<Store>(std::shared_ptr<Store>{}, &store); }

// Each test gets its own database fixture, scripted dialogs and temporary directory. viewer_ is a
// QPointer, so it becomes null when the window deletes itself on close, and TearDown's delete of
// data() is then a delete of nullptr.
class DataHistoryViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare English texts, so the translations are reset whatever an earlier test
        // loaded.
        get_language_manager().load_translations("en");  // the English texts, whatever was chosen before
        dialogs_ = std::make_shared<ScriptedDialogs>();
        // From here on the viewer's message boxes and file dialogs go to ScriptedDialogs, which
        // records each in shown and answers with the preset path or yes/no.
        set_dialogs(dialogs_);
    }
    void TearDown() override {
        delete viewer_.data();
        // Later code gets the real dialogs again.
        set_dialogs(nullptr);
    }

    // Showing the window and waiting for it to be exposed gives the table real geometry, which the
    // scroll and header-click tests need; settle then waits for the first load.
    DataHistoryViewer* open(const std::string& user_id = "u1", bool show = true) {
        viewer_ = new DataHistoryViewer(nullptr, borrowed(db_.manager()), user_id, "term-1", ColorRecord{});
        if (show) {
            viewer_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer_));
        }
        settle();
        return viewer_;
    }

    // Waits until the read or deletion under way (and the reload after it) has ended.
    void settle() {
        // Loads from the database can take a while, hence 15 s.
        EXPECT_TRUE(wait_until([&] { return !viewer_->busy(); }, 15000));
        // Delivers whatever was posted as the work ended.
        QCoreApplication::processEvents();
    }

    // Reads column 0 of the rows the model currently shows, which can be fewer than all_data
    // holds.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int r = 0; r < viewer_->model().rowCount(); ++r) {
            out.push_back(viewer_->model().index(r, 0).data().toString().toStdString());
        }
        return out;
    }

    // Moving the scroll bar to its maximum is what asks the model for the next batch.
    void scroll_to_bottom() {
        QScrollBar* bar = viewer_->tree->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    // The file is written on a worker; its end shows the box that follows the save dialog.
    void wait_for_export() {
        // The two dialogs are the save dialog and the box shown after writing; 60 s allows for
        // large exports.
        EXPECT_TRUE(wait_until([&] { return dialogs_->shown.size() >= 2; }, 60000)) << "the export did not end";
    }

    // Clearing first keeps the selection to exactly the given rows.
    void select_rows(std::initializer_list<int> rows) {
        viewer_->tree->clearSelection();
        for (int row : rows) {
            viewer_->tree->selectionModel()->select(viewer_->model().index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    HistoryDatabase db_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    QPointer<DataHistoryViewer> viewer_;
    // Export target; several tests require it to stay empty.
    test::TempDir dir_;
};

TEST_F(DataHistoryViewerTest, ShowsTheOperatorsDocumentsNewestFirstInBatchesAsTheTableScrolls) {
    // Documents numbered 1 to 250, later numbers being newer, so newest first puts "Firma 250" on
    // top.
    db_.insert_numbered("u1", 1, 250);
    // These u2 documents must not appear: the loop below checks every loaded document is u1's.
    db_.insert_numbered("u2", 1001, 5, "Other");  // another operator in the same collection
    open();

    auto& model = viewer_->model();
    EXPECT_EQ(model.all_data().size(), 250u);
    // All 250 are read, but the model shows the first batch of 100, "Firma 250" down to "Firma
    // 151".
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 250");
    EXPECT_EQ(viewer_->windowTitle(), "Data History");
    EXPECT_EQ(names().front(), "Firma 250");
    EXPECT_EQ(names().back(), "Firma 151");
    for (const auto& doc : model.all_data()) ASSERT_EQ(doc.text_of(field_key("user_id")), "u1");
    // Created times go up one minute per number from 12:00, so number 250 is 12:00 plus 250
    // minutes, 16:10.
    EXPECT_EQ(model.index(0, HistoryTableModel::CreatedAt).data().toString(), "2024-05-01 16:10:00");
    EXPECT_EQ(model.index(0, HistoryTableModel::Phone).data().toString(), "03125000250");
    // Newest first, and the arrow says so.
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
    // Section 8 is Created At; in this model ▲ marks descending order, as the heading-click test
    // also shows.
    EXPECT_EQ(model.headerData(8, Qt::Horizontal).toString(), "Created At ▲");

    scroll_to_bottom();
    // Each scroll to the bottom adds a batch of 100; the label then reports the 50 still unshown.
    ASSERT_TRUE(wait_until([&] { return model.rowCount() == 200; }));
    EXPECT_EQ(viewer_->count_label->text(), "Total: 250 | Showing: 200/250 | +50 more (scroll down)");
    scroll_to_bottom();
    // The second scroll brings the last 50 and the "more" part of the label disappears.
    ASSERT_TRUE(wait_until([&] { return model.rowCount() == 250; }));
    EXPECT_EQ(viewer_->count_label->text(), "Total: 250 | Showing: 250");
    EXPECT_EQ(names().back(), "Firma 1");

    // A filter pass that keeps them all starts again from the first batch.
    viewer_->email_only_check->click();
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(viewer_->count_label->text(), "Total: 250 | Showing: 100/250 | +150 more (scroll down)");
}

// The window shows the first page while the rest is still being read, says so, and a search typed
// before anything arrived applies to every part and again at the end.
TEST_F(DataHistoryViewerTest, TheFirstPageShowsWhileTheRestStreamsInAndTheSearchActsOnEveryPart) {
    db_.insert_numbered("u1", 1, 3000);
    // Built without open(), so the signal can be hooked and the search typed before any part
    // arrives.
    viewer_ = new DataHistoryViewer(nullptr, borrowed(db_.manager()), "u1", "term-1", ColorRecord{});
    // One snapshot per count text change: the label text, the rows shown and whether every shown
    // name starts with "Firma 1".
    struct Seen {
        QString text;
        int rows;
        bool all_match;
    };
    std::vector<Seen> seen;
    QObject::connect(&viewer_->model(), &HistoryTableModel::count_text_changed, [&](const QString& text) {
        bool all_match = true;
        for (const std::string& name : names()) all_match = all_match && name.find("Firma 1") == 0;
        seen.push_back({text, viewer_->model().rowCount(), all_match});
    });
    // Typed while the read has just started, as the next check confirms.
    viewer_->search_entry->setText("Firma 1");
    EXPECT_TRUE(viewer_->busy());
    viewer_->show();
    settle();

    // At least one snapshot must show rows while the label still ends in " | Loading…", i.e. the
    // first page appeared before the read ended.
    const auto loading = std::find_if(seen.begin(), seen.end(),
                                      [](const Seen& s) { return s.text.endsWith(" | Loading…") && s.rows > 0; });
    ASSERT_NE(loading, seen.end());
    for (const Seen& s : seen) EXPECT_TRUE(s.all_match) << s.text.toStdString();
    // 1, 10-19, 100-199, 1000-1999.
    EXPECT_EQ(viewer_->model().all_data().size(), 3000u);
    // 1 + 10 + 100 + 1000 = 1111 documents match the search.
    EXPECT_EQ(viewer_->model().filtered_data().size(), 1111u);
    // The newest match is number 1999, since 2000 to 3000 do not start with "Firma 1".
    EXPECT_EQ(names().front(), "Firma 1999");
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 3000");
    EXPECT_TRUE(viewer_->export_filtered_button->isEnabled());
}

// Closing the window while its documents are still being read ends the read with it.
TEST_F(DataHistoryViewerTest, ClosingWhileLoadingEndsTheRead) {
    // Three windows are opened and deleted mid-read; a fourth then loads all 3000 documents, so
    // the abandoned reads did not stop the store from serving the next window.
    db_.insert_numbered("u1", 1, 3000);
    for (int i = 0; i < 3; ++i) {
        viewer_ = new DataHistoryViewer(nullptr, borrowed(db_.manager()), "u1", "term-1", ColorRecord{});
        // Lets the read start before the window is deleted.
        QCoreApplication::processEvents();
        EXPECT_TRUE(viewer_->busy());
        delete viewer_.data();
    }
    QCoreApplication::processEvents();
    open();
    EXPECT_EQ(viewer_->model().all_data().size(), 3000u);
}

TEST_F(DataHistoryViewerTest, CtrlASelectsTheRowsShownAndTheExportsWriteSelectedOrAllFiltered) {
    db_.insert_numbered("u1", 1, 250);
    open();
    ASSERT_EQ(viewer_->model().rowCount(), 100);
    viewer_->tree->setFocus();
    QTest::keyClick(viewer_->tree, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A selects the 100 rows shown, not the 250 loaded.
    EXPECT_EQ(viewer_->tree->selectionModel()->selectedRows().size(), 100);
    viewer_->tree->clearSelection();
    QTest::keyClick(viewer_->tree, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);  // upper-case A
    EXPECT_EQ(viewer_->tree->selectionModel()->selectedRows().size(), 100);

    const QString selected_path = QString::fromStdString((dir_ / "selected.xlsx").string());
    dialogs_->answer_path(selected_path);
    viewer_->export_selected_button->click();
    wait_for_export();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::SaveFile);
    // The suggested name carries eight date digits and six time digits.
    EXPECT_TRUE(QRegularExpression("^quarrix_history_selected_\\d{8}_\\d{6}\\.xlsx$").match(dialogs_->shown[0].text).hasMatch())
        << dialogs_->shown[0].text.toStdString();
    EXPECT_EQ(dialogs_->shown[0].filter, "Excel files (*.xlsx);;All files (*.*)");
    EXPECT_EQ(dialogs_->shown[1].kind, DialogKind::Information);
    EXPECT_EQ(dialogs_->shown[1].title, "Success");
    EXPECT_EQ(dialogs_->shown[1].text, "100 record(s) exported to:\n" + selected_path);
    const auto selected = read_xlsx(selected_path.toStdString());
    // One header row plus the 100 selected documents.
    ASSERT_EQ(selected.rows.size(), 101u);
    // Rows count from the header as 0 and columns from 0, so column 2 is Company Name.
    EXPECT_EQ(selected.cell(1, 2).text, "Firma 250");
    EXPECT_EQ(selected.cell(100, 2).text, "Firma 151");

    dialogs_->clear();
    const QString all_path = QString::fromStdString((dir_ / "all").string());  // no suffix: ".xlsx" added
    dialogs_->answer_path(all_path);
    viewer_->export_filtered_button->click();
    wait_for_export();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_TRUE(QRegularExpression("^quarrix_history_all_\\d{8}_\\d{6}\\.xlsx$").match(dialogs_->shown[0].text).hasMatch());
    EXPECT_EQ(dialogs_->shown[1].text, "250 record(s) exported to:\n" + all_path + ".xlsx");
    // The filtered export writes all 250 documents, not just the 100 rows shown: 251 rows with the
    // header.
    const auto all = read_xlsx((dir_ / "all.xlsx"));
    ASSERT_EQ(all.rows.size(), 251u);
    EXPECT_EQ(all.cell(250, 2).text, "Firma 1");
    // The phone keeps its leading zero in the sheet.
    EXPECT_EQ(all.cell(250, all.column_of("Phone")).text, "03125000001");
}

TEST_F(DataHistoryViewerTest, ExportReadBackHasHeadersOrderLeadingZerosALateColumnAndDateTexts) {
    std::vector<test::BsonDoc> docs;
    docs.push_back(test::stored_bson(1, "u1", "Üçüncü Lokanta", "05321112233"));
    // Only the oldest document has this extra field; it becomes a column after the fixed ones,
    // empty for the others.
    bson_append_utf8(docs.back().get(), "ulke", -1, "Türkiye", -1);  // the oldest: shown third
    docs.push_back(test::stored_bson(2, "u1", "İkinci Kafe", "02124445566"));
    docs.push_back(test::stored_bson(3, "u1", "Birinci Büfe", "00905550001122"));
    db_.insert("companies", docs);
    open();
    // Newest first: numbers 3, 2, 1.
    ASSERT_EQ(names(), (std::vector<std::string>{"Birinci Büfe", "İkinci Kafe", "Üçüncü Lokanta"}));

    const QString path = QString::fromStdString((dir_ / "three.xlsx").string());
    dialogs_->answer_path(path);
    viewer_->export_to_excel();
    wait_for_export();
    const auto sheet = read_xlsx(path.toStdString());
    EXPECT_EQ(sheet.name, "Sheet1");
    // Fixed headers in this order, then the extra field as column 16.
    EXPECT_EQ(sheet.row_texts(0),
              (std::vector<std::string>{"Province", "District", "Company Name", "Sector", "Phone", "Phone 2", "Website",
                                        "Email", "Address", "Rating", "Review Count", "Google Maps URL", "Created At",
                                        "Updated At", "User ID", "Terminal ID", "ulke"}));
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.cell(1, 2).text, "Birinci Büfe");
    // Phones are written as text, so the leading zeros of "00905550001122" survive.
    EXPECT_EQ(sheet.cell(1, 4).type, XlsxCell::Type::Text);
    EXPECT_EQ(sheet.cell(1, 4).text, "00905550001122");
    EXPECT_EQ(sheet.cell(3, 4).text, "05321112233");
    // Column 12 is Created At, written as text rather than a spreadsheet date; number 3 is 12:03
    // and number 1 is 12:01.
    EXPECT_EQ(sheet.cell(1, 12).type, XlsxCell::Type::Text);
    EXPECT_EQ(sheet.cell(1, 12).text, "2024-05-01 12:03:00");
    EXPECT_EQ(sheet.cell(3, 13).text, "2024-05-01 12:01:00");
    EXPECT_EQ(sheet.cell(1, 14).text, "u1");
    // Documents without the extra field leave its cell empty.
    EXPECT_EQ(sheet.cell(1, 16).type, XlsxCell::Type::Empty);
    EXPECT_EQ(sheet.cell(3, 16).text, "Türkiye");
}

TEST_F(DataHistoryViewerTest, ExportWarnsWithNothingAndACancelledDialogWritesAndShowsNothing) {
    db_.insert_numbered("u1", 1, 3);
    open();
    // With nothing selected the warning comes alone, before any save dialog.
    viewer_->export_selected();  // nothing selected
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_->shown[0].title, "Warning");
    EXPECT_EQ(dialogs_->shown[0].text, "No data to export!");

    dialogs_->clear();
    // An empty answer is the cancelled save dialog.
    dialogs_->answer_path(std::nullopt);
    viewer_->export_to_excel();
    // The save dialog only appears once the worker has built the table, so the test waits for it.
    ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); }, 60000));  // the table is built on a worker
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::SaveFile);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

    dialogs_->clear();
    // No row matches, so the filtered export has nothing to write.
    QTest::keyClicks(viewer_->search_entry, "nothing like this");
    EXPECT_EQ(viewer_->count_label->text(), "Total: 3 | Showing: 0");
    viewer_->export_to_excel();
    // This warning comes straight away, without the worker, so no wait is needed.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].text, "No data to export!");
}

// Closing the window while its worker writes: the window goes at once, the worker is stopped and
// joined, and no temporary file is left (had it just finished, the file is whole).
TEST_F(DataHistoryViewerTest, ClosingWhileTheExportIsWrittenStopsAndJoinsTheWorker) {
    // 3000 documents make the write last long enough to close the window during it.
    db_.insert_numbered("u1", 1, 3000);
    open();
    const auto path = dir_ / "closing.xlsx";
    dialogs_->answer_path(QString::fromStdString(path.string()));
    viewer_->export_to_excel();
    // Once the save dialog has been answered, the worker is writing.
    ASSERT_TRUE(wait_until([&] { return dialogs_->count(DialogKind::SaveFile) == 1; }, 60000));  // writing now
    viewer_->close();  // the window deletes itself when closed
    ASSERT_TRUE(wait_until([&] { return viewer_.isNull(); }));
    QCoreApplication::processEvents();  // whatever the worker posted goes nowhere
    EXPECT_EQ(dialogs_->count(DialogKind::Error), 0u);
    // The directory must either be empty or hold only the target, and then it must be whole: 3000
    // documents plus the header.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path(), path) << "left behind: " << entry.path();
        EXPECT_EQ(read_xlsx(path).rows.size(), 3001u);
    }
}

// More fields than a sheet has columns: the table cannot be built, which is said before any file
// is asked for.
TEST_F(DataHistoryViewerTest, ExportOfATableThatCannotBeBuiltAsksForNoFile) {
    bson_t* wide = bson_new();
    BSON_APPEND_UTF8(wide, "user_id", "u1");
    BSON_APPEND_UTF8(wide, "isim", "Genis Firma");
    // 16384 extra fields plus user_id and isim make 16386 columns, more than the 16384 columns an
    // xlsx sheet allows.
    for (int i = 0; i < 16384; ++i) BSON_APPEND_UTF8(wide, ("alan_" + std::to_string(i)).c_str(), "x");
    std::vector<test::BsonDoc> docs;
    docs.emplace_back(wide);
    db_.insert("companies", docs);
    open();
    ASSERT_EQ(viewer_->model().all_data().size(), 1u);

    dialogs_->answer_path(QString::fromStdString((dir_ / "wide.xlsx").string()));
    viewer_->export_to_excel();
    // The error is the only dialog: it comes before the save dialog would have been shown.
    ASSERT_TRUE(wait_until([&] { return !dialogs_->shown.empty(); }, 60000));  // the table is built on a worker
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::Error);
    EXPECT_EQ(dialogs_->shown[0].text, "Export failed: Too many columns for one worksheet: 16386");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(DataHistoryViewerTest, SearchAndFiltersThroughTheControls) {
    std::vector<test::BsonDoc> docs;
    // Builds a numbered document with the given name, email and province.
    const auto add = [&](int i, const std::string& name, const std::string& email, const std::string& il) {
        docs.push_back(test::stored_bson(i, "u1", name, "0555000000" + std::to_string(i)));
        bson_t* b = docs.back().get();
        // Rebuild email and il: the fixture gives every document an address and "Ankara".
        bson_t* copy = bson_new();
        // Copying without the two keys and appending them again avoids a second key of the same
        // name in the document.
        bson_copy_to_excluding_noinit(b, copy, "email", "il", nullptr);
        bson_append_utf8(copy, "email", -1, email.c_str(), -1);
        bson_append_utf8(copy, "il", -1, il.c_str(), -1);
        docs.back() = test::BsonDoc(copy);
    };
    add(1, "Ankara Büfe", "", "Ankara");
    add(2, "İstanbul Kebap", "   ", "İstanbul");
    add(3, "Deniz Balık", "N/A", "İzmir");
    add(4, "Kebapçı Ali", "ali@example.com", "Ankara");
    db_.insert("companies", docs);
    open();
    EXPECT_EQ(names().size(), 4u);

    QTest::keyClicks(viewer_->search_entry, "ANK");
    // Search ignores case, and "Kebapçı Ali" is not matched although its province is Ankara, so
    // the province field is not searched.
    EXPECT_EQ(names(), (std::vector<std::string>{"Ankara Büfe"}));
    EXPECT_EQ(viewer_->count_label->text(), "Total: 4 | Showing: 1");
    viewer_->search_entry->clear();
    // The lower-case search matches a name that begins with the dotted capital İ.
    QTest::keyClicks(viewer_->search_entry, "istanbul");
    EXPECT_EQ(names(), (std::vector<std::string>{"İstanbul Kebap"}));
    viewer_->search_entry->clear();
    QTest::keyClicks(viewer_->search_entry, "kebap");
    // Both matches, newest first.
    EXPECT_EQ(names(), (std::vector<std::string>{"Kebapçı Ali", "İstanbul Kebap"}));

    viewer_->clear_button->click();
    EXPECT_TRUE(viewer_->search_entry->text().isEmpty());
    EXPECT_EQ(names().size(), 4u);

    viewer_->email_only_check->click();
    EXPECT_EQ(names(), (std::vector<std::string>{"Kebapçı Ali"}));  // empty, blank and "N/A" dropped
    viewer_->email_only_check->click();

    // Drop-down lists: the all-entry, then the values in code-point order.
    QStringList provinces;
    for (int i = 0; i < viewer_->province_combo->count(); ++i) provinces << viewer_->province_combo->itemText(i);
    // By code point İ (U+0130) sorts after every ASCII letter, so Ankara comes first.
    EXPECT_EQ(provinces, QStringList({"All", "Ankara", "İstanbul", "İzmir"}));
    EXPECT_EQ(viewer_->country_combo->count(), 2);
    EXPECT_EQ(viewer_->country_combo->itemText(1), "Turkey");
    viewer_->province_combo->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
    // emits it to trigger the filter.
    emit viewer_->province_combo->activated(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Kebapçı Ali", "Ankara Büfe"}));

    // Refresh re-applies the controls.
    viewer_->refresh_button->click();
    settle();
    EXPECT_EQ(viewer_->province_combo->currentText(), "Ankara");
    EXPECT_EQ(names(), (std::vector<std::string>{"Kebapçı Ali", "Ankara Büfe"}));
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 4");

    viewer_->clear_button->click();
    EXPECT_EQ(viewer_->province_combo->currentText(), "All");
    EXPECT_EQ(names().size(), 4u);
}

TEST_F(DataHistoryViewerTest, HeadingClicksSortAscendingThenDescendingWithTheArrows) {
    std::vector<test::BsonDoc> docs;
    docs.push_back(test::stored_bson(1, "u1", "beta", "0212"));
    docs.push_back(test::stored_bson(2, "u1", "Alfa", "0312"));
    docs.push_back(test::stored_bson(3, "u1", "alfa", "0111"));
    db_.insert("companies", docs);
    open();
    QHeaderView* header = viewer_->tree->horizontalHeader();
    // Clicks 10 pixels inside the section's left edge, halfway down the header.
    const auto click = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    };
    click(HistoryTableModel::Name);
    // The orders here agree with plain code-point comparison: "A" (65) before "a" (97) before "b".
    EXPECT_EQ(names(), (std::vector<std::string>{"Alfa", "alfa", "beta"}));
    EXPECT_EQ(viewer_->model().headerData(0, Qt::Horizontal).toString(), "Name ▼");
    click(HistoryTableModel::Name);
    EXPECT_EQ(names(), (std::vector<std::string>{"beta", "alfa", "Alfa"}));
    EXPECT_EQ(viewer_->model().headerData(0, Qt::Horizontal).toString(), "Name ▲");
    click(HistoryTableModel::Phone);
    // Phones 0111, 0212 and 0312 give alfa, beta, Alfa.
    EXPECT_EQ(names(), (std::vector<std::string>{"alfa", "beta", "Alfa"}));
    EXPECT_EQ(viewer_->model().headerData(1, Qt::Horizontal).toString(), "Phone ▼");
    // Sorting by another column takes the arrow off the previous one.
    EXPECT_EQ(viewer_->model().headerData(0, Qt::Horizontal).toString(), "Name");
}

TEST_F(DataHistoryViewerTest, DeletionReportsPartFailureWithBothLinesAndReloads) {
    db_.insert_numbered("u1", 1, 250);
    open();
    select_rows({0, 1, 2});
    // Selected documents in row order; row 1 is number 249.
    const auto chosen = viewer_->selected_documents();
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[1]->text_of(field_key("isim")), "Firma 249");

    // Another installation removes the middle one meanwhile, over its own connection.
    {
        // A second manager on the same database deletes the middle document behind the viewer's
        // back.
        MongoDBManager other(test::history_settings(db_.server(), db_.name()));
        auto handle = other.quarrix_database();
        ASSERT_TRUE(handle);
        const auto deleted = handle->collection("companies").delete_one({{"isim", "Firma 249"}});
        ASSERT_EQ(deleted.value_or(0), 1);
    }
    dialogs_->answer(true);
    viewer_->delete_button->click();
    settle();
    // The confirmation and then the partial-failure warning.
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::WarningYesNo);
    EXPECT_EQ(dialogs_->shown[0].title, "Confirm Deletion");
    EXPECT_EQ(dialogs_->shown[0].text,
              "Are you sure you want to delete 3 selected record(s)?\n\nThis action cannot be undone!");
    EXPECT_EQ(dialogs_->shown[1].kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_->shown[1].title, "Warning");
    EXPECT_EQ(dialogs_->shown[1].text, "2 record(s) deleted successfully.\n1 record(s) could not be deleted.");
    // Reloaded: the table shows what the database now holds.
    EXPECT_EQ(viewer_->model().all_data().size(), 247u);
    EXPECT_EQ(db_.count("companies", "u1"), 247);
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 247");
    // Numbers 250, 249 and 248 are gone, so 247 is now the newest.
    EXPECT_EQ(names().front(), "Firma 247");
}

// The real confirmation box: deleting destroys data, so it warns and Enter answers No.
TEST_F(DataHistoryViewerTest, DeletionConfirmationWarnsAndEnterDoesNotConfirm) {
    db_.insert_numbered("u1", 1, 3);
    open();
    select_rows({0});
    // Real QMessageBox boxes are used for this test.
    set_dialogs(nullptr);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString default_button;
    int boxes = 0;
    QTimer answerer;  // presses Enter on every box, the first one noted
    // The timer fires inside the modal box's own event loop, where activeModalWidget finds it.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (boxes++ == 0) {
            icon = box->icon();
            if (box->defaultButton()) default_button = box->defaultButton()->text();
        }
        // Return triggers the box's default button.
        QTest::keyClick(box, Qt::Key_Return);
    });
    answerer.start(50);
    viewer_->delete_selected();
    answerer.stop();
    set_dialogs(dialogs_);
    // Only the confirmation appears: answering No shows no result box and deletes nothing.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(icon, QMessageBox::Warning);
    // Mnemonic ampersands are removed before comparing the button text.
    EXPECT_EQ(default_button.remove('&'), "No");
    EXPECT_EQ(db_.count("companies", "u1"), 3);
}

TEST_F(DataHistoryViewerTest, DeletionOfNothingRemovableIsAnErrorWithoutReloadAndNoDeletesNothing) {
    db_.insert_numbered("u1", 1, 5);
    open();
    viewer_->delete_selected();
    settle();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_->shown[0].text, "Please select at least one record to delete!");

    dialogs_->clear();
    select_rows({0, 1});
    // Declining shows only the confirmation and deletes nothing.
    dialogs_->answer(false);
    viewer_->delete_selected();
    settle();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(db_.count("companies", "u1"), 5);

    // Both selected documents are gone before the deletion runs.
    {
        // Rows 0 and 1 are still selected; their documents, numbers 5 and 4, are deleted here
        // through another connection.
        MongoDBManager other(test::history_settings(db_.server(), db_.name()));
        auto handle = other.quarrix_database();
        ASSERT_TRUE(handle);
        (void)handle->collection("companies").delete_many({{"isim", {{"$in", {"Firma 5", "Firma 4"}}}}});
    }
    dialogs_->clear();
    dialogs_->answer(true);
    viewer_->delete_selected();
    settle();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].kind, DialogKind::Error);
    EXPECT_EQ(dialogs_->shown[1].title, "Error");
    // When nothing could be deleted the box is an Error.
    EXPECT_EQ(dialogs_->shown[1].text, "2 record(s) could not be deleted.");
    EXPECT_EQ(viewer_->model().all_data().size(), 5u);  // not reloaded

    // A clean deletion: the success box, then the reload.
    dialogs_->clear();
    // Row 2 is number 3, still in the database.
    select_rows({2});
    dialogs_->answer(true);
    viewer_->delete_selected();
    settle();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].kind, DialogKind::Information);
    EXPECT_EQ(dialogs_->shown[1].text, "1 record(s) deleted successfully.");
    // The database held 3 documents; deleting number 3 leaves 2, and this time the table is
    // reloaded.
    EXPECT_EQ(viewer_->model().all_data().size(), 2u);
}

TEST_F(DataHistoryViewerTest, ReadsBusinessDataWhenThatCollectionExists) {
    db_.insert_numbered("u1", 1, 2);
    db_.insert_numbered("u1", 100, 1, "Business", "business_data");
    open();
    // With business_data present only its document is listed, not the two in companies.
    EXPECT_EQ(names(), (std::vector<std::string>{"Business 100"}));
    select_rows({0});
    dialogs_->answer(true);
    viewer_->delete_selected();
    settle();
    // The deletion goes to business_data and leaves companies untouched.
    EXPECT_EQ(db_.count("business_data", "u1"), 0);
    EXPECT_EQ(db_.count("companies", "u1"), 2);
}

TEST_F(DataHistoryViewerTest, WithoutOperatorIdNothingIsListed) {
    // Even documents whose user_id is also empty are not listed when the operator id is empty; a
    // warning is printed to stdout.
    db_.insert_numbered("", 1, 3);  // documents whose user_id is empty
    testing::internal::CaptureStdout();
    open("");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[DATA HISTORY] WARNING: No user_data or user_id!"), std::string::npos);
    EXPECT_TRUE(viewer_->model().all_data().empty());
    EXPECT_EQ(viewer_->count_label->text(), "Total Records: 0");
}

TEST_F(DataHistoryViewerTest, ConnectionFailureShowsTheLoadingErrorAndAnEmptyTable) {
    auto settings = test::history_settings(db_.server(), db_.name());
    // Nothing listens on a free port, and the 300 ms selection timeout makes the failure come
    // quickly.
    settings.port = std::to_string(test::free_port());
    settings.server_selection_timeout = std::chrono::milliseconds(300);
    MongoDBManager down(settings);
    testing::internal::CaptureStdout();
    viewer_ = new DataHistoryViewer(nullptr, borrowed(down), "u1", "t", ColorRecord{});
    settle();
    // Only discards the output captured while connecting.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, DialogKind::Error);
    EXPECT_EQ(dialogs_->shown[0].title, "Error");
    EXPECT_EQ(dialogs_->shown[0].text, "Error loading data: Database connection failed");
    EXPECT_EQ(viewer_->model().rowCount(), 0);
    delete viewer_.data();
}

TEST_F(DataHistoryViewerTest, OpenDataHistoryRaisesTheExistingWindowAndMakesANewOneAfterClose) {
    db_.insert_numbered("u1", 1, 2);
    QWidget main_window;
    QPointer<QWidget> slot;
    // slot keeps the open window; the window is a top-level window even though main_window is its
    // parent.
    DataHistoryViewer* first = open_data_history(slot, &main_window, borrowed(db_.manager()), "u1", "t", ColorRecord{});
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->parentWidget(), &main_window);
    // A second call while the window exists returns the same window instead of building another.
    EXPECT_EQ(open_data_history(slot, &main_window, borrowed(db_.manager()), "u1", "t", ColorRecord{}), first);
    first->close_button->click();
    // Closing deletes the window, which empties the QPointer slot.
    ASSERT_TRUE(wait_until([&] { return slot.isNull(); }));
    DataHistoryViewer* second = open_data_history(slot, &main_window, borrowed(db_.manager()), "u1", "t", ColorRecord{});
    ASSERT_NE(second, nullptr);
    // The new window's own load must end before its data is checked.
    ASSERT_TRUE(wait_until([&] { return !second->busy(); }, 15000));
    EXPECT_EQ(slot.data(), second);
    EXPECT_EQ(second->model().all_data().size(), 2u);
}

}  // namespace
}  // namespace qx
