/*
 * Builds the settings group box as one grid: country and province combos in rows 0 and 1, the
 * multi-select district list in row 2 with its Select All and Clear buttons in row 3, the sector
 * column in row 4, and the hidden scroll and headless options in rows 5 and 6. The panel forwards
 * combo activations, search edits and the add and remove clicks as signals. Its owner fills the
 * province, district and sector lists through the show_ methods and reads the choices back through
 * the selected_ accessors. District rows keep their province and district in item data, so
 * selected_district_locations does not depend on the shown text.
 */
#include "app/widgets/selection_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/widgets/panel_parts.h"
#include "common/text.h"
#include "i18n/language_manager.h"

namespace qx {
namespace {

// Item data of a district row: its province and district names (the run searches by these, never
// by the row's text).
constexpr int kProvinceRole = Qt::UserRole;
constexpr int kDistrictRole = Qt::UserRole + 1;

// Gives the two combos, both lists and the search field one common fixed width, so the grid's
// second column keeps a single width.
void fix_width(QWidget* widget) { widget->setFixedWidth(char_width(widget, 28, 24)); }

// The height is bounded by the font's line height. The list shows at least min_rows lines and at
// most max_rows lines plus 8 pixels. For example, with a 16-pixel line, the district list's 6 and
// 8 rows give 96 to 136 pixels. MultiSelection lets a plain click toggle a row without Ctrl.
QListWidget* multi_select_list(const char* object_name, int min_rows, int max_rows) {
    auto* list = new QListWidget;
    list->setObjectName(QLatin1String(object_name));
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    // With the scroll bar always on, the rows' usable width stays the same whether or not they
    // overflow the visible height.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fix_width(list);
    list->setMinimumHeight(list->fontMetrics().height() * min_rows);
    list->setMaximumHeight(list->fontMetrics().height() * max_rows + 8);
    return list;
}

// Two buttons side by side at the left of a row.
QHBoxLayout* left_aligned(QPushButton* first, QPushButton* second) {
    auto* row = new QHBoxLayout;
    row->addWidget(first);
    row->addWidget(second);
    row->addStretch(1);
    return row;
}

// Collects the selected rows' text in list order, top to bottom, not in the order they were
// clicked. An empty list, or a list with nothing selected, gives an empty result.
QStringList selected_texts(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) rows << list->item(i)->text();
    }
    return rows;
}

}  // namespace

// The title and captions set here stand until retranslate replaces them. Row 4, the sector column,
// is the only row given stretch, so it takes all spare height while the hidden rows 5 and 6 stay
// compact.
SelectionPanel::SelectionPanel(QWidget* parent) : QGroupBox("Search Settings", parent) {
    setObjectName("settings_frame");
    auto* form = new QGridLayout(this);
    form->setContentsMargins(10, 10, 10, 10);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    build_location_rows(form);
    build_sector_rows(form);

    // Hidden options: runs use 20 scroll passes, and a hidden browser unless the operator, after
    // Ctrl+Shift+F2, clears the box.
    max_scroll_label_ = caption("max_scroll_label", "Max Scroll:");
    max_scroll_spinbox_ = new QSpinBox;
    max_scroll_spinbox_->setObjectName("max_scroll_spinbox");
    // QSpinBox clamps any value outside 5 to 50. max_scroll() reads the box whether or not it is
    // shown.
    max_scroll_spinbox_->setRange(5, 50);
    max_scroll_spinbox_->setValue(20);
    form->addWidget(max_scroll_label_, 5, 0);
    form->addWidget(max_scroll_spinbox_, 5, 1);
    // Both widgets are already placed in the grid, so showing them later needs no layout work.
    max_scroll_label_->hide();
    max_scroll_spinbox_->hide();

    headless_checkbox_ = new QCheckBox("Headless Mode (background)");
    headless_checkbox_->setObjectName("headless_checkbox");
    headless_checkbox_->setChecked(true);
    form->addWidget(headless_checkbox_, 6, 0, 1, 2);
    // Only toggle_headless_visibility shows the box again. headless() reads the check state even
    // while the box is hidden.
    headless_checkbox_->hide();
    form->setRowStretch(4, 1);
}

