/*
 * Shows a user's stored history records in a table that can be filtered, sorted, exported and
 * deleted. The constructor builds the HistoryTableModel and the widgets, then calls load_data.
 * load_data starts a loader: its part callback appends batches to the model, and its done callback
 * finishes, abandons or empties the load and refills the filter drop-downs. Every filter control
 * leads to filter_data, which passes current_filter to the model. The model's signals then update
 * the count label, mark the summary tab stale, and start a zero-delay timer that reports the
 * visible scroll fraction back to the model. Deletion and Excel export work on copies in
 * background tasks and report back through continuations that run on this window.
 */
#include "history/widgets/data_history_viewer.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/background_task.h"
#include "common/widgets/dialogs.h"
#include "common/widgets/styles.h"
#include "common/console.h"
#include "common/widgets/task_progress.h"
#include "history/history_export.h"
#include "history/history_store.h"
#include "history/history_summary.h"
#include "history/widgets/history_summary_view.h"
#include "i18n/language_manager.h"
#include "settings/settings_manager.h"

namespace qx {

namespace {

// Looks up a translated string by key, passing no fallback text, and fills in the named values.
QString tr_key(const std::string& key, const NamedValues& values = {}) {
    return get_language_manager().get(key, std::nullopt, values);
}

// The minimum width is measured in characters through char_width, so the control follows its font
// size rather than a fixed pixel count.
void set_char_width(QWidget* widget, int chars) { widget->setMinimumWidth(char_width(widget, chars, 16)); }

// File-type filter passed to get_save_file_name when export_data asks where to write the workbook.
const QString excel_filter = QStringLiteral("Excel files (*.xlsx);;All files (*.*)");

// Column widths in pixels, in column order.
constexpr int column_widths[HistoryTableModel::ColumnCount] = {180, 110, 180, 200, 220, 120, 90, 90, 140,
                                                               110, 60, 70, 220, 110, 90,  90, 160, 180,
                                                               300, 120, 260};

// Heading keys of the optional columns, in column order from FirstOptionalColumn.
constexpr const char* optional_heading_keys[] = {"data_history.column_phone_2", "data_history.column_rating",
                                                 "data_history.column_reviews", "data_history.column_maps_url",
                                                 "data_history.column_email_origin", "data_history.column_latitude",
                                                 "data_history.column_longitude", "data_history.column_feature_id",
                                                 "data_history.column_place_id", "data_history.column_opening_hours",
                                                 "data_history.column_status", "data_history.column_social_links"};
// Ensures each optional column has exactly one heading key. This is what lets the constructor and
// create_columns_menu index the array by column minus FirstOptionalColumn without running off
// either end.
static_assert(std::size(optional_heading_keys) ==
              HistoryTableModel::ColumnCount - HistoryTableModel::FirstOptionalColumn);

// Gives each listing action the suffix of its translation key and of its menu object name. For
// example, CopyPhone2 yields the key "data_history.copy_phone_2" and the object name
// "listing_copy_phone_2".
const char* listing_action_name(ListingAction action) {
    switch (action) {
    case ListingAction::OpenMapPage: return "open_map_page";
    case ListingAction::OpenWebsite: return "open_website";
    case ListingAction::CopyPhone: return "copy_phone";
    case ListingAction::CopyPhone2: return "copy_phone_2";
    case ListingAction::CopyEmail: return "copy_email";
    }
    // Reached only for a value outside the listed enumerators, which then gets an empty name.
    return "";
}

}  // namespace

// The model is built before the widgets because create_search_frame seeds every combo with
// model_->all_text(), and create_table hands model_ to the view. Loading starts at the end of
// construction, before the caller shows the window.
DataHistoryViewer::DataHistoryViewer(QWidget* parent, std::shared_ptr<CompanyRecords> mongodb_manager, std::string user_id,
                                     std::string terminal_id, ColorRecord colors)
    : QWidget(parent, Qt::Window),
      mongodb_manager_(std::move(mongodb_manager)),
      user_id_(std::move(user_id)),
      terminal_id_(std::move(terminal_id)),
      colors_(std::move(colors)) {
    // Closing the window destroys it, which nulls the QPointer held by open_data_history, so the
    // next open builds a new viewer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr_key("data_history.title"));
    resize(1400, 700);
    // Centering reads width() and height(), so it must come after resize.
    center_window();

    model_ = new HistoryTableModel(this);
    // This must run before create_search_frame, which copies the all-entry text into each filter
    // combo as its first item.
    model_->set_all_text(tr_key("data_history.filter_all"));
    // Headings in column order: nine fixed ones, then the optional ones from
    // optional_heading_keys. That is twenty-one in all, matching column_widths. Email and Website
    // are literal rather than translated.
    model_->set_opening_headings({tr_key("data_history.column_name"), tr_key("data_history.column_phone"),
                                  QStringLiteral("Email"), QStringLiteral("Website"),
                                  tr_key("data_history.column_address"), tr_key("data_history.column_sector"),
                                  tr_key("data_history.column_province"), tr_key("data_history.column_district"),
                                  tr_key("data_history.column_date"), tr_key(optional_heading_keys[0]),
                                  tr_key(optional_heading_keys[1]), tr_key(optional_heading_keys[2]),
                                  tr_key(optional_heading_keys[3]), tr_key(optional_heading_keys[4]),
                                  tr_key(optional_heading_keys[5]), tr_key(optional_heading_keys[6]),
                                  tr_key(optional_heading_keys[7]), tr_key(optional_heading_keys[8]),
                                  tr_key(optional_heading_keys[9]), tr_key(optional_heading_keys[10]),
                                  tr_key(optional_heading_keys[11])});
    model_->set_status_labels(tr_key("data_history.status_closed_permanently"),
                              tr_key("data_history.status_closed_temporarily"));
    model_->set_email_origin_labels(tr_key("data_history.email_origin_found"), tr_key("data_history.email_origin_made_up"));
    // Coalesces scroll checks. Any number of scroll, range or batch signals in one event-loop pass
    // start this zero-interval single-shot timer only once, so on_scroll runs once against the
    // settled scroll bar.
    scroll_timer_ = new QTimer(this);
    scroll_timer_->setSingleShot(true);
    scroll_timer_->setInterval(0);
    connect(scroll_timer_, &QTimer::timeout, this, &DataHistoryViewer::on_scroll);

    create_widgets();
    load_data();
}

DataHistoryViewer::~DataHistoryViewer() = default;

// Order matters: create_table runs create_columns_menu, which creates columns_button, and
// create_buttons then places that button. wire_widgets must come last because it connects widgets
// from every earlier step.
void DataHistoryViewer::create_widgets() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(15, 15, 15, 15);
    outer->setSpacing(10);
    create_title_row(outer);
    create_search_frame(outer);
    create_table(outer);
    create_buttons(outer);
    wire_widgets();
}

