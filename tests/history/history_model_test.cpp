// The history table's state without widgets: search, filters, sorting and paging over documents
// in memory.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "history/history_model.h"
#include "history/history_store.h"
#include "history/history_summary.h"
#include "history/listing_links.h"
#include "history_fixtures.h"

namespace qx {
namespace {

using test::stored_document;

// Phones are "0312" followed by 1000000 + i, so document 5 gets "03121000005". Each name and phone
// is distinct, so search and paging results can be traced back to a single i.
std::vector<HistoryDocument> numbered(int count) {
    std::vector<HistoryDocument> documents;
    // Newest first, as loading delivers them.
    for (int i = count - 1; i >= 0; --i) {
        documents.push_back(stored_document(i, "u1", "Firma " + std::to_string(i), "0312" + std::to_string(1000000 + i)));
    }
    return documents;
}

// Gives every test body a short name for the fixture's extended-JSON loader, which goes through
// the same BSON-to-JSON path as a read of the store.
HistoryDocument from_json(const std::string& json) { return test::from_extended_json(json); }

// Reads only the rows the model currently shows (rowCount is the paged count, not the filtered
// total), taking column 0's display text, where a document without a name shows "N/A".
std::vector<std::string> names_shown(const HistoryTableModel& model) {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r) out.push_back(model.index(r, 0).data().toString().toStdString());
    return out;
}

// The four choice fields get the model's all_text, which filter_data treats as no choice; search,
// email_only and status keep HistoryFilter's defaults. Callers set the all text with set_all_text
// first, so the word matches the one the model compares against.
HistoryFilter no_filter(const HistoryTableModel& model) {
    HistoryFilter f;
    f.country = f.province = f.district = f.sector = model.all_text();
    return f;
}

// Cell text comes from the stored value's type: a missing key gives "N/A", null gives "None", a
// boolean gives "True", and a date gives seconds with the milliseconds dropped and no time-zone
// change. text_of gives "" for a missing key.
TEST(HistoryDocument, CellsShowMissingAsNAAndDatesUnconverted) {
    const auto doc = from_json(R"({"isim": "Ankara Büfe", "puan": 4.5, "yorum_sayisi": 12, "aktif": true,
                                   "created_at": {"$date": "2024-01-31T14:05:09.123Z"}, "x": null,
                                   "etiketler": ["a", "b"]})");
    EXPECT_EQ(doc.cell_text(field_key("isim")), "Ankara Büfe");
    EXPECT_EQ(doc.cell_text(field_key("telefon")), "N/A");
    // The stored ".123" milliseconds do not appear, and 14:05:09Z stays 14:05:09.
    EXPECT_EQ(doc.cell_text(field_key("created_at")), "2024-01-31 14:05:09");
    EXPECT_EQ(doc.cell_text(field_key("puan")), "4.5");
    EXPECT_EQ(doc.cell_text(field_key("yorum_sayisi")), "12");
    EXPECT_EQ(doc.cell_text(field_key("aktif")), "True");
    EXPECT_EQ(doc.cell_text(field_key("x")), "None");
    EXPECT_EQ(doc.text_of(field_key("telefon")), "");
    // Seven keys are read, and null and the array count as fields too.
    EXPECT_EQ(doc.fields().size(), 7u);
    // Fields keep read order: isim, puan, yorum_sayisi and aktif come first, so created_at sits at
    // index 4.
    EXPECT_EQ(field_name(doc.fields()[4].key), "created_at");
    // One millisecond before the epoch formats as the second before it, so negative times round
    // down to the earlier second rather than toward zero.
    EXPECT_EQ(format_stored_date(-1), "1969-12-31 23:59:59");
}

