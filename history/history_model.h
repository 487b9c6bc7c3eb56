#pragma once
// The history table's state without any widget: every loaded document (`all_data`, newest first),
// the documents that pass the search and filters (`filtered_data`, in the order shown), sorting
// by column, and the table rows, filled in batches of BATCH_SIZE as the operator scrolls.
// The table view shows this model; rows are always the first `displayed_count` filtered documents.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "common/result.h"
#include "history/history_document.h"
#include "store/business_record.h"

namespace qx {

struct HistoryFilter {
    QString search;
    // The all-entry text (or an empty text) means "no filter".
    QString country;
    QString province;
    QString district;
    QString sector;
    bool email_only = false;
    // The closed status: any, none stored (not marked closed), or one of the two words.
    enum class Status { Any, NotClosed, ClosedPermanently, ClosedTemporarily };
    Status status = Status::Any;
};

// Distinct values for the four drop-down lists, each sorted by code point, without the all-entry.
struct HistoryFilterOptions {
    QStringList countries;
    QStringList provinces;
    QStringList districts;
    QStringList sectors;
};

struct HistoryRowKeys;

// Collects the distinct values of the drop-down lists one document at a time (on any thread).
class HistoryFilterValues {
public:
    void add(const HistoryRowKeys& keys);
    HistoryFilterOptions options() const;

private:
    std::set<std::string> countries_, provinces_, districts_, sectors_;
};

// What the search and the filters compare of one document, made once per document (on any thread).
struct HistoryRowKeys {
    std::string folded_name;   // lower-cased isim, for the search
    std::string folded_phone;  // lower-cased telefon
    std::string country;
    std::string province;
    std::string district;
    std::string sector;
    bool has_email = false;
    // Where the e-mail came from (`email_kaynagi`); `none` with an address when the document does
    // not say (documents stored before the store kept it).
    EmailOrigin email_origin = EmailOrigin::none;
    std::string status;  // `durum`, empty when not stored

    static HistoryRowKeys of(const HistoryDocument& document);
};

class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int BATCH_SIZE = 100;

    // The first nine are always shown; the rest (the record's other fields) only when the operator
    // chooses them, since runs from the window leave the first three of them empty.
    enum Column {
        Name, Phone, Email, Website, Address, Sector, Province, District, CreatedAt,
        Phone2, Rating, Reviews, MapsUrl, EmailOriginColumn,
        Latitude, Longitude, FeatureId, PlaceId, OpeningHours, Status, SocialLinks,
        ColumnCount
    };
    static constexpr int FirstOptionalColumn = Phone2;
    // The listing's facts: shown as text (lists joined), sorted by that text, a missing one as "".
    static constexpr int FirstFactColumn = Latitude;
    static bool fact_column(int column) { return column >= FirstFactColumn && column < ColumnCount; }
    static bool optional_column(int column) { return column >= FirstOptionalColumn && column < ColumnCount; }
    // The identifier of a column, and the column of an identifier.
    static std::optional<int> column_of(const std::string& id);
    // Column identifiers and the document field each one shows.
    static const std::array<const char*, ColumnCount> column_ids;
    static const std::array<const char*, ColumnCount> column_fields;
    // Headings after a sort (without arrow).
    static const std::array<const char*, ColumnCount> fixed_headings;

    explicit HistoryTableModel(QObject* parent = nullptr);

    // The all-entry text of the filter lists (the translation of data_history.filter_all).
    void set_all_text(const QString& text) { all_text_ = text; }
    const QString& all_text() const { return all_text_; }

    // Headings shown until the first sort: the translated names, in column order; the date column
    // gets " ▲" (the rows come newest first).
    void set_opening_headings(const QStringList& translated);
    QString heading(int column) const;
    // What the e-mail origin column shows for the two stored values; any other value shows as it is.
    void set_email_origin_labels(const QString& found, const QString& made_up);
    // What the status column shows for the two stored words; any other value shows as it is.
    void set_status_labels(const QString& closed_permanently, const QString& closed_temporarily);
    // A fact column's text of a document, labels applied ("" when the document has none).
    QString fact_cell(const HistoryDocument& document, int column) const;

    // Replaces all_data (newest first) and shows every document (filtered_data := all_data).
    void set_documents(std::vector<HistoryDocument> documents);

