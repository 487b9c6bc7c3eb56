/*
 * Delays the update notice while the gate is held. State lives behind a shared_ptr and the wrapper
 * from gated keeps only a weak_ptr to it, so the wrapper can outlive the gate. While holds are
 * counted, each arriving result overwrites the waiting one. The final release hands the last
 * result to show.
 */
#include "update/update_notice_gate.h"

#include <optional>

namespace qx {

struct UpdateNoticeGate::State {
    int holds = 0;
    UpdateAvailableFn show;
    std::optional<UpdateCheckResult> waiting;
};

UpdateNoticeGate::UpdateNoticeGate() : state_(std::make_shared<State>()) {}

void UpdateNoticeGate::hold() { ++state_->holds; }

bool UpdateNoticeGate::held() const { return state_->holds > 0; }

void UpdateNoticeGate::release() {
    // A release with no hold outstanding is ignored instead of driving the count negative; nested
    // holds just count down.
    if (state_->holds == 0 || --state_->holds > 0) return;
    if (!state_->waiting) return;
    const UpdateCheckResult result = *state_->waiting;
    // Cleared before show runs, so a hold and release made inside show cannot hand the same result
    // on twice.
    state_->waiting.reset();
    if (state_->show) state_->show(result);
}

UpdateAvailableFn UpdateNoticeGate::gated(UpdateAvailableFn show) {
    state_->show = std::move(show);
    std::weak_ptr<State> weak = state_;
    return [weak](const UpdateCheckResult& result) {
        const auto state = weak.lock();
        if (!state) return;
        if (state->holds > 0) {
            // Only the newest result is kept; an earlier waiting one is dropped.
            state->waiting = result;
        } else if (state->show) {
            state->show(result);
        }
    };
}

}  // namespace qx
