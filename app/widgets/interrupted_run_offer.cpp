/*
 * Turns an interrupted run into a question for the operator and maps the pressed button back to a
 * choice; the buttons are built from the same list the answer indexes.
 */
#include "app/widgets/interrupted_run_offer.h"

#include <vector>

#include "common/widgets/dialogs.h"
#include "i18n/language_manager.h"

namespace qx {

// A run marked only_failed is described by its failed count alone; any other by completed and
// total searches.
QString interrupted_run_offer(const LanguageManager& language, const InterruptedRun& run) {
    if (run.only_failed) {
        return language.get("main_window.interrupted_offer_failed", std::nullopt, {{"count", run.failed}});
    }
    return language.get("main_window.interrupted_offer", std::nullopt, {{"done", run.completed}, {"total", run.total}});
}

InterruptedRunChoice ask_about_interrupted_run(QWidget* parent, const LanguageManager& language,
                                               const InterruptedRun& run) {
    using Choice = InterruptedRunChoice;
    // Retry is offered only when the run has failed searches.
    std::vector<Choice> choices{Choice::Resume, Choice::Discard};
    // Retry goes in the middle, so the buttons read Resume, Retry, Discard, or just Resume,
    // Discard; answer 1 means RetryFailed only in the first case.
    if (run.failed > 0) choices.insert(choices.begin() + 1, Choice::RetryFailed);
    QStringList buttons;
    for (const Choice choice : choices) {
        buttons << language.get(choice == Choice::Resume        ? "main_window.interrupted_resume"
                                : choice == Choice::RetryFailed ? "main_window.interrupted_retry_failed"
                                                                : "main_window.interrupted_discard");
    }
    const int answer = dialogs().ask_buttons(parent, language.get("main_window.interrupted_title"),
                                             interrupted_run_offer(language, run), buttons);
    // Any index outside the list, such as a negative answer, gives None.
    if (answer < 0 || answer >= static_cast<int>(choices.size())) return Choice::None;
    return choices[answer];
}

}  // namespace qx
