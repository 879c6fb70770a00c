/*
 * A test backend that shows nothing and records requests as text lines in a shared log. Windows
 * and web views it creates append lines such as "navigate main <href>" to that same log, so a test
 * reads every request in order. Posted tasks, descriptor watches and timeouts are kept under one
 * mutex and run only when pump() runs (run() calls it after on_ready). pump() takes tasks first,
 * then polls watches and due timeouts without blocking, until a round finds nothing to do.
 */
#include "recording_backend.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>

namespace trellis::testing {

Result<void> RecordingWebView::navigate(const ParsedUrl& url) {
    log_->requests.push_back("navigate " + label_ + " " + url.href());
    url_ = url.href();
    return {};
}

Result<void> RecordingWindow::request_unminimize() {
    log_->requests.push_back("unminimize " + label_);
    minimized = false;
    return {};
}
Result<void> RecordingWindow::request_show() {
    log_->requests.push_back("show " + label_);
    return {};
}
Result<void> RecordingWindow::request_focus() {
    log_->requests.push_back("focus " + label_);
    return {};
}
Result<void> RecordingWindow::request_attention(std::optional<AttentionLevel> level) {
    // The level goes in as its number, e.g. "attention main 1" for Informational, or "none" when
    // absent.
    log_->requests.push_back("attention " + label_ + " " +
                             (level ? std::to_string(static_cast<int>(*level)) : std::string("none")));
    return {};
}

RecordingBackend::RecordingBackend() : log_(std::make_shared<Recorded>()) {
    // The counter gives each backend in a process its own root name, e.g. "trellis-test-1234-0"
    // and then "-1".
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("trellis-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
}

Result<void> RecordingBackend::init(AppHandle&) { return {}; }

int RecordingBackend::run(std::function<void()> on_ready) {
    on_ready();
    pump();
    // A negative quit code answers 0; quit(3) answers 3.
    return log_->quit_code < 0 ? 0 : log_->quit_code;
}

void RecordingBackend::quit(int code) { log_->quit_code = code; }

void RecordingBackend::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

unsigned RecordingBackend::watch_fd(int fd, std::function<bool()> ready) {
    std::lock_guard lock(mutex_);
    unsigned id = next_watch_++;
    watches_[id] = {fd, std::move(ready)};
    return id;
}

unsigned RecordingBackend::watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) {
    std::lock_guard lock(mutex_);
    unsigned id = next_watch_++;
    timeouts_[id] = {std::chrono::steady_clock::now() + delay, delay, std::move(due)};
    return id;
}

void RecordingBackend::unwatch(unsigned id) {
    std::lock_guard lock(mutex_);
    watches_.erase(id);
    timeouts_.erase(id);
}

void RecordingBackend::pump() {
    // The round cap ends pumping even while a watch stays readable or a timeout keeps answering
    // true.
    for (int round = 0; round < 10000; ++round) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (task) {
            task();
            // Each task takes a whole round, and the next round looks for tasks again, so all
            // queued tasks run before any watch or timeout is checked.
            continue;
        }
        bool any = false;
        // The watches are copied so their callbacks run outside the lock; a callback that calls
        // unwatch or watch_fd would otherwise try to take mutex_ again.
        std::vector<std::pair<unsigned, std::pair<int, std::function<bool()>>>> watches;
        {
            std::lock_guard lock(mutex_);
            watches.assign(watches_.begin(), watches_.end());
        }
        for (auto& [id, watch] : watches) {
            pollfd p{watch.first, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                any = true;
                ++watch_runs_;
                // A callback that answers false removes its watch.
                if (!watch.second()) unwatch(id);
            }
        }
        std::vector<std::pair<unsigned, std::function<bool()>>> due;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            for (auto& [id, timeout] : timeouts_)
                if (timeout.at <= now) {
                    due.emplace_back(id, timeout.due);
                    // The next due time counts from now, not from the missed one: a 100 ms timeout
                    // due at 150 ms and pumped at 180 ms is next due at 280 ms.
                    timeout.at = now + timeout.delay;
                }
        }
        for (auto& [id, call] : due) {
            any = true;
            if (!call()) unwatch(id);
        }
        // A timeout that is not yet due does not keep pump waiting.
        if (!any) return;
    }
}

Result<std::shared_ptr<Window>> RecordingBackend::create_window(AppHandle&, WindowSpec spec) {
    if (fail_create_window) return fail("the web view could not be created");
    auto window = std::make_shared<RecordingWindow>(spec.settings.label, log_);
    auto view = std::make_shared<RecordingWebView>(spec.settings.label, log_);
    view->window_ = window;
    view->url_ = spec.start_address;
    window->views_.push_back(view);
    window->spec = std::move(spec);
    windows_[window->label()] = window;
    return std::static_pointer_cast<Window>(window);
}

std::shared_ptr<Window> RecordingBackend::window_by_label(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

Result<void> RecordingBackend::open_external(const std::string& address) {
    log_->opened.push_back(address);
    // The address is logged even when fail_open makes the call fail.
    if (log_->fail_open) return fail("no handler");
    return {};
}

Result<void> RecordingBackend::send_notification(const SystemNotification& notification) {
    // Locked because the notification service shows notifications from a worker thread.
    std::lock_guard lock(mutex_);
    log_->notifications.push_back(notification);
    return {};
}

}  // namespace trellis::testing