// Title row: title on the left, count on the right.
void DataHistoryViewer::create_title_row(QVBoxLayout* outer) {
    auto* title_row = new QHBoxLayout();
    title_label = new QLabel(tr_key("data_history.title"), this);
    title_label->setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
    title_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors_.primary));
    // Starts at zero. The model's count_text_changed signal and on_load_done overwrite it later.
    count_label = new QLabel(tr_key("data_history.total_records", {{"count", 0}}), this);
    count_label->setFont(QFont(QStringLiteral("Arial"), 10));
    count_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors_.dark));
    title_row->addWidget(title_label);
    title_row->addStretch(1);
    title_row->addWidget(count_label);
    outer->addLayout(title_row);
}

// The search frame: the text search, then the filters.
void DataHistoryViewer::create_search_frame(QVBoxLayout* outer) {
    auto* search_frame = new QGroupBox(tr_key("data_history.search_label"), this);
    auto* search_layout = new QVBoxLayout(search_frame);
    search_layout->setContentsMargins(10, 10, 10, 10);
    auto* first_row = new QHBoxLayout();
    auto* search_caption = new QLabel(tr_key("data_history.search_placeholder"), search_frame);
    search_caption->setFont(QFont(QStringLiteral("Arial"), 10));
    search_entry = new QLineEdit(search_frame);
    set_char_width(search_entry, 40);
    clear_button = new QPushButton(tr_key("data_history.button_clear"), search_frame);
    set_char_width(clear_button, 15);
    refresh_button = new QPushButton(tr_key("data_history.button_refresh"), search_frame);
    set_char_width(refresh_button, 10);
    first_row->addWidget(search_caption);
    first_row->addWidget(search_entry);
    first_row->addWidget(clear_button);
    first_row->addWidget(refresh_button);
    first_row->addStretch(1);
    search_layout->addLayout(first_row);

    auto* second_row = new QHBoxLayout();
    // Each drop-down starts with only the all-entry. update_filter_options adds the real values
    // once data arrives.
    const auto add_filter = [&](const std::string& key, int chars) {
        auto* label = new QLabel(tr_key(key) + QStringLiteral(":"), search_frame);
        label->setFont(QFont(QStringLiteral("Arial"), 9));
        auto* combo = new QComboBox(search_frame);
        combo->setEditable(false);
        combo->setMinimumContentsLength(chars);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->addItem(model_->all_text());
        second_row->addWidget(label);
        second_row->addWidget(combo);
        return combo;
    };
    country_combo = add_filter("data_history.filter_country", 15);
    province_combo = add_filter("data_history.filter_province", 15);
    district_combo = add_filter("data_history.filter_district", 15);
    sector_combo = add_filter("data_history.filter_sector", 20);
    // Passes its own default text to get instead of going through tr_key, so a missing translation
    // still shows a label.
    email_only_check = new QCheckBox(
        get_language_manager().get("data_history.filter_email_only", QStringLiteral("EPosta Olanları Göster")),
        search_frame);
    second_row->addWidget(email_only_check);
    // The closed status, in the order of HistoryFilter::Status.
    status_combo = new QComboBox(search_frame);
    status_combo->setObjectName(QStringLiteral("history_status_filter"));
    // current_filter casts the combo index straight to HistoryFilter::Status, so these four
    // entries must stay in that enum's order.
    for (const char* key : {"data_history.filter_status_any", "data_history.filter_status_not_closed",
                            "data_history.status_closed_permanently", "data_history.status_closed_temporarily"}) {
        status_combo->addItem(tr_key(key));
    }
    second_row->addWidget(new QLabel(tr_key("data_history.filter_status"), search_frame));
    second_row->addWidget(status_combo);
    second_row->addStretch(1);
    search_layout->addLayout(second_row);
    outer->addWidget(search_frame);
}