// Builds grid rows 0 to 3. The combos carry no provinces until show_provinces fills them.
void SelectionPanel::build_location_rows(QGridLayout* form) {
    country_label_ = caption("country_label", "Country:");
    country_combo_ = new QComboBox;
    country_combo_->setObjectName("country_combo");
    // Named in the interface language (see retranslate).
    country_combo_->addItems({"Turkey", "Germany", "USA", "UK"});
    country_combo_->setCurrentIndex(0);
    fix_width(country_combo_);
    form->addWidget(country_label_, 0, 0);
    form->addWidget(country_combo_, 0, 1);
    // textActivated fires only on the operator's choice, not on programmatic changes. So
    // show_provinces' setCurrentIndex never emits province_activated, and refilling a combo cannot
    // loop back through the owner.
    connect(country_combo_, &QComboBox::textActivated, this, &SelectionPanel::country_activated);

    province_label_ = caption("province_label", "Province:");
    province_combo_ = new QComboBox;
    province_combo_->setObjectName("province_combo");
    fix_width(province_combo_);
    form->addWidget(province_label_, 1, 0);
    form->addWidget(province_combo_, 1, 1);
    connect(province_combo_, &QComboBox::textActivated, this, &SelectionPanel::province_activated);

    district_label_ = caption("district_label", "Districts:");
    district_listbox_ = multi_select_list("district_listbox", 6, 8);
    // AlignTop keeps the caption beside the list's first line rather than its middle.
    form->addWidget(district_label_, 2, 0, Qt::AlignTop);
    form->addWidget(district_listbox_, 2, 1);

    select_all_button_ = plain_button("select_all_button", "Select All", 12);
    clear_districts_button_ = plain_button("clear_districts_button", "Clear", 12);
    form->addLayout(left_aligned(select_all_button_, clear_districts_button_), 3, 1);
    connect(select_all_button_, &QPushButton::clicked, this, &SelectionPanel::select_all_districts);
    connect(clear_districts_button_, &QPushButton::clicked, this, &SelectionPanel::clear_districts);
}

// Stacks the search field, its grey hint, the sector list and the add and remove buttons in one
// column in grid row 4. The trailing stretch keeps them at the top when the row gets extra height.
// None of the sector signals carry a value; sector_search() and selected_sector_row() supply them.
void SelectionPanel::build_sector_rows(QGridLayout* form) {
    sector_label_ = caption("sector_label", "Sector:");
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    sector_search_entry_ = new QLineEdit;
    sector_search_entry_->setObjectName("sector_search_entry");
    fix_width(sector_search_entry_);
    sector_search_hint_ = new QLabel("Type to search...");
    sector_search_hint_->setObjectName("sector_search_hint");
    sector_search_hint_->setFont(ui_font("Arial", 8));
    sector_search_hint_->setStyleSheet("color: grey;");
    sector_listbox_ = multi_select_list("sector_listbox", 6, 10);
    add_sector_button_ = plain_button("add_sector_button", "+ Add New", 12);
    remove_sector_button_ = plain_button("remove_sector_button", "- Remove", 12);
    column->addWidget(sector_search_entry_);
    column->addWidget(sector_search_hint_);
    column->addWidget(sector_listbox_);
    column->addLayout(left_aligned(add_sector_button_, remove_sector_button_));
    column->addStretch(1);
    form->addWidget(sector_label_, 4, 0, Qt::AlignTop);
    form->addLayout(column, 4, 1);
    // Unlike the combos' textActivated, textChanged fires on every keystroke and also on a
    // programmatic setText.
    connect(sector_search_entry_, &QLineEdit::textChanged, this, &SelectionPanel::sector_search_changed);
    connect(add_sector_button_, &QPushButton::clicked, this, &SelectionPanel::add_sector_clicked);
    connect(remove_sector_button_, &QPushButton::clicked, this, &SelectionPanel::remove_sector_clicked);
}

// Sets captions only; the province, district and sector rows and their selections are left as they
// are. The progress of a run is not touched either.
void SelectionPanel::retranslate(const LanguageManager& texts) {
    setTitle(texts.get("main_window.settings_title"));
    country_label_->setText(texts.get("main_window.country_label"));
    province_label_->setText(texts.get("main_window.province_label"));
    district_label_->setText(texts.get("main_window.district_label"));
    sector_label_->setText(texts.get("main_window.sector_label"));
    max_scroll_label_->setText(texts.get("main_window.max_scroll_label"));
    headless_checkbox_->setText(texts.get("main_window.headless_mode"));
    select_all_button_->setText(texts.get("main_window.select_all_districts"));
    clear_districts_button_->setText(texts.get("main_window.clear_districts"));
    add_sector_button_->setText(texts.get("main_window.add_sector"));
    remove_sector_button_->setText(texts.get("main_window.remove_sector"));
    sector_search_hint_->setText(texts.get("main_window.sector_search_hint"));
    // Country items are renamed by position. These keys must stay in the same order as the items
    // added in build_location_rows.
    const char* const countries[] = {"main_window.country_turkey", "main_window.country_germany",
                                     "main_window.country_usa", "main_window.country_uk"};
    // The i < 4 bound keeps the index inside the key array whatever the combo's item count.
    for (int i = 0; i < country_combo_->count() && i < 4; ++i) country_combo_->setItemText(i, texts.get(countries[i]));
}

