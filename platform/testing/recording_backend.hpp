#pragma once
// A backend that keeps what the application asks of it in memory, so unit
// tests can drive the application's callbacks directly.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/backend.hpp"

namespace trellis::testing {

class RecordingBackend;

// Shared by pointer among the backend, windows and views, so it outlives any one of them while a
// test still holds log().
struct Recorded {
    std::vector<std::string> opened;  // open_external
    std::vector<SystemNotification> notifications;
    // "navigate <label> <url>", "unminimize <label>", "show <label>", "focus <label>",
    // "attention <label> <level>"
    std::vector<std::string> requests;
    // Starts at -1, the value a test sees before anything stores a code.
    int quit_code = -1;
    bool fail_open = false;
};

class RecordingWebView final : public WebView {
public:
    RecordingWebView(std::string label, std::shared_ptr<Recorded> log) : label_(std::move(label)), log_(std::move(log)) {}
    std::string label() const override { return label_; }
    std::shared_ptr<Window> window() const override { return window_.lock(); }
    std::optional<std::string> document_url() const override { return url_; }
    Result<void> navigate(const ParsedUrl& url) override;

    // Weak, so a window that holds this view in views_ and the view that points back at it form no
    // ownership cycle; window() yields null once the window is gone.
    std::weak_ptr<Window> window_;
    // Empty until something sets it; document_url returns it unchanged.
    std::optional<std::string> url_;

private:
    std::string label_;
    std::shared_ptr<Recorded> log_;
};

class RecordingWindow final : public Window {
public:
    RecordingWindow(std::string label, std::shared_ptr<Recorded> log) : label_(std::move(label)), log_(std::move(log)) {}
    std::string label() const override { return label_; }
    std::vector<std::shared_ptr<WebView>> webviews() const override { return views_; }
    Result<void> request_unminimize() override;
    Result<void> request_show() override;
    Result<void> request_focus() override;
    Result<void> request_attention(std::optional<AttentionLevel> level) override;
    bool is_active() const override { return active; }
    bool is_minimized() const override { return minimized; }
    WindowGeometry geometry() const override { return geometry_; }
    void apply_geometry(const WindowGeometry& g) override { geometry_ = g; }

    // Public, so a test can attach views directly; webviews() returns a copy of this vector, so
    // later edits do not reach a copy already handed out.
    std::vector<std::shared_ptr<WebView>> views_;
    WindowSpec spec;
    // is_active and is_minimized report these as they are; tests set them to stage a window state.
    bool active = false, minimized = false;
    // apply_geometry replaces it whole and geometry() reads it back, so a round trip returns
    // exactly what was applied.
    WindowGeometry geometry_;

private:
    std::string label_;
    std::shared_ptr<Recorded> log_;
};

class RecordingBackend final : public Backend {
public:
    RecordingBackend();
    // Hands out the shared log, which stays readable after the backend itself is destroyed.
    std::shared_ptr<Recorded> log() const { return log_; }

    Result<void> init(AppHandle& app) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void post(std::function<void()> task) override;
    // Always true, whatever thread calls it.
    bool on_main_thread() const override { return true; }
    unsigned watch_fd(int fd, std::function<bool()> ready) override;
    unsigned watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) override;
    void unwatch(unsigned id) override;
    Result<std::shared_ptr<Window>> create_window(AppHandle& app, WindowSpec spec) override;
    std::shared_ptr<Window> window_by_label(const std::string& label) const override;
    Result<void> open_external(const std::string& address) override;
    Result<void> send_notification(const SystemNotification& notification) override;
    // With an empty root_ these become the relative paths "config", "data", "cache" and "runtime".
    std::filesystem::path config_dir() const override { return root_ / "config"; }
    std::filesystem::path data_dir() const override { return root_ / "data"; }
    std::filesystem::path cache_dir() const override { return root_ / "cache"; }
    std::filesystem::path runtime_dir() const override { return root_ / "runtime"; }
    std::optional<std::filesystem::path> executable_path() const override { return exe_; }

    // Runs posted tasks, ready fd watches and due timeouts until none is left.
    void pump();
    // How often fd watches have run, all of them together.
    std::size_t watch_runs() const { return watch_runs_; }

    std::filesystem::path root_;
    // Set by default so that executable_path reports a path; a test can reset it to nullopt to
    // make it report none.
    std::optional<std::filesystem::path> exe_ = std::filesystem::path("/opt/kovel/kovel");
    bool fail_create_window = false;

private:
    std::shared_ptr<Recorded> log_;
    // Keyed by label, so at most one window per label is kept.
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows_;
    std::deque<std::function<void()>> tasks_;
    // Maps a watch id to the watched descriptor and its callback.
    std::map<unsigned, std::pair<int, std::function<bool()>>> watches_;
    // One scheduled timeout: the time point it is due, the delay it was created with, and its
    // callback.
    struct Timeout {
        std::chrono::steady_clock::time_point at;
        std::chrono::milliseconds delay;
        std::function<bool()> due;
    };
    std::map<unsigned, Timeout> timeouts_;
    // Starts at 1, so the first id taken from it is 1.
    unsigned next_watch_ = 1;
    std::size_t watch_runs_ = 0;
    // Mutable, so const members can lock it too.
    mutable std::mutex mutex_;
};

}  // namespace trellis::testing