// The table and the summary, as two tabs.
void DataHistoryViewer::create_table(QVBoxLayout* outer) {
    tree = new QTableView(this);
    tree->setModel(model_);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // View sorting stays off. Header clicks reach sort_by_column instead, and the model does the
    // sorting.
    tree->setSortingEnabled(false);
    tree->verticalHeader()->setVisible(false);
    // Row height is the font's line height plus 8 pixels of padding.
    tree->verticalHeader()->setDefaultSectionSize(tree->fontMetrics().height() + 8);
    tree->horizontalHeader()->setSectionsClickable(true);
    tree->horizontalHeader()->setHighlightSections(false);
    tree->horizontalHeader()->setStretchLastSection(false);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setWordWrap(false);
    for (int c = 0; c < HistoryTableModel::ColumnCount; ++c) tree->setColumnWidth(c, column_widths[c]);
    // Lets eventFilter intercept Ctrl+A pressed on the table.
    tree->installEventFilter(this);
    // Both the cells and the header use custom menus, connected in wire_widgets. A row opens its
    // listing menu; the header opens the columns menu.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);

    // The table and the summary share the space as two tabs.
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("history_tabs"));
    tabs->addTab(tree, tr_key("data_history.tab_records"));
    summary_view = new HistorySummaryView(tabs);
    summary_view->setObjectName(QStringLiteral("history_summary"));
    tabs->addTab(summary_view, tr_key("data_history.tab_summary"));
    outer->addWidget(tabs, 1);
    // Must follow the creation of tree, because apply_shown_columns hides columns on it. It also
    // creates columns_button, which create_buttons needs.
    create_columns_menu();
}