// A copy shares its fields until one side changes them (an export's worker reads such copies):
// a change on either side is never seen on the other.
TEST(HistoryDocument, CopiesShareTheirFieldsUntilOneSideChanges) {
    const HistoryDocument original = from_json(R"({"isim": "Ankara Büfe", "telefon": "0312", "il": "Ankara"})");
    HistoryDocument copy = original;
    // Equal addresses of fields() show that the copy holds the same storage, not a second one.
    EXPECT_EQ(&copy.fields(), &original.fields());

    // The first change detaches the copy, so the original's field list is no longer the one
    // returned.
    copy.set("isim", HistoryValue::make_text("Yeni Ad"));
    EXPECT_NE(&copy.fields(), &original.fields());
    EXPECT_EQ(original.text_of(field_key("isim")), "Ankara Büfe");
    EXPECT_EQ(copy.text_of(field_key("isim")), "Yeni Ad");

    HistoryDocument second = original;
    // Removing a key that is absent returns false and must not detach, which the next check
    // confirms.
    EXPECT_FALSE(second.remove(field_key("ulke")));  // nothing to remove: still shared
    EXPECT_EQ(&second.fields(), &original.fields());
    // A real removal detaches: the copy drops to 2 fields while the original keeps all 3.
    EXPECT_TRUE(second.remove(field_key("telefon")));
    EXPECT_EQ(second.fields().size(), 2u);
    EXPECT_EQ(original.fields().size(), 3u);

    // A default document starts empty; setting a field on a copy of it leaves the empty one
    // untouched.
    HistoryDocument empty;
    HistoryDocument from_empty = empty;
    from_empty.set("il", HistoryValue::make_text("İzmir"));
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(from_empty.text_of(field_key("il")), "İzmir");
}

// The documents cover a date, a missing key, text, a number, a tie on one date and an explicit
// null. This shows how sort_newest_first ranks value types and keeps equal keys in read order.
TEST(HistoryStoreOrder, NewestFirstByTheDatabasesTypeOrder) {
    std::vector<HistoryDocument> docs;
    for (const char* json : {
             R"({"n": 1, "created_at": {"$date": "2024-01-01T00:00:00Z"}})",
             R"({"n": 2})",
             R"({"n": 3, "created_at": "2025-01-01"})",
             R"({"n": 4, "created_at": {"$date": "2024-06-01T00:00:00Z"}})",
             R"({"n": 5, "created_at": 7})",
             R"({"n": 6, "created_at": {"$date": "2024-01-01T00:00:00Z"}})",
             R"({"n": 7, "created_at": null})",
         }) {
        docs.push_back(from_json(json));
    }
    sort_newest_first(docs);
    std::string order;
    // Each document's "n" is read back as its number, so the string spells the order after
    // sorting.
    for (const auto& d : docs) order += std::to_string(d.find("n")->number);
    EXPECT_EQ(order, "4163527");  // dates newest first (ties in read order), text, numbers, missing/null
}

// Shown rows grow in steps of 100 as the view scrolls near its end, and the count line says how
// many more there are.
TEST(HistoryModel, PagesInBatchesOfHundredWithTheCountLines) {
    HistoryTableModel model;
    model.set_documents(numbered(250));
    // The spy is attached after set_documents, so it only counts emissions from update_treeview
    // and the scroll loads.
    QSignalSpy spy(&model, &HistoryTableModel::count_text_changed);
    model.update_treeview();
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.count_text(), "Total: 250 | Showing: 100/250 | +150 more (scroll down)");
    // A lower edge of exactly 0.8 is not enough, so the next batch must wait until the edge passes
    // it.
    model.on_scroll(0.0, 0.8);  // not past 80 %
    EXPECT_EQ(model.rowCount(), 100);
    model.on_scroll(0.7, 0.81);
    EXPECT_EQ(model.rowCount(), 200);
    EXPECT_EQ(model.count_text(), "Total: 250 | Showing: 200/250 | +50 more (scroll down)");
    // The third batch holds only the remaining 50, giving 250 rows; with nothing left, the count
    // line drops the "more" part.
    model.on_scroll(0.9, 1.0);
    EXPECT_EQ(model.rowCount(), 250);
    EXPECT_EQ(model.count_text(), "Total: 250 | Showing: 250");
    model.on_scroll(0.9, 1.0);  // all shown: nothing more
    EXPECT_EQ(model.rowCount(), 250);
    // One emission comes from update_treeview and two from the loads that added rows. The final
    // scroll that added nothing sends none.
    EXPECT_EQ(spy.count(), 3);
    // Rows are the first filtered documents in order: newest first.
    EXPECT_EQ(model.index(0, 0).data().toString(), "Firma 249");
    EXPECT_EQ(model.index(249, 0).data().toString(), "Firma 0");
    // Row 250 is past the last shown row, so no document is returned.
    EXPECT_EQ(model.document_at_row(250), nullptr);
}

