/*
 * Lays out the run's six buttons in one row and forwards each button's click as the panel's own
 * signal. The panel keeps no run state of its own: show_phase enables buttons purely from the
 * flags it is given, and retranslate swaps their captions. START's text always comes from the
 * caller in both methods, so the caller can make it reflect the phase.
 */
#include "app/widgets/control_panel.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/widgets/panel_parts.h"
#include "i18n/language_manager.h"

namespace qx {

ControlPanel::ControlPanel(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 20, 10, 10);
    row->setSpacing(5);
    // These English captions stand until retranslate replaces them.
    start_button_ = styled_button("start_button", "START SCRAPING", ButtonStyle::Success, 20);
    pause_button_ = styled_button("pause_button", "PAUSE", ButtonStyle::Warning, 15);
    resume_button_ = styled_button("resume_button", "RESUME", ButtonStyle::Primary, 15);
    stop_button_ = styled_button("stop_button", "STOP", ButtonStyle::Danger, 15);
    export_button_ = styled_button("export_button", "EXPORT TO EXCEL", ButtonStyle::Primary, 20);
    history_button_ = styled_button("history_button", "VIEW DATA HISTORY", ButtonStyle::Primary, 20);
    // Before any run only START and the two data buttons can be pressed; show_phase changes this
    // later.
    pause_button_->setEnabled(false);
    resume_button_->setEnabled(false);
    stop_button_->setEnabled(false);
    row->addWidget(start_button_);
    row->addWidget(pause_button_);
    row->addWidget(resume_button_);
    row->addWidget(stop_button_);
    // The stretch pushes history and export to the right, added in that order so export ends at
    // the far right.
    row->addStretch(1);
    row->addWidget(history_button_);
    row->addWidget(export_button_);
    connect(start_button_, &QPushButton::clicked, this, &ControlPanel::start_clicked);
    connect(pause_button_, &QPushButton::clicked, this, &ControlPanel::pause_clicked);
    connect(resume_button_, &QPushButton::clicked, this, &ControlPanel::resume_clicked);
    connect(stop_button_, &QPushButton::clicked, this, &ControlPanel::stop_clicked);
    connect(export_button_, &QPushButton::clicked, this, &ControlPanel::export_clicked);
    connect(history_button_, &QPushButton::clicked, this, &ControlPanel::history_clicked);
}

// For example, running and not paused enables PAUSE and STOP and disables START and RESUME;
// stopping with running false turns every run button off, START included. History and export are
// never touched here.
void ControlPanel::show_phase(bool running, bool paused, bool stopping, const QString& start_label) {
    start_button_->setEnabled(!running && !stopping);
    start_button_->setText(start_label);
    pause_button_->setEnabled(running && !paused);
    resume_button_->setEnabled(running && paused);
    stop_button_->setEnabled(running);
}

// START's text is given, as in show_phase; the other five are looked up and upper-cased.
void ControlPanel::retranslate(const LanguageManager& texts, const QString& start_label) {
    start_button_->setText(start_label);
    pause_button_->setText(texts.get("main_window.button_pause").toUpper());
    resume_button_->setText(texts.get("main_window.button_resume").toUpper());
    stop_button_->setText(texts.get("main_window.button_stop").toUpper());
    export_button_->setText(texts.get("main_window.button_export").toUpper());
    history_button_->setText(texts.get("main_window.button_view_history").toUpper());
}

}  // namespace qx