// The button row.
void DataHistoryViewer::create_buttons(QVBoxLayout* outer) {
    auto* buttons = new QHBoxLayout();
    export_filtered_button = new QPushButton(
        get_language_manager().get("data_history.button_export_filtered", QStringLiteral("Export Filtered Data")), this);
    set_char_width(export_filtered_button, 22);
    export_selected_button = new QPushButton(
        get_language_manager().get("data_history.button_export_selected", QStringLiteral("Export Selected")), this);
    set_char_width(export_selected_button, 18);
    delete_button = new QPushButton(tr_key("data_history.button_delete"), this);
    set_char_width(delete_button, 20);
    close_button = new QPushButton(tr_key("data_history.button_close"), this);
    set_char_width(close_button, 15);
    buttons->addWidget(export_filtered_button);
    buttons->addWidget(export_selected_button);
    buttons->addWidget(delete_button);
    // columns_button was created earlier by create_columns_menu, called from create_table.
    buttons->addWidget(columns_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    outer->addLayout(buttons);
}

void DataHistoryViewer::wire_widgets() {
    // Any filter change refilters immediately. The four drop-downs use activated, which fires only
    // on a user choice, so refilling them in code does not refilter. The status combo uses
    // currentIndexChanged, so clear_all_filters blocks its signals.
    connect(search_entry, &QLineEdit::textChanged, this, [this] { filter_data(); });
    for (QComboBox* combo : {country_combo, province_combo, district_combo, sector_combo}) {
        connect(combo, &QComboBox::activated, this, [this] { filter_data(); });
    }
    connect(email_only_check, &QCheckBox::toggled, this, [this] { filter_data(); });
    connect(status_combo, &QComboBox::currentIndexChanged, this, [this] { filter_data(); });
    connect(clear_button, &QPushButton::clicked, this, &DataHistoryViewer::clear_all_filters);
    connect(refresh_button, &QPushButton::clicked, this, &DataHistoryViewer::load_data);
    connect(tree->horizontalHeader(), &QHeaderView::sectionClicked, this, &DataHistoryViewer::sort_by_column);
    connect(export_filtered_button, &QPushButton::clicked, this, &DataHistoryViewer::export_to_excel);
    connect(export_selected_button, &QPushButton::clicked, this, &DataHistoryViewer::export_selected);
    connect(delete_button, &QPushButton::clicked, this, &DataHistoryViewer::delete_selected);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(tree, &QTableView::doubleClicked, this, &DataHistoryViewer::on_double_click);
    // A fresh menu is built for each request and destroyed by the unique_ptr once exec returns. A
    // click outside any row shows nothing.
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = tree->indexAt(pos);
        if (!index.isValid()) return;
        std::unique_ptr<QMenu> menu(listing_menu(index.row()));
        menu->exec(tree->viewport()->mapToGlobal(pos));
    });
    connect(tree->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        columns_menu->exec(tree->horizontalHeader()->mapToGlobal(pos));
    });
    // A filter change rebuilds the summary only if its tab is showing. Otherwise it sets the stale
    // flag, and the tab-change handler below rebuilds the summary when the tab is opened.
    connect(model_, &HistoryTableModel::filtered_changed, this, &DataHistoryViewer::summary_stale);
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (summary_stale_ && tabs->currentWidget() == summary_view) refresh_summary();
    });
    // Choosing a different place grouping in the summary rebuilds it straight away.
    connect(summary_view, &HistorySummaryView::place_changed, this, &DataHistoryViewer::refresh_summary);

    connect(model_, &HistoryTableModel::count_text_changed, count_label, &QLabel::setText);
    // Adding a batch changes the visible part again: a tall window may take several in a row.
    connect(model_, &HistoryTableModel::batch_added, this, &DataHistoryViewer::schedule_scroll_check);
    // A value change (scrolling) and a range change (resize or new rows) both alter which rows are
    // visible.
    connect(tree->verticalScrollBar(), &QScrollBar::valueChanged, this, &DataHistoryViewer::schedule_scroll_check);
    connect(tree->verticalScrollBar(), &QScrollBar::rangeChanged, this, &DataHistoryViewer::schedule_scroll_check);
}

// Adds one checkable action per optional column. Each action's data holds its column index, which
// apply_shown_columns and set_column_shown read back. Its object name is "show_column_" followed
// by the column's id.
void DataHistoryViewer::create_columns_menu() {
    columns_menu = new QMenu(this);
    columns_menu->setObjectName(QStringLiteral("history_columns_menu"));
    for (int c = HistoryTableModel::FirstOptionalColumn; c < HistoryTableModel::ColumnCount; ++c) {
        QAction* action = columns_menu->addAction(tr_key(optional_heading_keys[c - HistoryTableModel::FirstOptionalColumn]));
        action->setObjectName(QStringLiteral("show_column_") + QLatin1String(HistoryTableModel::column_ids[c]));
        action->setCheckable(true);
        action->setData(c);
        connect(action, &QAction::toggled, this, [this, c](bool on) { set_column_shown(c, on); });
    }
    columns_button = new QToolButton(this);
    columns_button->setObjectName(QStringLiteral("history_columns_button"));
    columns_button->setText(tr_key("data_history.button_columns"));
    columns_button->setPopupMode(QToolButton::InstantPopup);
    columns_button->setMenu(columns_menu);
    // Applies the saved visibility while building the table, so hidden columns are hidden before
    // the first show.
    apply_shown_columns();
}

// An optional column is shown only if its id is in the saved list, so an empty list hides every
// optional column. Fixed columns have no action here and are never touched. The signal blocker
// keeps toggled from calling set_column_shown, which would write the settings back while they are
// being restored.
void DataHistoryViewer::apply_shown_columns() {
    const std::vector<std::string> shown = get_settings_manager().get_history_shown_columns();
    for (QAction* action : columns_menu->actions()) {
        const int column = action->data().toInt();
        const bool on = std::find(shown.begin(), shown.end(), HistoryTableModel::column_ids[column]) != shown.end();
        const QSignalBlocker blocker(action);
        action->setChecked(on);
        tree->setColumnHidden(column, !on);
    }
}

// Reads visibility from the view; set_column_shown treats this as the source of truth when saving.
bool DataHistoryViewer::column_shown(int column) const { return !tree->isColumnHidden(column); }

