#pragma once
// The run's buttons under the main window's panels: START, PAUSE, RESUME, STOP, the history and the
// export. The panel only shows the run's phase and says which button was pressed.
#include <QWidget>

class QPushButton;

namespace qx {

class LanguageManager;

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanel(QWidget* parent = nullptr);

    // Which buttons a phase allows; `start_label` is START's text (it reads "stopping" while a
    // stopped run ends).
    void show_phase(bool running, bool paused, bool stopping, const QString& start_label);
    void retranslate(const LanguageManager& texts, const QString& start_label);

signals:
    void start_clicked();
    void pause_clicked();
    void resume_clicked();
    void stop_clicked();
    void export_clicked();
    void history_clicked();

private:
    QPushButton* start_button_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QPushButton* resume_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* history_button_ = nullptr;
};

}  // namespace qx