// load_more_records grows the table to 200 first, to show that any filter pass goes back to 100
// rows.
TEST(HistoryModel, AFilterPassShowsTheFirstBatchAgainAndNoMatchEmptiesTheTable) {
    HistoryTableModel model;
    model.set_all_text("All");
    model.set_documents(numbered(250));
    model.update_treeview();
    model.load_more_records();
    ASSERT_EQ(model.rowCount(), 200);
    model.filter_data(no_filter(model));
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.count_text(), "Total: 250 | Showing: 100/250 | +150 more (scroll down)");
    HistoryFilter f = no_filter(model);
    f.search = "no such business";
    model.filter_data(f);
    EXPECT_EQ(model.rowCount(), 0);
    // With no match, the count line has no "/total" or "more" part: just the total and zero shown.
    EXPECT_EQ(model.count_text(), "Total: 250 | Showing: 0");
    EXPECT_TRUE(model.filtered_data().empty());
}

// Five documents, one without a name, are searched with terms that differ in case, in surrounding
// spaces and in the letters I/İ/ı. The search reads only the name and the phone.
TEST(HistoryModel, SearchFoldsCaseOnNameAndPhoneOnly) {
    HistoryTableModel model;
    model.set_all_text("All");
    std::vector<HistoryDocument> docs;
    docs.push_back(from_json(R"({"isim": "Ankara Büfe", "telefon": "03121234567", "adres": "Kızılay"})"));
    docs.push_back(from_json(R"({"isim": "İstanbul Kebap", "telefon": "02125550000"})"));
    docs.push_back(from_json(R"({"isim": "Deniz Balık", "telefon": "02324440000", "adres": "Ankara Cd.",
                                 "email": "ankara@example.com"})"));
    docs.push_back(from_json(R"({"telefon": "05550001122"})"));  // no name at all
    docs.push_back(from_json(R"({"isim": "IŞIK Market", "telefon": "0"})"));
    model.set_documents(std::move(docs));

    // Each case holds a search term and the names it should leave shown, in document order.
    struct Case {
        const char* term;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases{
        {"ANK", {"Ankara Büfe"}},                    // name only: not the address or e-mail of Deniz Balık
        {"  ankara büfe ", {"Ankara Büfe"}},         // trimmed
        {"istanbul", {"İstanbul Kebap"}},            // plain lower-casing of "İ" would miss it
        {"İSTANBUL", {"İstanbul Kebap"}},
        {"0212", {"İstanbul Kebap"}},                // phone
        {"000112", {"N/A"}},                         // phone of a document without name
        {"kızılay", {}},                             // address is not searched
        {"işik", {"IŞIK Market"}},                   // "I" lower-cases to "i"
        {"", {"Ankara Büfe", "İstanbul Kebap", "Deniz Balık", "N/A", "IŞIK Market"}},
    };
    // Each term runs a fresh filter_data over the same documents, so no case depends on the one
    // before it.
    for (const Case& c : cases) {
        HistoryFilter f = no_filter(model);
        f.search = QString::fromUtf8(c.term);
        model.filter_data(f);
        // With no sort applied, matches keep the order given to set_documents.
        EXPECT_EQ(names_shown(model), c.names) << "term: " << c.term;
    }
}

// The options lists come from the documents' own values. Each filter narrows by exact value, and
// the choices combine with AND.
TEST(HistoryModel, FiltersByCountryProvinceDistrictSectorAndEmail) {
    HistoryTableModel model;
    model.set_all_text("Tümü");
    std::vector<HistoryDocument> docs;
    docs.push_back(from_json(R"({"isim": "a", "il": "İzmir", "ilce": "Bornova", "faaliyet_alani": "Kafe", "email": "a@x.com"})"));
    docs.push_back(from_json(R"({"isim": "b", "il": "Ankara", "ilce": "Çankaya", "faaliyet_alani": "Restoran", "email": ""})"));
    docs.push_back(from_json(R"({"isim": "c", "il": "Ankara", "ilce": "Bornova", "faaliyet_alani": "Kafe", "email": "   "})"));
    docs.push_back(from_json(R"({"isim": "d", "il": "N/A", "ilce": "", "faaliyet_alani": "Kafe", "email": "N/A"})"));
    docs.push_back(from_json(R"({"isim": "e", "il": "Ankara", "faaliyet_alani": "restoran", "ulke": "Germany"})"));
    docs.push_back(from_json(R"({"isim": "f", "il": "Bursa", "country": "Azerbaijan", "email": " f@y.com "})"));
    model.set_documents(std::move(docs));

    const HistoryFilterOptions options = model.filter_options();
    // "Turkey" appears although no document stores it: documents with neither "ulke" nor "country"
    // count as Turkey, and both keys are read (e says Germany, f says Azerbaijan).
    EXPECT_EQ(options.countries, QStringList({"Azerbaijan", "Germany", "Turkey"}));
    // Code-point order: "İ" (U+0130) after every ASCII letter; empty and "N/A" left out.
    EXPECT_EQ(options.provinces, QStringList({"Ankara", "Bursa", "İzmir"}));
    // Districts leave out the empty value the same way provinces do.
    EXPECT_EQ(options.districts, QStringList({"Bornova", "Çankaya"}));
    // "Restoran" and "restoran" are kept as separate options: no case folding here.
    EXPECT_EQ(options.sectors, QStringList({"Kafe", "Restoran", "restoran"}));

    // Each call starts from no filter, applies one change, and returns the shown names joined, so
    // "af" means rows a and f.
    const auto shown = [&](auto set) {
        HistoryFilter f = no_filter(model);
        set(f);
        model.filter_data(f);
        std::string out;
        for (const auto& n : names_shown(model)) out += n;
        return out;
    };
    // f's address has spaces around it and still counts, so blank text is judged after trimming.
    EXPECT_EQ(shown([](HistoryFilter& f) { f.email_only = true; }), "af");  // drops empty, blank, "N/A", missing
    // The documents without a country field (a to d) are the ones that match "Turkey".
    EXPECT_EQ(shown([](HistoryFilter& f) { f.country = "Turkey"; }), "abcd");
    EXPECT_EQ(shown([](HistoryFilter& f) { f.country = "Germany"; }), "e");
    EXPECT_EQ(shown([](HistoryFilter& f) { f.province = "Ankara"; }), "bce");
    EXPECT_EQ(shown([](HistoryFilter& f) { f.district = "Bornova"; }), "ac");
    EXPECT_EQ(shown([](HistoryFilter& f) { f.sector = "Restoran"; }), "b");  // exact, case kept
    // Province and sector together leave c, the only Ankara row whose sector is Kafe.
    EXPECT_EQ(shown([](HistoryFilter& f) {
                  f.province = "Ankara";
                  f.sector = "Kafe";
              }),
              "c");
    // A search that matches nothing returns an empty string even with the e-mail switch on.
    EXPECT_EQ(shown([](HistoryFilter& f) { f.search = "zzz"; f.email_only = true; }), "");
}

// Clicking a heading sorts by that column. A second click on the same column reverses the order,
// and a new column starts ascending again; the arrow moves to the sorted column.
TEST(HistoryModel, SortsByHeadingClicksWithTheArrows) {
    HistoryTableModel model;
    model.set_all_text("All");
    // The opening headings are in the window's language, but after a sort the model writes its own
    // English names back, as the checks on "Name ▼" and "Phone" show.
    model.set_opening_headings({"İsim", "Telefon", "Email", "Website", "Adres", "Sektör", "İl", "İlçe", "Tarih"});
    EXPECT_EQ(model.heading(HistoryTableModel::Name), "İsim");
    EXPECT_EQ(model.heading(HistoryTableModel::CreatedAt), "Tarih ▲");  // the opening order: newest first
    EXPECT_EQ(model.heading(HistoryTableModel::Phone), "Telefon");
    std::vector<HistoryDocument> docs;
    docs.push_back(from_json(R"({"isim": "b", "telefon": "2", "n": 1})"));
    docs.push_back(from_json(R"({"isim": "B", "telefon": "10", "n": 2})"));
    docs.push_back(from_json(R"({"isim": "a", "telefon": "2", "n": 3})"));
    docs.push_back(from_json(R"({"telefon": "9", "n": 4})"));  // missing name sorts as empty text
    docs.push_back(from_json(R"({"isim": "b", "telefon": "1", "n": 5})"));
    docs.push_back(from_json(R"({"isim": "Ä", "telefon": "3", "n": 6})"));
    model.set_documents(std::move(docs));
    model.update_treeview();

    const auto order = [&] {
        std::string out;
        // filtered_data holds indices into all_data for every filtered row, not just the shown
        // page, so this spells the whole sort order.
        for (std::uint32_t i : model.filtered_data()) out += std::to_string(model.all_data()[i].find("n")->number);
        return out;
    };
    ASSERT_TRUE(model.sort_by_column(HistoryTableModel::Name));
    EXPECT_EQ(order(), "423156");  // "", "B", "a", "b", "b", "Ä": code points, equal ones in list order
    EXPECT_EQ(model.heading(HistoryTableModel::Name), "Name ▼");
    EXPECT_EQ(model.heading(HistoryTableModel::Phone), "Phone");
    EXPECT_EQ(model.heading(HistoryTableModel::CreatedAt), "Created At");

    ASSERT_TRUE(model.sort_by_column(HistoryTableModel::Name));
    // Descending is not the ascending list reversed: n1 still comes before n5 among the two "b",
    // so equal keys keep list order in both directions.
    EXPECT_EQ(order(), "615324");  // descending; the two "b" keep their order
    EXPECT_EQ(model.heading(HistoryTableModel::Name), "Name ▲");
    EXPECT_TRUE(model.sort_reverse());

    // A different column starts ascending again, clears the reverse flag and takes the arrow off
    // Name.
    ASSERT_TRUE(model.sort_by_column(HistoryTableModel::Phone));
    // The phones compare as text, so "10" falls between "1" and "2".
    EXPECT_EQ(order(), "521364");  // text order: "1" < "10" < "2" < "2" < "3" < "9"
    EXPECT_EQ(model.heading(HistoryTableModel::Phone), "Phone ▼");
    EXPECT_EQ(model.heading(HistoryTableModel::Name), "Name");
    EXPECT_FALSE(model.sort_reverse());

    // A filter pass keeps the last sort.
    HistoryFilter f = no_filter(model);
    // "b" matches the names b, B and b (case folded) but none of the phones, leaving n1, n2 and n5
    // in the kept phone order 5, 2, 1.
    f.search = "b";
    model.filter_data(f);
    EXPECT_EQ(order(), "521");
    EXPECT_EQ(model.heading(HistoryTableModel::Phone), "Phone ▼");
}

// Stored dates sort by their time, not their text. A column that mixes a date with a missing value
// cannot be ordered, and the table is left as it was.
TEST(HistoryModel, SortsDatesByTimeAndRefusesMixedValues) {
    HistoryTableModel model;
    model.set_all_text("All");
    std::vector<HistoryDocument> docs;
    docs.push_back(from_json(R"({"isim": "x", "created_at": {"$date": "2024-03-01T10:00:00Z"}})"));
    docs.push_back(from_json(R"({"isim": "y", "created_at": {"$date": "2023-12-31T23:59:59Z"}})"));
    docs.push_back(from_json(R"({"isim": "z", "created_at": {"$date": "2024-01-15T08:00:00Z"}})"));
    model.set_documents(std::move(docs));
    model.update_treeview();
    ASSERT_TRUE(model.sort_by_column(HistoryTableModel::CreatedAt));
    EXPECT_EQ(names_shown(model), (std::vector<std::string>{"y", "z", "x"}));
    // The shown date keeps the stored wall-clock reading, with no time-zone shift.
    EXPECT_EQ(model.index(0, HistoryTableModel::CreatedAt).data().toString(), "2023-12-31 23:59:59");

    std::vector<HistoryDocument> mixed;
    mixed.push_back(from_json(R"({"isim": "x", "created_at": {"$date": "2024-03-01T10:00:00Z"}})"));
    mixed.push_back(from_json(R"({"isim": "y"})"));  // missing: empty text against a date
    mixed.push_back(from_json(R"({"isim": "z", "created_at": {"$date": "2024-01-15T08:00:00Z"}})"));
    model.set_documents(std::move(mixed));
    // New documents do not reset the remembered sort column, which is why the next click counts as
    // a second click on CreatedAt.
    model.update_treeview();
    model.load_more_records();
    const QString before = model.heading(HistoryTableModel::CreatedAt);
    // The failure is reported on standard output, not thrown or returned as text, so the output is
    // captured to check it.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(model.sort_by_column(HistoryTableModel::CreatedAt));  // same column: flips to descending
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Sort error: '<' not supported between instances of"), std::string::npos) << printed;
    // The rows stay in document order, x y z, because the failed sort changed nothing shown.
    EXPECT_EQ(names_shown(model), (std::vector<std::string>{"x", "y", "z"}));  // unchanged
    EXPECT_EQ(model.heading(HistoryTableModel::CreatedAt), before);
    EXPECT_EQ(model.sort_column(), HistoryTableModel::CreatedAt);  // remembered
    EXPECT_TRUE(model.sort_reverse());
}

// The listing's facts: hidden columns that show lists joined and the status in words, sort by the
// text they show (a missing value as empty, numbers and lists alike, never a sort error), and a
// filter on the closed status.
TEST(HistoryModel, TheListingsFactsShowAsTextSortByItAndFilterByTheStatus) {
    // The first label is shown for "kalici_kapali" and the second for "gecici_kapali", as the
    // cells below show.
    HistoryTableModel model;
    model.set_all_text("All");
    model.set_status_labels("Kalıcı olarak kapalı", "Geçici olarak kapalı");
    EXPECT_TRUE(HistoryTableModel::optional_column(HistoryTableModel::Latitude));
    EXPECT_TRUE(HistoryTableModel::optional_column(HistoryTableModel::SocialLinks));
    std::vector<HistoryDocument> docs;
    docs.push_back(from_json(R"({"isim": "a", "enlem": 41.0082376, "boylam": 28.97, "durum": "gecici_kapali",
                                 "calisma_saatleri": ["Pazartesi: 09:00–18:00", "Pazar: Kapalı"],
                                 "sosyal_medya": ["https://instagram.com/a", "https://x.com/a"]})"));
    docs.push_back(from_json(R"({"isim": "b"})"));  // stored before the facts were kept
    docs.push_back(from_json(R"({"isim": "c", "enlem": -33.5, "durum": "kalici_kapali",
                                 "calisma_saatleri": ["Cumartesi: 24 saat açık"]})"));
    docs.push_back(from_json(R"({"isim": "d", "enlem": 9, "durum": "bilinmeyen"})"));  // an integer, an unknown word
    model.set_documents(std::move(docs));
    model.update_treeview();

    const auto cell = [&](int row, int column) { return model.index(row, column).data().toString().toStdString(); };
    // The latitude shows the stored digits as they are; no rounding to a fixed precision.
    EXPECT_EQ(cell(0, HistoryTableModel::Latitude), "41.0082376");
    // Opening hours are joined with "; " and social links with a single space.
    EXPECT_EQ(cell(0, HistoryTableModel::OpeningHours), "Pazartesi: 09:00–18:00; Pazar: Kapalı");
    EXPECT_EQ(cell(0, HistoryTableModel::SocialLinks), "https://instagram.com/a https://x.com/a");
    EXPECT_EQ(cell(0, HistoryTableModel::Status), "Geçici olarak kapalı");
    EXPECT_EQ(cell(1, HistoryTableModel::Latitude), "");
    EXPECT_EQ(cell(1, HistoryTableModel::Status), "");
    EXPECT_EQ(cell(2, HistoryTableModel::Status), "Kalıcı olarak kapalı");
    // An unknown status word is shown as stored, and a missing one as an empty cell.
    EXPECT_EQ(cell(3, HistoryTableModel::Status), "bilinmeyen");

    // Every fact column sorts even with missing values, numbers and lists in it, and prints no
    // error.
    for (int column = HistoryTableModel::FirstFactColumn; column < HistoryTableModel::ColumnCount; ++column) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(model.sort_by_column(column)) << column;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << column;
    }
    ASSERT_TRUE(model.sort_by_column(HistoryTableModel::Latitude));
    // Latitudes compare as the text shown: "" before "-33.5" before "41.0082376" before "9".
    EXPECT_EQ(names_shown(model), (std::vector<std::string>{"b", "c", "a", "d"}));  // "", "-33.5", "41.…", "9"
    ASSERT_TRUE(model.sort_by_column(HistoryTableModel::Status));
    // By code point, "" comes before "Geçici…", then "Kalıcı…", then "bilinmeyen".
    EXPECT_EQ(names_shown(model), (std::vector<std::string>{"b", "a", "c", "d"}));  // by the words shown

    const auto shown = [&](HistoryFilter::Status status) {
        HistoryFilter f = no_filter(model);
        f.status = status;
        model.filter_data(f);
        std::string out;
        for (const auto& n : names_shown(model)) out += n;
        return out;
    };
    // Sorting by latitude first makes the filtered rows come out in a known order, because a
    // filter pass keeps the last sort.
    model.sort_by_column(HistoryTableModel::Latitude);
    EXPECT_EQ(shown(HistoryFilter::Status::Any), "bcad");
    // Only b, the document with no status, counts as not closed; d's unknown word keeps it out.
    EXPECT_EQ(shown(HistoryFilter::Status::NotClosed), "b");
    EXPECT_EQ(shown(HistoryFilter::Status::ClosedPermanently), "c");
    EXPECT_EQ(shown(HistoryFilter::Status::ClosedTemporarily), "a");
}