// Ignores fixed columns. Hides or shows the column, updates the matching check mark without
// re-entering through toggled, then rebuilds the whole list of shown ids from the view and saves
// it. For example, showing Rating while Phone 2 is already shown saves both ids, in menu order.
void DataHistoryViewer::set_column_shown(int column, bool shown) {
    if (!HistoryTableModel::optional_column(column)) return;
    tree->setColumnHidden(column, !shown);
    std::vector<std::string> ids;
    for (QAction* action : columns_menu->actions()) {
        const int c = action->data().toInt();
        if (c == column && action->isChecked() != shown) {
            const QSignalBlocker blocker(action);
            action->setChecked(shown);
        }
        if (column_shown(c)) ids.emplace_back(HistoryTableModel::column_ids[c]);
    }
    get_settings_manager().set_history_shown_columns(ids);
}

// Builds one item per listing action, each enabled only if the row's document has a target for
// that action. The caller owns the returned menu. For a row with no document, every item is
// disabled and none is connected.
QMenu* DataHistoryViewer::listing_menu(int row) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("listing_menu"));
    const HistoryDocument* document = model_->document_at_row(row);
    for (ListingAction action : listing_actions()) {
        const char* name = listing_action_name(action);
        QAction* item = menu->addAction(tr_key(std::string("data_history.") + name));
        item->setObjectName(QStringLiteral("listing_") + QLatin1String(name));
        item->setEnabled(document && listing_action_target(*document, action).has_value());
        if (!document) continue;
        // The menu acts on its own copy: the table may reload while the menu is open.
        connect(item, &QAction::triggered, this, [this, copy = *document, action] { run_listing_action(copy, action); });
    }
    return menu;
}

// Map and website targets are parsed in strict mode and passed to the URL opener; the other
// targets are copied to the clipboard as text. Nothing happens if there is no target, or for copy
// actions if there is no clipboard.
void DataHistoryViewer::run_listing_action(const HistoryDocument& document, ListingAction action) {
    const auto target = listing_action_target(document, action);
    if (!target) return;
    if (action == ListingAction::OpenMapPage || action == ListingAction::OpenWebsite) {
        // The update window's launcher: the browser must not inherit the configuration's secrets.
        open_url_(QUrl(*target, QUrl::StrictMode));
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(*target);
    }
}

// Chooses the action by column. The website, maps, phone, phone 2 and email columns run only their
// own action. Any other column tries the map page first, then the website. For example,
// double-clicking the Address cell of a record that has only a website opens the website; a record
// with neither does nothing.
void DataHistoryViewer::on_double_click(const QModelIndex& index) {
    const HistoryDocument* document = index.isValid() ? model_->document_at_row(index.row()) : nullptr;
    if (!document) return;
    std::vector<ListingAction> tried;
    switch (index.column()) {
    case HistoryTableModel::Website: tried = {ListingAction::OpenWebsite}; break;
    case HistoryTableModel::MapsUrl: tried = {ListingAction::OpenMapPage}; break;
    case HistoryTableModel::Phone: tried = {ListingAction::CopyPhone}; break;
    case HistoryTableModel::Phone2: tried = {ListingAction::CopyPhone2}; break;
    case HistoryTableModel::Email: tried = {ListingAction::CopyEmail}; break;
    default: tried = {ListingAction::OpenMapPage, ListingAction::OpenWebsite}; break;
    }
    for (ListingAction action : tried) {
        if (listing_action_target(*document, action)) return run_listing_action(*document, action);
    }
}

// Slot for the model's filtered_changed signal.
void DataHistoryViewer::summary_stale() {
    summary_stale_ = true;
    if (tabs && tabs->currentWidget() == summary_view) refresh_summary();
}

void DataHistoryViewer::refresh_summary() {
    // Summarizes the model's row keys and filtered data, grouped by the place chosen in the
    // summary view.
    summary_view->show_summary(summarize_history(model_->row_keys(), model_->filtered_data(), summary_view->place()));
    // Clearing the flag stops later tab switches from rebuilding the summary until the next filter
    // change.
    summary_stale_ = false;
}

void DataHistoryViewer::center_window() {
    // Centers the window on the primary screen's full geometry, offset by the screen's origin. For
    // example, a 1400x700 window on a 1920x1080 screen at (0,0) moves to (260,190). Without a
    // screen the window stays where it is.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const int x = area.width() / 2 - width() / 2;
    const int y = area.height() / 2 - height() / 2;
    move(area.x() + x, area.y() + y);
}