    // A load that arrives in parts: begin_loading empties the table, each append adds documents
    // (with their keys, made on the reading thread) and shows those that pass the last filter, in
    // the last sort; finish_loading puts all_data in `order` (positions, newest first; nothing or
    // the identity keeps the table as the operator sees it) and passes everything through the
    // filter and sort again.
    // A reload (documents already loaded) keeps the table as it is until the end: the parts are
    // gathered aside and replace all_data in finish_loading, or are dropped by abandon_loading,
    // so a reload that fails half-way leaves the previous contents.
    void begin_loading();
    void append_documents(std::vector<HistoryDocument> documents, std::vector<HistoryRowKeys> keys);
    // True when it passed everything through the filter again (the order changed, or a reload).
    bool finish_loading(const std::vector<std::uint32_t>& order);
    // The load failed: a reload drops what it gathered and the previous contents and count text
    // stay; a first load shows what arrived no longer (an empty table).
    void abandon_loading();
    bool streaming() const { return streaming_; }
    bool reloading() const { return reloading_; }
    // Documents of the load under way that have arrived.
    std::size_t arrived_count() const { return reloading_ ? pending_data_.size() : all_data_.size(); }
    const std::vector<HistoryDocument>& all_data() const { return all_data_; }
    // Indices into all_data, in the order shown.
    const std::vector<std::uint32_t>& filtered_data() const { return filtered_; }
    std::vector<const HistoryDocument*> filtered_documents() const;
    const HistoryDocument* document_at_row(int row) const;

    // update_filter_options: distinct countries (ulke, else country, else "Turkey"), provinces,
    // districts and sectors over all_data, leaving out empty values and "N/A".
    HistoryFilterOptions filter_options() const;
    const HistoryFilter& last_filter() const { return filter_; }
    // The search keys of all_data, in its order (filtered_data indexes both).
    const std::vector<HistoryRowKeys>& row_keys() const { return keys_; }

    // filter_data: keeps the documents of all_data that pass, re-applies the last sort (when there
    // is one) and refills the table.
    void filter_data(const HistoryFilter& filter);
    // sort_by_column: same column flips the direction, another column sorts ascending. Answers
    // false (and prints "Sort error: ...") when the values cannot be compared; then the list and
    // the headings stay unchanged.
    bool sort_by_column(int column);
    std::optional<int> sort_column() const { return sort_column_; }
    bool sort_reverse() const { return sort_reverse_; }

    // update_treeview: empties the table and shows the first batch.
    void update_treeview();
    // load_more_records: appends the next batch and updates the count text.
    void load_more_records();
    // on_scroll: the visible part of the table as two fractions; past 80 % the next batch comes.
    void on_scroll(double first, double last);

    int displayed_count() const { return displayed_count_; }
    bool is_loading() const { return is_loading_; }
    const QString& count_text() const { return count_text_; }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString country_of(const HistoryDocument& document);
    static bool has_email(const HistoryDocument& document);

signals:
    void count_text_changed(const QString& text);
    // filtered_data has changed (a filter pass, a sort, a load's part or end).
    void filtered_changed();
    void batch_added();

private:
    using RowKeys = HistoryRowKeys;
    // The filter with its texts prepared for comparing.
    struct Match {
        std::string term;
        std::optional<std::string> country, province, district, sector;
        bool email_only = false;
        HistoryFilter::Status status = HistoryFilter::Status::Any;
        bool operator()(const RowKeys& keys) const;
    };
    Match match_of(const HistoryFilter& filter) const;
    void drop_sorted_all();

    // Fails, leaving `rows` as they were, when the column's values cannot be ordered together.
    qx::Status sort_rows(std::vector<std::uint32_t>& rows, int column, bool reverse) const;
    void sort_rows_by_text(std::vector<std::uint32_t>& rows, int column, bool reverse) const;
    void set_count_text(const QString& text);
    // The count text of the rows shown; while a load streams in, it says how many have arrived.
    void update_count_text();

    std::vector<HistoryDocument> all_data_;
    std::vector<RowKeys> keys_;
    std::vector<std::uint32_t> filtered_;
    // all_data in the order of the last sort, so that a filter pass (every keystroke) keeps the
    // sort without sorting again; built on the first pass after a sort, dropped with the data.
    std::vector<std::uint32_t> sorted_all_;
    std::optional<std::pair<int, bool>> sorted_all_for_;
    bool sorted_all_ok_ = false;
    std::array<FieldKey, ColumnCount> column_keys_{};
    std::array<QString, ColumnCount> headings_;
    QString origin_found_label_, origin_made_up_label_;
    QString closed_permanently_label_, closed_temporarily_label_;
    QString all_text_;
    QString count_text_;
    int displayed_count_ = 0;
    bool is_loading_ = false;
    bool streaming_ = false;
    bool reloading_ = false;
    std::vector<HistoryDocument> pending_data_;
    std::vector<RowKeys> pending_keys_;
    QString count_text_before_reload_;
    HistoryFilter filter_;  // the last filter pass's
    std::optional<int> sort_column_;
    bool sort_reverse_ = false;
};

}  // namespace qx
