#pragma once
// What the portable core needs of a desktop backend (GTK here; a recording
// backend in tests).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trellis/result.hpp"
#include "trellis/window.hpp"

namespace trellis {

class AppHandle;

struct SystemNotification {
    std::string app_id;  // empty: sent without an application identifier
    std::string title;
    std::string body;
};

// The tokens a launcher gives a program for bringing its window forward:
// Wayland's xdg-activation token and X11's startup notification id (empty
// when it gave none).
struct LaunchTokens {
    std::string activation_token;  // XDG_ACTIVATION_TOKEN
    std::string startup_id;        // DESKTOP_STARTUP_ID
    bool operator==(const LaunchTokens&) const = default;
};

struct WindowSpec {
    MainWindowSettings settings;
    std::vector<PageScript> scripts;  // final list: platform, services, window
    std::string start_address;        // serialized
};

class Backend {
public:
    virtual ~Backend() = default;
    // Called once the application exists, before any service starts
    // (services ask for folders and watches before init runs).
    virtual void attach(AppHandle& app) { (void)app; }
    virtual Result<void> init(AppHandle& app) = 0;
    // Runs the event loop; `on_ready` runs once at its first ready event.
    // Returns the exit code once the loop ends.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void quit(int code) = 0;
    virtual void post(std::function<void()> task) = 0;  // to the main loop
    virtual bool on_main_thread() const = 0;
    // Calls `ready` on the main loop whenever `fd` is readable; false stops.
    virtual unsigned watch_fd(int fd, std::function<bool()> ready) = 0;
    // Calls `due` on the main loop once `delay` has passed, and again after
    // every further `delay` while it answers true.
    virtual unsigned watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) = 0;
    // Ends a watch of either kind.
    virtual void unwatch(unsigned id) = 0;

    virtual Result<std::shared_ptr<Window>> create_window(AppHandle& app, WindowSpec spec) = 0;
    virtual std::shared_ptr<Window> window_by_label(const std::string& label) const = 0;

    virtual Result<void> open_external(const std::string& address) = 0;
    // May be called from any thread; blocks until the server took it.
    virtual Result<void> send_notification(const SystemNotification& notification) = 0;

    virtual std::filesystem::path config_dir() const = 0;   // per user, roaming
    virtual std::filesystem::path data_dir() const = 0;     // per user, local
    virtual std::filesystem::path cache_dir() const = 0;
    virtual std::filesystem::path runtime_dir() const = 0;  // per user, private
    virtual std::optional<std::filesystem::path> executable_path() const = 0;

    // A later launch's tokens while that launch is handled (empty: none);
    // focus requests made meanwhile bring the window forward with the one
    // that fits the display. Main thread only.
    void set_launch_tokens(LaunchTokens tokens) { launch_tokens_ = std::move(tokens); }
    const LaunchTokens& launch_tokens() const { return launch_tokens_; }

private:
    LaunchTokens launch_tokens_;
};

// The backend a plain build uses (GTK on Linux).
std::unique_ptr<Backend> make_default_backend();

}  // namespace trellis