void DataHistoryViewer::load_data() {
    // Saves the current count text so a failed load can put it back.
    label_before_load_ = count_label->text();
    model_->begin_loading();
    // The filtered export stays off until on_load_done, which re-enables it whatever the outcome.
    export_filtered_button->setEnabled(false);
    HistoryLoader::Callbacks callbacks;
    callbacks.part = [this](HistoryPart part) { on_part(std::move(part)); };
    callbacks.done = [this](const HistoryLoad& status, const std::vector<std::uint32_t>& order,
                            const HistoryFilterOptions& options) { on_load_done(status, order, options); };
    loader_.start(user_id_, std::move(callbacks));
}

void DataHistoryViewer::on_part(HistoryPart part) {
    // Checked before appending: only the first batch of a load fills the drop-downs here.
    const bool first = model_->all_data().empty();
    model_->append_documents(std::move(part.documents), std::move(part.keys));
    // The drop-down lists offer what the first page holds until everything is there.
    if (first) update_filter_options();
}

void DataHistoryViewer::on_load_done(const HistoryLoad& status, const std::vector<std::uint32_t>& order,
                                     const HistoryFilterOptions& options) {
    // Every outcome re-enables the filtered export and emits loaded at the end.
    export_filtered_button->setEnabled(true);
    if (status.status == HistoryLoad::Status::NotConnected) {
        // No database: the empty table, whatever was shown before.
        model_->set_documents({});
        count_label->setText(tr_key("data_history.total_records", {{"count", 0}}));
        show_loading_error("Database connection failed");
    } else if (status.status == HistoryLoad::Status::Failed) {
        // A failed read changes nothing: emptying the table would look as if the records were gone.
        model_->abandon_loading();
        count_label->setText(label_before_load_);
        show_loading_error(status.error);
    } else {
        // filter_data runs if finish_loading returns true or a drop-down selection has dropped
        // back to the all-entry.
        const bool refiltered = model_->finish_loading(order);
        update_filter_options(options);
        // The filter controls keep their selections across a reload, and so does the list; a
        // choice the new lists no longer hold falls back to the all-entry, which filters anew.
        const HistoryFilter now = current_filter(), before = model_->last_filter();
        const bool changed = now.country != before.country || now.province != before.province ||
                             now.district != before.district || now.sector != before.sector;
        if (changed || refiltered) filter_data();
        // The final count is the size of all loaded data, not the filtered rows.
        count_label->setText(get_language_manager().get(
            "data_history.total_records", std::nullopt, {{"count", static_cast<long long>(model_->all_data().size())}}));
    }
    emit loaded();
}

void DataHistoryViewer::show_loading_error(const std::string& error) {
    LanguageManager& lm = get_language_manager();
    // Wraps the error text in the loading-error message.
    dialogs().error(this, lm.get("common.error"), lm.get("data_history.error_loading", std::nullopt, {{"error", error}}));
}

// Uses the options the model builds from the data loaded so far. With no data, the drop-downs keep
// their current entries.
void DataHistoryViewer::update_filter_options() {
    if (model_->all_data().empty()) return;
    update_filter_options(model_->filter_options());
}

void DataHistoryViewer::update_filter_options(const HistoryFilterOptions& options) {
    if (model_->all_data().empty()) return;
    // Keeps the current selection if its exact, case-sensitive text is still listed; otherwise
    // falls back to index 0, the all-entry. Signals are blocked so the refill itself does not
    // trigger a filter pass.
    const auto refill = [this](QComboBox* combo, const QStringList& values) {
        const QString current = combo->currentText();
        const QSignalBlocker blocker(combo);
        combo->clear();
        combo->addItem(model_->all_text());
        combo->addItems(values);
        const int index = combo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
        combo->setCurrentIndex(index >= 0 ? index : 0);
    };
    refill(country_combo, options.countries);
    refill(province_combo, options.provinces);
    refill(district_combo, options.districts);
    refill(sector_combo, options.sectors);
}

// Takes a snapshot of every filter control.
HistoryFilter DataHistoryViewer::current_filter() const {
    HistoryFilter filter;
    filter.search = search_entry->text();
    filter.country = country_combo->currentText();
    filter.province = province_combo->currentText();
    filter.district = district_combo->currentText();
    filter.sector = sector_combo->currentText();
    filter.email_only = email_only_check->isChecked();
    // An index of -1 (nothing selected) is clamped to 0, the first Status value.
    filter.status = static_cast<HistoryFilter::Status>(std::max(0, status_combo->currentIndex()));
    return filter;
}

void DataHistoryViewer::filter_data() {
    model_->filter_data(current_filter());
    // Rows have changed underneath, so the view returns to the top.
    tree->scrollToTop();
}

