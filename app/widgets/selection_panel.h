#pragma once
// Where and what to harvest: country, province, the province's districts, the sectors with their
// search, and the hidden options (scroll passes, headless browser). The panel holds the lists as
// shown; the window decides what goes into them. UI thread only.
#include <string>
#include <utility>
#include <vector>

#include <QGroupBox>
#include <QStringList>

#include "run/scraping_run.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace qx {

class LanguageManager;

class SelectionPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit SelectionPanel(QWidget* parent = nullptr);

    void retranslate(const LanguageManager& texts);
    // Country and province are fixed while a run goes on.
    void lock_location(bool locked);

    // --- provinces and districts ---
    // The entries in order, the entry at `current` chosen.
    void show_provinces(const QStringList& entries, int current);
    QString province() const;
    int province_index() const;
    void clear_district_list();
    // (province, district) rows; `with_province` writes "province / district".
    void show_district_rows(const std::vector<std::pair<std::string, std::string>>& rows, bool with_province);
    void select_all_districts();
    void clear_districts();
    QStringList selected_district_rows() const;
    // The selected rows' (province, district) pairs, from the rows' data.
    std::vector<RunLocation> selected_district_locations() const;

    // --- sectors ---
    void show_sectors(const QStringList& sectors);
    // Selects the rows showing one of `sectors` (the others keep their state).
    void select_sectors(const QStringList& sectors);
    QString sector_search() const;
    QStringList selected_sector_rows() const;
    // The first selected sector row, or -1.
    int selected_sector_row() const;
    QString sector_at(int row) const;
    void remove_sector_row(int row);

    // --- hidden options ---
    int max_scroll() const;
    bool headless() const;
    // Shows or hides the headless box; answers whether it is now shown.
    bool toggle_headless_visibility();

signals:
    void country_activated(const QString& country);
    void province_activated(const QString& province);
    void sector_search_changed();
    void add_sector_clicked();
    void remove_sector_clicked();

private:
    void build_location_rows(QGridLayout* form);
    void build_sector_rows(QGridLayout* form);

    QLabel* country_label_ = nullptr;
    QComboBox* country_combo_ = nullptr;
    QLabel* province_label_ = nullptr;
    QComboBox* province_combo_ = nullptr;
    QLabel* district_label_ = nullptr;
    QListWidget* district_listbox_ = nullptr;
    QPushButton* select_all_button_ = nullptr;
    QPushButton* clear_districts_button_ = nullptr;
    QLabel* sector_label_ = nullptr;
    QLineEdit* sector_search_entry_ = nullptr;
    QLabel* sector_search_hint_ = nullptr;
    QListWidget* sector_listbox_ = nullptr;
    QPushButton* add_sector_button_ = nullptr;
    QPushButton* remove_sector_button_ = nullptr;
    QLabel* max_scroll_label_ = nullptr;
    QSpinBox* max_scroll_spinbox_ = nullptr;
    QCheckBox* headless_checkbox_ = nullptr;
};

}  // namespace qx