// A reload keeps the table until its end: a failed one leaves the previous rows and text.
TEST(HistoryModel, AReloadReplacesTheRowsOnlyWhenItEnds) {
    // The first load fills an empty model, then filter_data shows its three rows.
    HistoryTableModel model;
    model.set_all_text("All");
    model.begin_loading();
    auto first = numbered(3);
    std::vector<HistoryRowKeys> keys;
    // Keys are computed per document and passed in the same order as the documents they belong to.
    for (const auto& d : first) keys.push_back(HistoryRowKeys::of(d));
    model.append_documents(std::move(first), std::move(keys));
    model.finish_loading({});
    model.filter_data(no_filter(model));
    ASSERT_EQ(model.rowCount(), 3);
    const QString before = model.count_text();

    const auto part = [&](int count) {
        auto documents = numbered(count);
        std::vector<HistoryRowKeys> k;
        for (const auto& d : documents) k.push_back(HistoryRowKeys::of(d));
        model.append_documents(std::move(documents), std::move(k));
    };
    model.begin_loading();
    // reloading() is true because rows from the earlier load exist while the new one starts.
    EXPECT_TRUE(model.reloading());
    part(5);
    EXPECT_EQ(model.rowCount(), 3);  // still the previous rows
    // The five new documents have arrived but are held back; the table still shows the earlier
    // three.
    EXPECT_EQ(model.arrived_count(), 5u);
    // Abandoning stops streaming and drops what arrived, leaving all_data and the count line as
    // they were.
    model.abandon_loading();
    EXPECT_FALSE(model.streaming());
    EXPECT_EQ(model.all_data().size(), 3u);
    EXPECT_EQ(model.count_text(), before);

    model.begin_loading();
    part(5);
    // finish_loading swaps in the new documents and shows them without a separate filter pass;
    // newest first puts "Firma 4" on top.
    EXPECT_TRUE(model.finish_loading({}));
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(names_shown(model).front(), "Firma 4");
    EXPECT_EQ(model.count_text(), "Total: 5 | Showing: 5");
}

