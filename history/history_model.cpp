/*
 * Keeps every loaded document with its precomputed match keys, a list of indices into them that
 * passed the last filter in display order, and a count of rows exposed to the view that grows by
 * BATCH_SIZE as the operator scrolls. Loads arrive through begin_loading, append_documents and
 * finish_loading; a reload gathers its parts in the pending vectors and swaps them in only at the
 * end. filter_data rebuilds the index list with a Match made from the filter, reusing a cached
 * full sort when it fits; sort_by_column sorts the shown indices and may seed that cache.
 */
#include "history/history_model.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/console.h"
#include "common/text.h"
#include "i18n/language_manager.h"
#include "store/listing_facts.h"

namespace qx {

namespace {

// Goes through QString so field text and the search term in match_of are folded by the same
// function.
std::string folded_utf8(const std::string& text) {
    return fold_for_search(QString::fromStdString(text)).toStdString();
}

// How values of a column compare: text (and missing fields, which count as empty text) by code
// point, dates by time, numbers by value. Values of different groups cannot be compared.
enum class SortGroup { Text, Date, Number, ObjectId, Unorderable };

// A missing field counts as Text; the text sort gives it an empty view, so it sorts as empty text.
SortGroup group_of(const HistoryValue* value) {
    if (!value) return SortGroup::Text;
    switch (value->kind) {
    case ValueKind::Text: return SortGroup::Text;
    case ValueKind::Date: return SortGroup::Date;
    case ValueKind::Int:
    case ValueKind::Double:
    case ValueKind::Bool: return SortGroup::Number;
    case ValueKind::ObjectId: return SortGroup::ObjectId;
    default: return SortGroup::Unorderable;
    }
}

// Names each value's type for the sort error message; a missing field is named like text, matching
// group_of.
const char* type_name(const HistoryValue* value) {
    if (!value) return "str";
    switch (value->kind) {
    case ValueKind::Text: return "str";
    case ValueKind::Date: return "datetime.datetime";
    case ValueKind::Int: return "int";
    case ValueKind::Double: return "float";
    case ValueKind::Bool: return "bool";
    case ValueKind::ObjectId: return "ObjectId";
    case ValueKind::Null: return "NoneType";
    default: return "dict";
    }
}

// Only called for the Number group, so value is never null; Int and Bool both read the integer
// member.
double number_of(const HistoryValue* value) {
    return value->kind == ValueKind::Double ? value->real : static_cast<double>(value->number);
}

}  // namespace

// The three arrays are parallel and indexed by Column: column_of searches the ids, the constructor
// turns the fields into keys, and sort_by_column restores the headings.
const std::array<const char*, HistoryTableModel::ColumnCount> HistoryTableModel::column_ids{
    "name", "phone", "email", "website", "address", "sector", "province", "district", "created_at",
    "phone_2", "rating", "reviews", "maps_url", "email_origin",
    "latitude", "longitude", "feature_id", "place_id", "opening_hours", "status", "social_links"};
const std::array<const char*, HistoryTableModel::ColumnCount> HistoryTableModel::column_fields{
    "isim", "telefon", "email", "web_sitesi", "adres", "faaliyet_alani", "il", "ilce", "created_at",
    "telefon_2", "puan", "yorum_sayisi", "maps_url", EMAIL_ORIGIN_KEY,
    LATITUDE_KEY, LONGITUDE_KEY, FEATURE_ID_KEY, PLACE_ID_KEY, HOURS_KEY, STATUS_KEY, SOCIAL_KEY};
const std::array<const char*, HistoryTableModel::ColumnCount> HistoryTableModel::fixed_headings{
    "Name", "Phone", "Email", "Website", "Address", "Sector", "Province", "District", "Created At",
    "Phone 2", "Rating", "Reviews", "Map Page", "Email Origin",
    "Latitude", "Longitude", "Feature ID", "Place ID", "Opening Hours", "Status", "Social Media"};

// Linear search over the ids; an unknown id gives nullopt.
std::optional<int> HistoryTableModel::column_of(const std::string& id) {
    for (int c = 0; c < ColumnCount; ++c) {
        if (id == column_ids[c]) return c;
    }
    return std::nullopt;
}

// Field keys are made once here, so data and sorting look fields up by key; headings stay
// untranslated until set_opening_headings.
HistoryTableModel::HistoryTableModel(QObject* parent) : QAbstractTableModel(parent) {
    for (int c = 0; c < ColumnCount; ++c) {
        column_keys_[c] = field_key(column_fields[c]);
        headings_[c] = QString::fromUtf8(fixed_headings[c]);
    }
}

// A shorter list leaves the later columns' headings as they were; extra entries are ignored.
void HistoryTableModel::set_opening_headings(const QStringList& translated) {
    for (int c = 0; c < ColumnCount && c < translated.size(); ++c) headings_[c] = translated[c];
    // The rows come newest first: the arrow says so (▲ is descending), not a sort by name.
    headings_[CreatedAt] += QStringLiteral(" ▲");
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void HistoryTableModel::set_email_origin_labels(const QString& found, const QString& made_up) {
    origin_found_label_ = found;
    origin_made_up_label_ = made_up;
}

void HistoryTableModel::set_status_labels(const QString& closed_permanently, const QString& closed_temporarily) {
    closed_permanently_label_ = closed_permanently;
    closed_temporarily_label_ = closed_temporarily;
}

// Null shows as empty text; the status labels replace only the two stored words, and only when
// they have been set.
QString HistoryTableModel::fact_cell(const HistoryDocument& document, int column) const {
    const HistoryValue* value = document.find(column_keys_[column]);
    if (!value) return {};
    std::string text;
    if (value->kind == ValueKind::Other) {
        // A list arrives as its JSON text.
        const auto parsed = nlohmann::ordered_json::parse(value->text, nullptr, false);
        // Parsing with exceptions off yields a discarded value on bad JSON, in which case the raw
        // text is shown.
        text = parsed.is_discarded() ? value->text : fact_text(column_fields[column], parsed);
    } else if (value->kind != ValueKind::Null) {
        text = value->to_text();
    }
    if (column == Status) {
        if (text == STATUS_CLOSED_PERMANENTLY && !closed_permanently_label_.isEmpty()) return closed_permanently_label_;
        if (text == STATUS_CLOSED_TEMPORARILY && !closed_temporarily_label_.isEmpty()) return closed_temporarily_label_;
    }
    return QString::fromStdString(text);
}

QString HistoryTableModel::heading(int column) const {
    return column >= 0 && column < ColumnCount ? headings_[column] : QString();
}

// ulke is tried before country and the first non-empty one wins, so every document has some
// country for the filter.
QString HistoryTableModel::country_of(const HistoryDocument& document) {
    for (const char* name : {"ulke", "country"}) {
        const std::string text = document.text_of(field_key(name));
        if (!text.empty()) return QString::fromStdString(text);
    }
    return QStringLiteral("Turkey");
}

// Whitespace-only addresses and the literal N/A count as no e-mail.
bool HistoryTableModel::has_email(const HistoryDocument& document) {
    const QString email = QString::fromStdString(document.text_of(field_key("email"))).trimmed();
    return !email.isEmpty() && email != QLatin1String("N/A");
}

// Called on the loader's thread for streamed parts and from set_documents on the model's thread;
// the function-local statics are initialised once, even when first calls overlap.
HistoryRowKeys HistoryRowKeys::of(const HistoryDocument& document) {
    static const FieldKey name = field_key(HistoryTableModel::column_fields[HistoryTableModel::Name]),
                          phone = field_key(HistoryTableModel::column_fields[HistoryTableModel::Phone]),
                          il = field_key("il"), ilce = field_key("ilce"), sector = field_key("faaliyet_alani");
    HistoryRowKeys keys;
    keys.folded_name = folded_utf8(document.text_of(name));
    keys.folded_phone = folded_utf8(document.text_of(phone));
    keys.country = HistoryTableModel::country_of(document).toStdString();
    keys.province = document.text_of(il);
    keys.district = document.text_of(ilce);
    keys.sector = document.text_of(sector);
    keys.has_email = HistoryTableModel::has_email(document);
    static const FieldKey origin = field_key(EMAIL_ORIGIN_KEY);
    // Without an address, email_origin stays none.
    if (keys.has_email) keys.email_origin = email_origin_of(document.text_of(origin));
    static const FieldKey status = field_key(STATUS_KEY);
    keys.status = document.text_of(status);
    return keys;
}

// One reset covers the swap: keys are rebuilt for every document, filtered_ becomes 0..n-1 without
// applying the filter or sort, and the sort cache, the load flags and any pending reload parts are
// cleared. displayed_count_ drops to 0, so no rows show until load_more_records or update_treeview
// runs.
void HistoryTableModel::set_documents(std::vector<HistoryDocument> documents) {
    beginResetModel();
    all_data_ = std::move(documents);
    keys_.clear();
    keys_.reserve(all_data_.size());
    for (const HistoryDocument& document : all_data_) keys_.push_back(RowKeys::of(document));
    filtered_.resize(all_data_.size());
    for (std::uint32_t i = 0; i < filtered_.size(); ++i) filtered_[i] = i;
    drop_sorted_all();
    displayed_count_ = 0;
    streaming_ = false;
    reloading_ = false;
    pending_data_.clear();
    pending_keys_.clear();
    endResetModel();
    emit filtered_changed();
}

void HistoryTableModel::drop_sorted_all() {
    sorted_all_.clear();
    sorted_all_for_.reset();
}

// Nothing loaded, or a reload already under way, restarts streaming: a first load empties the
// model, a running reload only drops what it gathered. set_documents clears streaming_, so it is
// set afterwards.
void HistoryTableModel::begin_loading() {
    if (all_data_.empty() || reloading_) {
        if (!reloading_) {
            set_documents({});
        } else {
            pending_data_.clear();
            pending_keys_.clear();
        }
        streaming_ = true;
        update_count_text();
        return;
    }
    // Saved so abandon_loading can restore the text while the old rows stay on screen.
    count_text_before_reload_ = count_text_;
    reloading_ = true;
    streaming_ = true;
    pending_data_.clear();
    pending_keys_.clear();
    update_count_text();
}

// A reload restores the saved text and leaves the data untouched; a first load is emptied and the
// filter pass refills the empty table and its count text.
void HistoryTableModel::abandon_loading() {
    if (reloading_) {
        reloading_ = false;
        streaming_ = false;
        pending_data_.clear();
        pending_keys_.clear();
        set_count_text(count_text_before_reload_);
        return;
    }
    set_documents({});
    filter_data(filter_);
}

// Mismatched lengths drop the whole part, because keys_ must stay parallel to all_data_.
void HistoryTableModel::append_documents(std::vector<HistoryDocument> documents, std::vector<HistoryRowKeys> keys) {
    if (documents.size() != keys.size()) return;
    if (reloading_) {
        pending_data_.insert(pending_data_.end(), std::make_move_iterator(documents.begin()),
                             std::make_move_iterator(documents.end()));
        pending_keys_.insert(pending_keys_.end(), std::make_move_iterator(keys.begin()),
                             std::make_move_iterator(keys.end()));
        update_count_text();
        return;
    }
    // Only the new documents go through the last filter, so existing entries of filtered_ keep
    // their places.
    const auto first = static_cast<std::uint32_t>(all_data_.size());
    all_data_.insert(all_data_.end(), std::make_move_iterator(documents.begin()), std::make_move_iterator(documents.end()));
    keys_.insert(keys_.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    // Appending makes the cached full sort stale.
    drop_sorted_all();
    const Match match = match_of(filter_);
    for (auto i = first; i < keys_.size(); ++i) {
        if (match(keys_[i])) filtered_.push_back(i);
    }
    if (sort_column_) {
        // The rows on screen may change places: the view hears it as changed data, so its
        // scroll position and row count stay.
        if (sort_rows(filtered_, *sort_column_, sort_reverse_) && displayed_count_ > 0) {
            emit dataChanged(index(0, 0), index(displayed_count_ - 1, ColumnCount - 1));
        }
    }
    // The first page fills as soon as it has documents; later ones come by scrolling.
    if (displayed_count_ < BATCH_SIZE) {
        load_more_records();
    } else {
        update_count_text();
    }
    emit filtered_changed();
}

bool HistoryTableModel::finish_loading(const std::vector<std::uint32_t>& order) {
    streaming_ = false;
    const bool reloaded = reloading_;
    if (reloading_) {
        reloading_ = false;
        // The gathered parts replace the old data under one reset; order is then applied to
        // whichever data is current.
        beginResetModel();
        displayed_count_ = 0;
        all_data_ = std::move(pending_data_);
        keys_ = std::move(pending_keys_);
        pending_data_ = {};
        pending_keys_ = {};
        drop_sorted_all();
        endResetModel();
    }
    // An order whose length differs from all_data_ counts as the identity and is ignored. E.g.
    // {2,0,1} puts all_data_[2] first; {0,1,2} keeps the streamed order.
    bool identity = order.size() != all_data_.size();
    if (!identity) {
        identity = true;
        for (std::uint32_t i = 0; i < order.size() && identity; ++i) identity = order[i] == i;
    }
    if (!identity) {
        std::vector<HistoryDocument> documents;
        std::vector<RowKeys> keys;
        documents.reserve(order.size());
        keys.reserve(order.size());
        // order must list each position exactly once; each slot is moved from once and the old
        // vectors are then dropped.
        for (std::uint32_t i : order) {
            documents.push_back(std::move(all_data_[i]));
            keys.push_back(std::move(keys_[i]));
        }
        all_data_ = std::move(documents);
        keys_ = std::move(keys);
        drop_sorted_all();
        // Reordering invalidates every index in filtered_, so the filter runs again over the new
        // order.
        filter_data(filter_);
        return true;
    }
    // After a reload filtered_ still indexes the old data, so it is rebuilt even for the identity
    // order.
    if (reloaded) {
        filter_data(filter_);
        return true;
    }
    // Same order as streamed: the table the operator may be scrolling stays; only the text settles.
    update_count_text();
    return false;
}

// The pointers point into all_data_ and go stale when it is appended to, replaced or reordered.
std::vector<const HistoryDocument*> HistoryTableModel::filtered_documents() const {
    std::vector<const HistoryDocument*> out;
    out.reserve(filtered_.size());
    for (std::uint32_t index : filtered_) out.push_back(&all_data_[index]);
    return out;
}

// Filtered rows not yet exposed to the view give null as well.
const HistoryDocument* HistoryTableModel::document_at_row(int row) const {
    if (row < 0 || row >= displayed_count_ || static_cast<std::size_t>(row) >= filtered_.size()) return nullptr;
    return &all_data_[filtered_[row]];
}

// Empty and N/A values are skipped; the sets drop duplicates.
void HistoryFilterValues::add(const HistoryRowKeys& keys) {
    const auto put = [](std::set<std::string>& set, const std::string& value) {
        if (!value.empty() && value != "N/A") set.insert(value);
    };
    put(countries_, keys.country);
    put(provinces_, keys.province);
    put(districts_, keys.district);
    put(sectors_, keys.sector);
}

HistoryFilterOptions HistoryFilterValues::options() const {
    // std::set orders UTF-8 text bytewise, which is code-point order.
    const auto list = [](const std::set<std::string>& set) {
        QStringList out;
        out.reserve(qsizetype(set.size()));
        for (const std::string& value : set) out << QString::fromStdString(value);
        return out;
    };
    return {list(countries_), list(provinces_), list(districts_), list(sectors_)};
}

// Rebuilt from keys_ on each call, so it covers all_data_ but not the parts of a reload still
// pending.
HistoryFilterOptions HistoryTableModel::filter_options() const {
    HistoryFilterValues values;
    for (const RowKeys& keys : keys_) values.add(keys);
    return values.options();
}

// An empty filter value, or one equal to the all-entry text, becomes nullopt and matches
// everything.
HistoryTableModel::Match HistoryTableModel::match_of(const HistoryFilter& filter) const {
    const auto wanted = [this](const QString& value) -> std::optional<std::string> {
        if (value.isEmpty() || value == all_text_) return std::nullopt;
        return value.toStdString();
    };
    Match match;
    // Folded like the keys and trimmed, so surrounding spaces in the search box do not stop a
    // match.
    match.term = fold_for_search(filter.search).trimmed().toStdString();
    match.country = wanted(filter.country);
    match.province = wanted(filter.province);
    match.district = wanted(filter.district);
    match.sector = wanted(filter.sector);
    match.email_only = filter.email_only;
    match.status = filter.status;
    return match;
}

// The term may appear anywhere in the folded name or phone; the four place filters need exact
// equality; NotClosed accepts only an empty stored status.
bool HistoryTableModel::Match::operator()(const RowKeys& keys) const {
    if (!term.empty() && keys.folded_name.find(term) == std::string::npos &&
        keys.folded_phone.find(term) == std::string::npos) {
        return false;
    }
    if (country && keys.country != *country) return false;
    if (province && keys.province != *province) return false;
    if (district && keys.district != *district) return false;
    if (sector && keys.sector != *sector) return false;
    switch (status) {
    case HistoryFilter::Status::Any: break;
    case HistoryFilter::Status::NotClosed:
        if (!keys.status.empty()) return false;
        break;
    case HistoryFilter::Status::ClosedPermanently:
        if (keys.status != STATUS_CLOSED_PERMANENTLY) return false;
        break;
    case HistoryFilter::Status::ClosedTemporarily:
        if (keys.status != STATUS_CLOSED_TEMPORARILY) return false;
        break;
    }
    return !email_only || keys.has_email;
}

void HistoryTableModel::filter_data(const HistoryFilter& filter) {
    filter_ = filter;
    const Match match = match_of(filter);

    // With a sort in force, walk all_data in sorted order: the documents kept are then sorted as
    // a stable sort of the kept ones would order them. Only when the whole list cannot be sorted
    // (values that do not compare) is the kept part sorted by itself, which may still succeed.
    bool walk_sorted = false;
    if (sort_column_) {
        const std::pair<int, bool> wanted_sort{*sort_column_, sort_reverse_};
        // Rebuilt only when the column or direction differs or the data dropped the cache;
        // sorted_all_ok_ remembers whether that sort succeeded.
        if (sorted_all_for_ != wanted_sort) {
            sorted_all_.resize(all_data_.size());
            for (std::uint32_t i = 0; i < sorted_all_.size(); ++i) sorted_all_[i] = i;
            sorted_all_ok_ = sort_rows(sorted_all_, *sort_column_, sort_reverse_).ok();
            sorted_all_for_ = wanted_sort;
        }
        walk_sorted = sorted_all_ok_;
    }

    std::vector<std::uint32_t> kept;
    kept.reserve(all_data_.size());
    for (std::uint32_t n = 0; n < keys_.size(); ++n) {
        // Walking the sorted order leaves kept already sorted, with no sort of the subset needed.
        const std::uint32_t i = walk_sorted ? sorted_all_[n] : n;
        if (match(keys_[i])) kept.push_back(i);
    }
    // On failure kept stays in all_data_ order and the error is printed.
    if (sort_column_ && !walk_sorted) {
        if (const auto sorted = sort_rows(kept, *sort_column_, sort_reverse_); !sorted) {
            console_line("Sort error: " + sorted.error());
        }
    }
    filtered_ = std::move(kept);
    update_treeview();
}

Status HistoryTableModel::sort_rows(std::vector<std::uint32_t>& rows, int column, bool reverse) const {
    if (rows.size() < 2) return {};
    // Fact columns sort by their displayed text, which cannot fail.
    if (fact_column(column)) {
        sort_rows_by_text(rows, column, reverse);
        return {};
    }
    const FieldKey key = column_keys_[column];
    std::vector<const HistoryValue*> values;
    values.reserve(rows.size());
    for (std::uint32_t index : rows) values.push_back(all_data_[index].find(key));

    // Every pair need not be compared, but a sort must compare across any two groups it holds.
    const HistoryValue* first = values.front();
    // The first value fixes the group; any value of another group, or any unorderable value, fails
    // the sort with rows untouched. E.g. a Rating column of numbers with one text entry fails.
    const SortGroup group = group_of(first);
    for (const HistoryValue* value : values) {
        const SortGroup other = group_of(value);
        if (other == SortGroup::Unorderable || other != group || group == SortGroup::Unorderable) {
            // The message names the offending value before the first one; an unorderable first
            // value is paired with the second, which exists since rows holds at least two.
            const HistoryValue* a = (group == SortGroup::Unorderable) ? first : value;
            const HistoryValue* b = (group == SortGroup::Unorderable) ? values[1] : first;
            return fail(std::string("'<' not supported between instances of '") + type_name(a) + "' and '" +
                        type_name(b) + "'");
        }
    }

    // order permutes positions in rows, so the comparators index the parallel values, texts or
    // numbers; stable_sort keeps equal rows in their current order.
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto sort_by = [&](auto less) {
        // Swapping the arguments instead of negating keeps the ordering strict, so equal rows keep
        // their relative order in both directions.
        if (reverse) {
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
        } else {
            std::stable_sort(order.begin(), order.end(), less);
        }
    };
    switch (group) {
    case SortGroup::Text:
    case SortGroup::ObjectId: {
        std::vector<std::string_view> texts(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i]) texts[i] = values[i]->text;
        }
        // string_view compares bytewise (as unsigned), so UTF-8 text sorts by code point.
        sort_by([&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
        break;
    }
    case SortGroup::Date: {
        // No value here is null, since a missing field falls in the Text group.
        sort_by([&](std::uint32_t a, std::uint32_t b) { return values[a]->number < values[b]->number; });
        break;
    }
    case SortGroup::Number: {
        std::vector<double> numbers(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) numbers[i] = number_of(values[i]);
        sort_by([&](std::uint32_t a, std::uint32_t b) { return numbers[a] < numbers[b]; });
        break;
    }
    // Unreachable: an Unorderable group has already returned a failure above.
    case SortGroup::Unorderable: break;
    }
    // Maps the permuted positions back to the document indices rows held.
    std::vector<std::uint32_t> sorted(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = rows[order[i]];
    rows = std::move(sorted);
    return {};
}

void HistoryTableModel::sort_rows_by_text(std::vector<std::uint32_t>& rows, int column, bool reverse) const {
    std::vector<std::string> texts(rows.size());
    // Uses fact_cell, so labels and joined lists decide the order and a missing fact sorts as
    // empty text.
    for (std::size_t i = 0; i < rows.size(); ++i) texts[i] = fact_cell(all_data_[rows[i]], column).toStdString();
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Bytewise, so UTF-8 text sorts by code point, as the text columns do.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return reverse ? texts[b] < texts[a] : texts[a] < texts[b];
    });
    std::vector<std::uint32_t> sorted(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = rows[order[i]];
    rows = std::move(sorted);
}

bool HistoryTableModel::sort_by_column(int column) {
    if (column < 0 || column >= ColumnCount) return false;
    if (sort_column_ == column) {
        sort_reverse_ = !sort_reverse_;
    } else {
        sort_column_ = column;
        sort_reverse_ = false;
    }
    // Sorts a copy, so a failure leaves filtered_ as it was.
    std::vector<std::uint32_t> rows = filtered_;
    if (const auto sorted = sort_rows(rows, column, sort_reverse_); !sorted) {
        console_line("Sort error: " + sorted.error());
        return false;
    }
    if (rows.size() == all_data_.size()) {
        // Every document is shown: this order serves the next filter passes as well, so typing
        // after a sort does not sort again (and keeps equal rows where the click put them).
        sorted_all_ = rows;
        sorted_all_for_ = std::pair<int, bool>{column, sort_reverse_};
        sorted_all_ok_ = true;
    }
    filtered_ = std::move(rows);
    update_treeview();
    // The translated opening headings give way to the fixed ones; only the sorted column gets an
    // arrow, ▲ when reversed and ▼ ascending.
    for (int c = 0; c < ColumnCount; ++c) {
        headings_[c] = QString::fromUtf8(fixed_headings[c]);
        if (c == column) headings_[c] += sort_reverse_ ? QStringLiteral(" ▲") : QStringLiteral(" ▼");
    }
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    return true;
}

void HistoryTableModel::update_treeview() {
    // Dropping every exposed row first makes the view start again from the top with the first
    // batch.
    beginResetModel();
    displayed_count_ = 0;
    endResetModel();
    load_more_records();
    emit filtered_changed();
}

void HistoryTableModel::load_more_records() {
    // Keeps a nested call made while rows are inserted from inserting again; Done clears the flag
    // on every return path.
    if (is_loading_) return;
    is_loading_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{is_loading_};

    const int filtered = static_cast<int>(filtered_.size());
    if (filtered == 0) {
        update_count_text();
        return;
    }
    // Everything is already shown: nothing changes, not even the count text.
    if (displayed_count_ >= filtered) return;
    // E.g. 250 filtered and 200 shown: end is 250 and rows 200 to 249 are inserted.
    const int end = std::min(displayed_count_ + BATCH_SIZE, filtered);
    beginInsertRows(QModelIndex(), displayed_count_, end - 1);
    displayed_count_ = end;
    endInsertRows();
    update_count_text();
    emit batch_added();
}

void HistoryTableModel::update_count_text() {
    const qsizetype total = qsizetype(all_data_.size());
    const int filtered = static_cast<int>(filtered_.size());
    const int remaining = filtered - displayed_count_;
    // While streaming, the text counts documents that have arrived (the pending ones during a
    // reload) rather than the table's rows.
    if (streaming_) {
        // The translated total of what has arrived, and the translated word that it goes on.
        LanguageManager& lm = get_language_manager();
        const auto arrived = static_cast<long long>(arrived_count());
        set_count_text(lm.get("data_history.total_records", std::nullopt, {{"count", arrived}}) +
                       QStringLiteral(" | ") + lm.get("data_history.loading"));
    } else if (filtered == 0) {
        set_count_text(QStringLiteral("Total: %1 | Showing: 0").arg(total));
    } else if (remaining > 0) {
        // E.g. 1000 documents, 300 passing, 100 shown gives "Total: 1000 | Showing: 100/300 | +200
        // more (scroll down)".
        set_count_text(QStringLiteral("Total: %1 | Showing: %2/%3 | +%4 more (scroll down)")
                           .arg(total)
                           .arg(displayed_count_)
                           .arg(filtered)
                           .arg(remaining));
    } else {
        set_count_text(QStringLiteral("Total: %1 | Showing: %2").arg(total).arg(filtered));
    }
}

void HistoryTableModel::on_scroll(double /*first*/, double last) {
    if (last > 0.8 && !is_loading_) load_more_records();
}

void HistoryTableModel::set_count_text(const QString& text) {
    count_text_ = text;
    emit count_text_changed(text);
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const {
    // The view sees only the exposed rows, not every filtered one.
    return parent.isValid() ? 0 : displayed_count_;
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const HistoryDocument* document = document_at_row(index.row());
    if (!document || index.column() < 0 || index.column() >= ColumnCount) return {};
    // The origin column shows a label for the two known origins when it is set; anything else
    // falls through to the field's text below.
    if (index.column() == EmailOriginColumn) {
        const std::string value = document->text_of(column_keys_[EmailOriginColumn]);
        const EmailOrigin origin = email_origin_of(value);
        if (origin == EmailOrigin::found_on_site && !origin_found_label_.isEmpty()) return origin_found_label_;
        if (origin == EmailOrigin::made_up && !origin_made_up_label_.isEmpty()) return origin_made_up_label_;
    }
    if (fact_column(index.column())) return fact_cell(*document, index.column());
    return document->cell_text(column_keys_[index.column()]);
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and other roles are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    return heading(section);
}

}  // namespace qx
