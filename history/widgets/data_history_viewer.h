#pragma once
// The history window: the operator's stored records in a table that fills in batches of 100 rows
// as the operator scrolls, a search over name and phone, four drop-down filters and an e-mail-only
// switch, sorting by heading clicks, deletion, and two XLSX exports. One window at a time: the main
// window opens it with open_data_history. The window shows at once: the documents are read on a
// thread of their own and arrive in parts (search, filters and sort act on what has arrived and
// again at the end); a Refresh keeps the table until the new read has ended, and keeps it when the
// read fails. Deletions run on a thread too. The record's other fields are optional columns (the
// choice kept in the settings); a listing's map page and website open in the browser and its phone
// and e-mail are copied, by double-click or context menu. A summary tab charts the filtered rows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "common/widgets/colors.h"
#include "common/background_task.h"
#include "config/desktop_opener.h"
#include "history/history_loader.h"
#include "history/history_model.h"
#include "history/listing_links.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class QPushButton;
class QTableView;
class QTimer;

class QVBoxLayout;

namespace qx {

class CompanyRecords;
class HistorySummaryView;

class DataHistoryViewer : public QWidget {
    Q_OBJECT
public:
    // `user_id` is the operator id (the text form of the operator profile's `_id`); empty means no
    // profile, and the window then lists nothing. Builds the window and starts loading the data;
    // the caller shows it. The window deletes itself when closed.
    DataHistoryViewer(QWidget* parent, std::shared_ptr<CompanyRecords> mongodb_manager, std::string user_id,
                      std::string terminal_id, ColorRecord colors);
    ~DataHistoryViewer() override;

    static constexpr int BATCH_SIZE = HistoryTableModel::BATCH_SIZE;
    // What opens a listing's web address (the desktop's opener by default).
    void set_url_opener(OpenUrlFn open_url) { open_url_ = std::move(open_url); }

    // Starts reading the operator's documents (again); `loaded` follows when all have arrived.
    void load_data();
    // A read or a deletion is still under way.
    bool busy() const { return loader_.loading() || deletion_->busy(); }
    void update_filter_options();
    void update_filter_options(const HistoryFilterOptions& options);
    void filter_data();
    void sort_by_column(int column);
    void update_treeview();
    void load_more_records();
    void clear_all_filters();
    // Reads the table's visible part as two fractions and passes them to the model, which adds
    // the next batch past 80 %.
    void on_scroll();
    void center_window();

    // Ctrl+A (either letter case): selects every row the table holds.
    void select_all_records();
    void delete_selected();
    // Export Filtered: every filtered document, also those not yet shown.
    void export_to_excel();
    void export_selected();
    void export_data(const std::vector<const HistoryDocument*>& data, const QString& export_type);

    // The optional columns: shown or hidden, the choice saved in the settings at once.
    void set_column_shown(int column, bool shown);
    bool column_shown(int column) const;

    // The context menu of a table row: its actions named "listing_<action>", each enabled when the
    // row has what it needs. The caller owns the menu.
    QMenu* listing_menu(int row);
    // Opens the address in the system browser, or puts the text on the clipboard.
    void run_listing_action(const HistoryDocument& document, ListingAction action);
    // Double-click on a cell: the website and map page columns open their address, the phone and
    // e-mail columns copy theirs; any other cell opens the map page, else the website.
    void on_double_click(const QModelIndex& index);
    // Brings the summary up to the filtered rows now (it is otherwise refreshed when shown).
    void refresh_summary();

    // Documents of the selected rows, in table order.
    std::vector<const HistoryDocument*> selected_documents() const;

    HistoryTableModel& model() { return *model_; }
    const std::string& user_id() const { return user_id_; }

    // The widgets, for the window's own wiring and for tests.
    QLabel* title_label = nullptr;
    QLabel* count_label = nullptr;
    QLineEdit* search_entry = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QComboBox* country_combo = nullptr;
    QComboBox* province_combo = nullptr;
    QComboBox* district_combo = nullptr;
    QComboBox* sector_combo = nullptr;
    QCheckBox* email_only_check = nullptr;
    QComboBox* status_combo = nullptr;
    QTableView* tree = nullptr;
    QTabWidget* tabs = nullptr;
    QToolButton* columns_button = nullptr;
    QMenu* columns_menu = nullptr;
    HistorySummaryView* summary_view = nullptr;
    QPushButton* export_filtered_button = nullptr;
    QPushButton* export_selected_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    // Every document has arrived (or the read failed and its error box was shown).
    void loaded();
    // A deletion has ended and its report box was answered.
    void deleted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OpenUrlFn open_url_ = open_in_default_browser;
    void create_widgets();
    void create_title_row(QVBoxLayout* outer);
    void create_search_frame(QVBoxLayout* outer);
    void create_table(QVBoxLayout* outer);
    void create_buttons(QVBoxLayout* outer);
    void wire_widgets();
    void create_columns_menu();
    void apply_shown_columns();
    void summary_stale();
    void schedule_scroll_check();
    HistoryFilter current_filter() const;
    void on_part(HistoryPart part);
    void on_load_done(const HistoryLoad& status, const std::vector<std::uint32_t>& order,
                      const HistoryFilterOptions& options);
    void show_loading_error(const std::string& error);
    void report_deletion(const Result<HistoryDeletion>& report, long long count);

    std::shared_ptr<CompanyRecords> mongodb_manager_;
    std::string user_id_;
    std::string terminal_id_;
    ColorRecord colors_;
    HistoryTableModel* model_ = nullptr;
    QTimer* scroll_timer_ = nullptr;
    bool summary_stale_ = true;
    QString label_before_load_;
    // Writes the exports' files; a child, so closing the window stops and joins it.
    BackgroundTask* export_task_ = nullptr;
    // Declared last: destroyed (cancelled and joined) first.
    HistoryLoader loader_{mongodb_manager_, this};
    BackgroundTask* deletion_ = new BackgroundTask(this);
};

// The main window's history button: raises and focuses the window kept in `window` when it still
// exists, else creates a DataHistoryViewer with `parent`, keeps it in `window` and shows it. When
// creating fails, shows the error box "Error" / "Failed to open data history:\n{error}".
DataHistoryViewer* open_data_history(QPointer<QWidget>& window, QWidget* parent, std::shared_ptr<CompanyRecords> mongodb_manager,
                                     const std::string& user_id, const std::string& terminal_id,
                                     const ColorRecord& colors);

}  // namespace qx