void DataHistoryViewer::sort_by_column(int column) {
    // Scrolls only when the model reports that it re-sorted.
    if (model_->sort_by_column(column)) tree->scrollToTop();
}

void DataHistoryViewer::update_treeview() { model_->update_treeview(); }

void DataHistoryViewer::load_more_records() { model_->load_more_records(); }

// Resets every control with its signals blocked, so the reset ends in one filter pass instead of
// one per control.
void DataHistoryViewer::clear_all_filters() {
    {
        const QSignalBlocker a(search_entry), b(email_only_check), d(status_combo);
        search_entry->clear();
        email_only_check->setChecked(false);
        status_combo->setCurrentIndex(0);
        for (QComboBox* combo : {country_combo, province_combo, district_combo, sector_combo}) {
            const QSignalBlocker c(combo);
            combo->setCurrentIndex(0);
        }
    }
    filter_data();
}

void DataHistoryViewer::schedule_scroll_check() {
    // A timer that is already running is left alone, so several requests before it fires merge
    // into one check.
    if (!scroll_timer_->isActive()) scroll_timer_->start();
}

// Turns the scroll bar into the visible fraction of the rows, using span = range + pageStep. For
// example, min 0, max 900, page 100 and value 450 give 0.45 to 0.55. When everything fits (max
// equals min), it reports 0 to 1.
void DataHistoryViewer::on_scroll() {
    // An empty table has nothing to scroll: the count line after a load stays as it is.
    if (model_->rowCount() == 0) return;
    const QScrollBar* bar = tree->verticalScrollBar();
    const double span = double(bar->maximum() - bar->minimum()) + bar->pageStep();
    double first = 0.0, last = 1.0;
    if (span > 0 && bar->maximum() > bar->minimum()) {
        first = double(bar->value() - bar->minimum()) / span;
        last = double(bar->value() - bar->minimum() + bar->pageStep()) / span;
    }
    model_->on_scroll(first, last);
}

// Only Ctrl+A on the table is taken here; every other event goes on to the base class.
bool DataHistoryViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            select_all_records();
            return true;  // handled here, nothing else acts on it
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A failure is only logged to the console; the user sees nothing.
void DataHistoryViewer::select_all_records() {
    try {
        tree->selectAll();
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to select all records: ") + e.what());
    }
}

// Rows are sorted so documents come back in table order, whatever order they were clicked in. Rows
// with no document are skipped.
std::vector<const HistoryDocument*> DataHistoryViewer::selected_documents() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tree->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<const HistoryDocument*> out;
    for (int row : rows) {
        if (const HistoryDocument* document = model_->document_at_row(row)) out.push_back(document);
    }
    return out;
}

// Asks for confirmation with the selected count. Each target keeps only the _id field, so a
// document without one becomes an empty target. The button stays disabled until the continuation
// runs.
void DataHistoryViewer::delete_selected() {
    LanguageManager& lm = get_language_manager();
    const auto selected = selected_documents();
    if (selected.empty()) {
        dialogs().warning(this, lm.get("common.warning"), lm.get("data_history.delete_no_selection"));
        return;
    }
    const auto count = static_cast<long long>(selected.size());
    if (!dialogs().ask_yes_no_warning(this, lm.get("data_history.confirm_delete_title"),
                                      lm.get("data_history.confirm_delete_message", std::nullopt, {{"count", count}}))) {
        return;
    }
    // The task keeps its own copies of the ids: the table may reload meanwhile.
    static const FieldKey id_key = field_key("_id");
    auto targets = std::make_shared<std::vector<HistoryDocument>>();
    for (const HistoryDocument* document : selected) {
        HistoryDocument target;
        if (const HistoryValue* id = document->find(id_key)) target.set(id_key, *id);
        targets->push_back(std::move(target));
    }
    delete_button->setEnabled(false);
    // The worker points at its own copies and calls delete_documents. The returned continuation
    // re-enables the button, reports the result and emits deleted. count is the number selected,
    // used in the message when nothing was deleted.
    deletion_->run([this, store = mongodb_manager_, targets, count](TaskControl&) -> BackgroundTask::Continuation {
        std::vector<const HistoryDocument*> pointers;
        for (const HistoryDocument& target : *targets) pointers.push_back(&target);
        auto report = HistoryStore(*store).delete_documents(pointers);
        return [this, report, count] {
            delete_button->setEnabled(true);
            report_deletion(report, count);
            emit deleted();
        };
    });
}

