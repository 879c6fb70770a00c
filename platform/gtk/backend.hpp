/*
 * Declares GtkBackend, the Backend over GTK 3 and WebKitGTK. It holds the shared main loop, the
 * single web context and the label-to-window map that the implementation file fills.
 */
#pragma once
// The desktop backend on GTK 3 and WebKitGTK.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/backend.hpp"

#include "gobject.hpp"
#include "main_loop.hpp"

// A forward declaration, so this header needs no WebKit include.
typedef struct _WebKitWebContext WebKitWebContext;

namespace trellis::gtk {

class AppWindow;

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    void attach(AppHandle& app) override;
    Result<void> init(AppHandle& app) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void post(std::function<void()> task) override;
    bool on_main_thread() const override;
    unsigned watch_fd(int fd, std::function<bool()> ready) override;
    unsigned watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) override;
    void unwatch(unsigned id) override;

    Result<std::shared_ptr<Window>> create_window(AppHandle& app, WindowSpec spec) override;
    std::shared_ptr<Window> window_by_label(const std::string& label) const override;

    Result<void> open_external(const std::string& address) override;
    Result<void> send_notification(const SystemNotification& notification) override;

    std::filesystem::path config_dir() const override;
    std::filesystem::path data_dir() const override;
    std::filesystem::path cache_dir() const override;
    std::filesystem::path runtime_dir() const override;
    // Returns the path resolved once in the constructor, or nullopt if resolving failed.
    std::optional<std::filesystem::path> executable_path() const override { return executable_; }

private:
    // Builds the context on first use and returns the same pointer on every later call.
    WebKitWebContext* web_context(const AppHandle& app);
    void window_gone(const std::string& label);

    // Shared with every AppWindow, so windows can post to the loop on their own.
    std::shared_ptr<MainLoop> loop_;
    std::string identifier_;
    std::optional<std::filesystem::path> executable_;
    // Set only after gtk_init_check succeeds. create_window refuses while it is false.
    bool initialised_ = false;
    // Null until the first window is created.
    GObjectPtr<WebKitWebContext> context_;
    // mutable so that the const window_by_label can lock it. It guards windows_ only.
    mutable std::mutex mutex_;
    // Keyed by label. An entry stays until window_gone erases it or the destructor swaps the map
    // out.
    std::map<std::string, std::shared_ptr<AppWindow>> windows_;
};

}  // namespace trellis::gtk