// Summaries count the given rows only. Bars are ordered largest first, with ties in code-point
// order, and "N/A" counts as the empty label.
TEST(HistorySummary, CountsPlacesSectorsAndEmailsOfTheGivenRowsLargestFirst) {
    // Each document gets a province, district, sector, e-mail and e-mail origin; the origin is
    // empty unless given.
    const auto doc = [](const char* il, const char* ilce, const char* sector, const char* email, const char* origin = "") {
        return from_json(std::string(R"({"il": ")") + il + R"(", "ilce": ")" + ilce + R"(", "faaliyet_alani": ")" +
                         sector + R"(", "email": ")" + email + R"(", "email_kaynagi": ")" + origin + R"("})");
    };
    const std::vector<HistoryDocument> documents{
        doc("Ankara", "Merkez", "Kafe", "a@x", "sitede_bulundu"), doc("Bolu", "Merkez", "Kafe", "", "uretildi"),
        doc("Bolu", "Merkez", "Otel", "b@x", "uretildi"),         doc("N/A", "N/A", "N/A", "N/A"),
        doc("Ankara", "", "Zeytin", " "),                         doc("İzmir", "Konak", "Çay", "c@x")};
    std::vector<HistoryRowKeys> keys;
    for (const auto& d : documents) keys.push_back(HistoryRowKeys::of(d));
    using Bars = std::vector<SummaryBar>;
    const struct {
        const char* name;
        std::vector<std::uint32_t> rows;
        SummaryPlace place;
        std::size_t max_bars;
        Bars places, sectors;
        // found_email and made_up_email default to 1, the counts for all six rows: a@x was found
        // on the site; b@x was made up, while Bolu's empty address marked "uretildi" does not
        // count.
        std::size_t total, with_email, found_email = 1, made_up_email = 1;
    } cases[] = {
        {"all by province", {0, 1, 2, 3, 4, 5}, SummaryPlace::Province, 15,
         Bars{{"Ankara", 2, false}, {"Bolu", 2, false}, {"", 1, false}, {"İzmir", 1, false}},
         Bars{{"Kafe", 2, false}, {"", 1, false}, {"Otel", 1, false}, {"Zeytin", 1, false}, {"Çay", 1, false}}, 6, 3},
        {"all by district", {0, 1, 2, 3, 4, 5}, SummaryPlace::District, 15,
         Bars{{"", 2, false}, {"Merkez (Bolu)", 2, false}, {"Konak (İzmir)", 1, false}, {"Merkez (Ankara)", 1, false}},
         Bars{{"Kafe", 2, false}, {"", 1, false}, {"Otel", 1, false}, {"Zeytin", 1, false}, {"Çay", 1, false}}, 6, 3},
        {"the rest summed", {0, 1, 2, 3, 4, 5}, SummaryPlace::Province, 2,
         Bars{{"Ankara", 2, false}, {"", 4, true}}, Bars{{"Kafe", 2, false}, {"", 4, true}}, 6, 3},
        {"the filtered rows only", {1, 2}, SummaryPlace::Province, 15, Bars{{"Bolu", 2, false}},
         Bars{{"Kafe", 1, false}, {"Otel", 1, false}}, 2, 1, 0, 1},
        {"none", {}, SummaryPlace::Province, 15, Bars{}, Bars{}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case summarises the same keys, passing a different set of row indices, place level
        // and bar limit.
        const HistorySummary summary = summarize_history(keys, c.rows, c.place, c.max_bars);
        EXPECT_EQ(summary.places, c.places) << c.name;
        EXPECT_EQ(summary.sectors, c.sectors) << c.name;
        EXPECT_EQ(summary.total, c.total) << c.name;
        EXPECT_EQ(summary.with_email, c.with_email) << c.name;
        // Found and made-up addresses apart; an origin without an address counts for nothing.
        EXPECT_EQ(summary.found_email, c.found_email) << c.name;
        EXPECT_EQ(summary.made_up_email, c.made_up_email) << c.name;
    }
    const HistorySummary all = summarize_history(keys, {0, 1, 2, 3, 4, 5}, SummaryPlace::Province);
    // Of the 3 rows with an address, 1 was found and 1 made up, which leaves c@x as the one with
    // no recorded origin.
    EXPECT_EQ(all.unrecorded_email(), 1u);  // c@x says nothing of its origin
    // The percentage is over all 6 rows, not the 3 with an address: 1 of 6.
    EXPECT_NEAR(all.found_email_percent(), 100.0 / 6, 1e-9);
    // 3 addresses among 6 rows give exactly 50.
    EXPECT_DOUBLE_EQ(summarize_history(keys, {0, 1, 2, 3, 4, 5}, SummaryPlace::Province).email_percent(), 50.0);
    // No rows give 0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(summarize_history(keys, {}, SummaryPlace::Province).email_percent(), 0.0);
}

