#pragma once
// Keeps the update window from opening over a question the start still asks (the database error
// box, the interrupted-run question): while the gate is held, a newer version that arrives is kept,
// and it is handed on when the last hold is released. Used on the UI thread only.
#include <memory>

#include "update/update_checker.h"

namespace qx {

class UpdateNoticeGate {
public:
    UpdateNoticeGate();

    // Holds may nest; each hold needs its release.
    void hold();
    void release();
    bool held() const;

    // `show` as an UpdateAvailableFn for check_for_updates_async: called at once when the gate is
    // open, else when it opens. The wrapper may outlive the gate (it then does nothing).
    UpdateAvailableFn gated(UpdateAvailableFn show);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qx