// Only the two combos are disabled; the district and sector lists stay editable while locked.
void SelectionPanel::lock_location(bool locked) {
    country_combo_->setEnabled(!locked);
    province_combo_->setEnabled(!locked);
}

// Clearing first drops every old entry. With current at -1 nothing is chosen, and then province()
// gives an empty string and province_index() gives -1.
void SelectionPanel::show_provinces(const QStringList& entries, int current) {
    province_combo_->clear();
    province_combo_->addItems(entries);
    province_combo_->setCurrentIndex(current);
}

QString SelectionPanel::province() const { return province_combo_->currentText(); }
int SelectionPanel::province_index() const { return province_combo_->currentIndex(); }

void SelectionPanel::clear_district_list() { district_listbox_->clear(); }

// Replaces every row and any selection. The shown text is the district alone, or "province /
// district" when with_province is set; for example ("A", "B") shows "A / B". Both names are also
// stored in their own roles, so the label never has to be split back apart.
void SelectionPanel::show_district_rows(const std::vector<std::pair<std::string, std::string>>& rows,
                                        bool with_province) {
    district_listbox_->clear();
    for (const auto& [province, district] : rows) {
        const QString name = QString::fromStdString(district);
        auto* item = new QListWidgetItem(with_province ? QString::fromStdString(province) + " / " + name : name);
        item->setData(kProvinceRole, QString::fromStdString(province));
        item->setData(kDistrictRole, name);
        district_listbox_->addItem(item);
    }
}

void SelectionPanel::select_all_districts() { district_listbox_->selectAll(); }
// Deselects rows but keeps them, unlike clear_district_list, which removes them.
void SelectionPanel::clear_districts() { district_listbox_->clearSelection(); }

// Gives the shown text, which carries the "province / " prefix when rows were shown with_province.
// For the bare names, use selected_district_locations.
QStringList SelectionPanel::selected_district_rows() const { return selected_texts(district_listbox_); }

// Walks the rows top to bottom and keeps only the selected ones. A row without the stored data
// takes its province from the province combo's current text and its district from the row's own
// text.
std::vector<RunLocation> SelectionPanel::selected_district_locations() const {
    std::vector<RunLocation> locations;
    for (int i = 0; i < district_listbox_->count(); ++i) {
        const QListWidgetItem* item = district_listbox_->item(i);
        if (!item->isSelected()) continue;
        const QVariant province = item->data(kProvinceRole), district = item->data(kDistrictRole);
        locations.push_back({province.isValid() ? to_std(province.toString()) : to_std(province_combo_->currentText()),
                             district.isValid() ? to_std(district.toString()) : to_std(item->text())});
    }
    return locations;
}

// Replaces all rows, which also drops the selection. Call select_sectors afterwards to mark rows
// again.
void SelectionPanel::show_sectors(const QStringList& sectors) {
    sector_listbox_->clear();
    sector_listbox_->addItems(sectors);
}

// Matching is on the exact, case-sensitive row text, and every row with that text is selected.
// Rows not named keep their selection; none are deselected.
void SelectionPanel::select_sectors(const QStringList& sectors) {
    for (int i = 0; i < sector_listbox_->count(); ++i) {
        QListWidgetItem* item = sector_listbox_->item(i);
        if (sectors.contains(item->text())) item->setSelected(true);
    }
}

QString SelectionPanel::sector_search() const { return sector_search_entry_->text(); }

QStringList SelectionPanel::selected_sector_rows() const { return selected_texts(sector_listbox_); }

// Returns the first selected row in list order, not the row clicked last.
int SelectionPanel::selected_sector_row() const {
    for (int i = 0; i < sector_listbox_->count(); ++i) {
        if (sector_listbox_->item(i)->isSelected()) return i;
    }
    return -1;
}

// row must lie in 0 to count-1, as selected_sector_row gives whenever it does not return -1.
QString SelectionPanel::sector_at(int row) const { return sector_listbox_->item(row)->text(); }

// takeItem removes the row and hands the item to the caller, and delete frees it. For a row out of
// range takeItem gives null, and deleting null does nothing.
void SelectionPanel::remove_sector_row(int row) { delete sector_listbox_->takeItem(row); }

int SelectionPanel::max_scroll() const { return max_scroll_spinbox_->value(); }
bool SelectionPanel::headless() const { return headless_checkbox_->isChecked(); }

bool SelectionPanel::toggle_headless_visibility() {
    // isVisibleTo(this) checks the box's own shown state relative to the panel. The toggle
    // therefore still works while the panel itself is hidden, where isVisible would always report
    // false.
    const bool show = !headless_checkbox_->isVisibleTo(this);
    headless_checkbox_->setVisible(show);
    return show;
}

}  // namespace qx
