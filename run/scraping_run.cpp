#include "run/scraping_run.h"

#include <QDateTime>
#include <QtGlobal>

#include "common/background_task.h"
#include "common/ui_channel.h"
#include "notify/notification_sender.h"
#include "notify/run_notifications.h"
#include "proxy/proxy_rotation.h"
#include "settings/settings_manager.h"
#include "store/task_manager.h"

namespace qx {

ScrapingRun::ScrapingRun(std::shared_ptr<Store> store, std::string user_id, std::string terminal_id,
                         std::shared_ptr<RunNotifications> notifications, std::shared_ptr<TaskManager> tasks,
                         QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      notifications_(std::move(notifications)),
      sender_(std::make_shared<NotificationSender>()),
      channel_(std::make_shared<UiChannel>(this)),
      tasks_(std::move(tasks)) {
    controller_ = std::make_shared<RunController>(state_, store_, std::move(user_id), std::move(terminal_id), events());
}

ScrapingRun::~ScrapingRun() {
    // Nothing the worker posts reaches this object from here on.
    channel_->detach();
    end_for_exit();
    sender_.reset();  // after the worker: nothing posts to it any more
}

// Each event is called on the worker and re-emitted on this object's thread; the messages are
// handed to the sender on the worker itself, behind whatever the UI thread queued before (a stop
// message before the completion).
RunEvents ScrapingRun::events() {
    auto channel = channel_;
    auto notifications = notifications_;
    auto sender = sender_;
    ScrapingRun* self = this;
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    RunEvents e;
    e.log = [channel, self, q](const std::string& message, LogLevel level) {
        // The line keeps the time the worker said it, however long the post waits.
        channel->post([self, m = q(message), level, at = QDateTime::currentDateTime()] { self->say(m, level, at); });
    };
    e.counters = [channel, self](const RunCounters& now) {
        channel->post([self, now] { emit self->counters_changed(now); });
    };
    e.district = [channel, self, q](const std::string& row, std::int64_t index, std::int64_t count,
                                    const std::string& location) {
        channel->post([self, row = q(row), index, count, where = q(location)] {
            self->current_location_ = where;
            emit self->location_changed(where);
            emit self->district_changed(row, index, count);
        });
    };
    e.progress = [channel, self](double value) {
        channel->post([self, value] { emit self->progress_changed(qRound(value)); });
    };
    e.completed = [channel, self] { channel->post([self] { emit self->completed(); }); };
    e.task_completed = [notifications, sender](const RunCounters& counters, const ResumedFrom& resumed) {
        sender->post([notifications, counters, resumed] { notifications->notify_task_completed(counters, resumed); });
    };
    e.task_error = [notifications, sender](const std::string& error) {
        sender->post([notifications, error] { notifications->notify_task_error(error); });
    };
    e.warning = [notifications, sender](const std::string& location, const std::string& error, const std::string& action) {
        sender->post([notifications, location, error, action] {
            notifications->send_whatsapp_warning(location, error, action);
        });
    };
    e.phase_changed = [channel, self] { channel->post([self] { emit self->state_changed(); }); };
    e.finished = [channel, self] {
        channel->post([self] {
            // The worker's last act was to post this; it has returned or is about to.
            self->controller_->reap();
            emit self->state_changed();
        });
    };
    return e;
}

bool ScrapingRun::start(RunParameters params) {
    if (running() || worker_active()) return false;
    RunSource source = new_run(tasks_, params);
    return launch(std::move(params), std::move(source), {});
}

std::optional<InterruptedRun> ScrapingRun::interrupted_run() {
    if (running() || worker_active()) return std::nullopt;
    // The offer of a finished run's failed searches counts as made once it is answered (resume):
    // a question closed unanswered is asked again at the next start.
    return find_interrupted_run(*tasks_);
}

bool ScrapingRun::resume(const InterruptedRun& run, bool retry_failed) {
    if (running() || worker_active()) return false;
    if (run.only_failed) mark_failed_offered(*tasks_);
    // The offer of a finished run's failed searches is a retry, whichever button answered it.
    RunSource source = resume_run(tasks_, run, retry_failed || run.only_failed);
    if (source.queue->progress().pending() == 0) {
        // Nothing to do: no browser, no message.
        say(QStringLiteral("Nothing is left to do in the interrupted run"), LogLevel::Info);
        return false;
    }
    say(QStringLiteral("Resuming the interrupted run (%1 of %2 searches done)").arg(run.completed).arg(run.total),
        LogLevel::Success);
    return launch(run.params, std::move(source), ResumedFrom{run.completed, run.total});
}

void ScrapingRun::discard_interrupted_run() { tasks_->clear_task_list(); }

bool ScrapingRun::launch(RunParameters params, RunSource source, const ResumedFrom& resumed) {
    // One worker at a time: a stopped run may still be finishing.
    if (running() || worker_active()) return false;
    params.browser_count = get_settings_manager().get_browser_count();
    params.offer_page_pause = !params.headless;
    if (options.pacing) params.pacing = options.pacing();
    // A list the operator cannot have meant (a proxy with a password, a typo) starts no browser.
    const ProxyChoice proxies = proxies_to_use({}, get_settings_manager().get_proxies());
    for (const auto& error : proxies.errors) {
        say(QString::fromStdString("[PROXY] " + error + ": the run does not start (Settings, Network)"), LogLevel::Error);
    }
    if (!proxies.errors.empty()) return false;
    if (!state_->control.start()) return false;
    emit state_changed();

    const std::string sectors_str = sector_summary(params.sectors);
    say(QStringLiteral("Starting scraper for %1 districts").arg(params.districts.size()), LogLevel::Success);
    say(QStringLiteral("Sectors (%1): %2").arg(params.sectors.size()).arg(QString::fromStdString(sectors_str)), LogLevel::Info);
    sender_->post([notifications = notifications_, province = params.province,
                   count = static_cast<std::int64_t>(params.districts.size()), sectors_str, resumed] {
        notifications->notify_task_started(province, count, sectors_str, resumed);
    });

    const auto rotation =
        proxies.proxies.empty() ? nullptr : std::make_shared<ProxyRotation>(proxies.proxies, events().log);
    const ScraperFactory factory = default_scraper_factory(options.scraper_timing, options.driver_options, rotation);
    if (!controller_->start(std::move(params), factory, options.run_timing, std::move(source))) {
        state_->control.finish();
        emit state_changed();
        return false;
    }
    return true;
}

void ScrapingRun::pause() {
    if (!state_->control.pause()) return;
    emit state_changed();
    say(QStringLiteral("Scraping paused"), LogLevel::Warning);
    sender_->post([notifications = notifications_] { notifications->notify_task_paused(); });
}

void ScrapingRun::resume() {
    if (!state_->control.resume()) return;
    emit state_changed();
    say(QStringLiteral("Scraping resumed"), LogLevel::Success);
}

void ScrapingRun::stop() {
    // The run may have ended while the operator was asked.
    if (!running()) return;
    // Queued before the worker can see the stop, so it goes out before the completion message.
    sender_->post([notifications = notifications_, counters = state_->counters()] {
        notifications->notify_task_stopped(counters);
    });
    state_->control.stop();
    emit state_changed();
    say(QStringLiteral("Scraping stopped by user"), LogLevel::Warning);
}

void ScrapingRun::end_for_exit() {
    if (!controller_ || !controller_->active()) return;
    state_->control.stop();
    controller_->abort(options.exit_wait);
}

void ScrapingRun::end_for_exit_async(std::function<void()> done) {
    if (!controller_->active()) {
        if (done) done();
        return;
    }
    if (exit_task_->busy()) return;
    state_->control.stop();
    exit_task_->run([controller = controller_, wait = options.exit_wait](TaskControl&) { controller->abort(wait); },
                    std::move(done));
}

void ScrapingRun::wait_for_messages() { sender_->wait_idle(); }

}  // namespace qx