// An error result reuses the loading-error text. If all were deleted, it shows a success message
// and reloads. If some were deleted, it shows a warning with both counts and reloads; for example,
// 5 selected with 3 deleted and 2 failed gives the warning. If none were deleted, it shows an
// error with the selected count and does not reload.
void DataHistoryViewer::report_deletion(const Result<HistoryDeletion>& report, long long count) {
    LanguageManager& lm = get_language_manager();
    if (!report) {
        dialogs().error(this, lm.get("common.error"),
                        lm.get("data_history.error_loading", std::nullopt, {{"error", report.error()}}));
        return;
    }
    const QString success = lm.get("data_history.delete_success", std::nullopt, {{"success", report->deleted}});
    if (report->deleted > 0 && report->failed == 0) {
        dialogs().information(this, lm.get("common.success"), success);
        load_data();
    } else if (report->deleted > 0) {
        dialogs().warning(this, lm.get("common.warning"),
                          success + QStringLiteral("\n") +
                              lm.get("data_history.delete_error", std::nullopt, {{"failed", report->failed}}));
        load_data();
    } else {
        dialogs().error(this, lm.get("common.error"),
                        lm.get("data_history.delete_error", std::nullopt, {{"failed", count}}));
    }
}

// Exports the filtered rows. The "all" type goes into the suggested file name.
void DataHistoryViewer::export_to_excel() {
    if (model_->filtered_data().empty()) {
        dialogs().warning(this, tr_key("common.warning"), tr_key("data_history.export_no_data"));
        return;
    }
    export_data(model_->filtered_documents(), QStringLiteral("all"));
}

// Exports only the selected rows, in table order, under the "selected" type.
void DataHistoryViewer::export_selected() {
    const auto selected = selected_documents();
    if (selected.empty()) {
        dialogs().warning(this, tr_key("common.warning"), tr_key("data_history.export_no_data"));
        return;
    }
    export_data(selected, QStringLiteral("selected"));
}

void DataHistoryViewer::export_data(const std::vector<const HistoryDocument*>& data, const QString& export_type) {
    // The table is built and the file written on a worker, from a copy of the documents; one at a time.
    if (!export_task_) {
        export_task_ = new BackgroundTask(this);
        show_task_progress(this, *export_task_, tr_key("data_history.exporting"), tr_key("common.cancel"));
    }
    const auto show_error = [this](const std::string& error) {
        dialogs().error(this, tr_key("common.error"), tr_key("data_history.export_error", {{"error", error}}));
    };
    // The table first: a table that cannot be built is reported without asking for a file.
    build_history_export_table_in_background(*export_task_, data, [this, show_error, export_type](
                                                                      std::shared_ptr<const XlsxTable> table,
                                                                      const std::string& error) {
        // Build failures are reported; a stop requested during the build ends silently before the
        // save dialog opens.
        if (!table) return show_error(error);
        if (export_task_->stop_requested()) return;
        const auto chosen = dialogs().get_save_file_name(this, tr_key("common.save_as"),
                                                         history_export_file_name(export_type), excel_filter);
        // Cancelling the dialog, or an empty name, ends without writing or showing a message.
        if (!chosen || chosen->isEmpty()) return;
        const QString path = with_default_extension(*chosen);
        // The count is read before the table is moved into the writer.
        const auto count = static_cast<long long>(table->documents.size());
        write_xlsx_table_in_background(
            *export_task_, path.toStdString(), std::move(table),
            [this, path, count, show_error](XlsxWriteOutcome outcome, const std::string& error) {
                if (outcome == XlsxWriteOutcome::Failed) return show_error(error);
                if (outcome == XlsxWriteOutcome::Cancelled) return;  // as a cancelled save dialog: no message
                dialogs().information(this, tr_key("common.success"),
                                      tr_key("data_history.export_success", {{"filename", path}, {"count", count}}));
            });
    });
}

// If the window still exists, it is restored, raised, focused and returned; the cast yields null
// if that window is not a viewer. Otherwise a new viewer is built, stored and shown. If
// construction throws, the error is shown, window is left as it was, and nullptr is returned.
DataHistoryViewer* open_data_history(QPointer<QWidget>& window, QWidget* parent, std::shared_ptr<CompanyRecords> mongodb_manager,
                                     const std::string& user_id, const std::string& terminal_id,
                                     const ColorRecord& colors) {
    if (window) {
        if (window->isMinimized()) window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
        window->setFocus();
        return qobject_cast<DataHistoryViewer*>(window.data());
    }
    try {
        auto* viewer = new DataHistoryViewer(parent, mongodb_manager, user_id, terminal_id, colors);
        window = viewer;
        viewer->show();
        return viewer;
    } catch (const std::exception& e) {
        dialogs().error(parent, QStringLiteral("Error"),
                        QStringLiteral("Failed to open data history:\n%1").arg(QString::fromUtf8(e.what())));
        return nullptr;
    }
}

}  // namespace qx