TEST(ListingLinks, OnlyWebAddressesOpenAndEmptyValuesOfferNothing) {
    const struct {
        const char* text;
        const char* url;  // empty: not opened
    } cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"http://example.com", "http://example.com"},
        {"  www.example.com ", "https://www.example.com"},
        {"HTTPS://Example.com", "https://example.com"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"ftp://example.com", ""},
        {"example.com", ""},
        {"https://", ""},
        {"N/A", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto url = browsable_url(c.text);
        // A missing URL compares as the empty string, which the table uses to mean "not opened".
        EXPECT_EQ(url ? url->toString().toStdString() : std::string(), c.url) << c.text;
    }
    const auto doc = from_json(R"({"telefon": " 0312 ", "telefon_2": "", "email": "N/A",
                                   "web_sitesi": "www.a.com", "maps_url": "file:///x"})");
    // Copy targets are trimmed; an empty phone_2 and an "N/A" e-mail offer nothing, the website
    // goes through browsable_url, and a file: map page is refused.
    EXPECT_EQ(listing_action_target(doc, ListingAction::CopyPhone), QString("0312"));
    EXPECT_EQ(listing_action_target(doc, ListingAction::CopyPhone2), std::nullopt);
    EXPECT_EQ(listing_action_target(doc, ListingAction::CopyEmail), std::nullopt);
    EXPECT_EQ(listing_action_target(doc, ListingAction::OpenWebsite), QString("https://www.a.com"));
    EXPECT_EQ(listing_action_target(doc, ListingAction::OpenMapPage), std::nullopt);
}

}  // namespace
}  // namespace qx
