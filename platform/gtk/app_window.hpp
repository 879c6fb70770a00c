/*
 * Declares a GTK top-level window that owns a single web view and serves the Window interface.
 * Active, minimized, maximized, full-screen and closed states are kept as atomic flags, and
 * normal_ holds the size and place the window had when neither maximized nor full screen, guarded
 * by mutex_. create builds the window with its web view from a WindowSpec, and gone_ is called
 * with a label.
 */
#pragma once
// A top-level GTK window holding one web view under the same label.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "trellis/app.hpp"
#include "trellis/backend.hpp"

#include "app_webview.hpp"
#include "gobject.hpp"
#include "main_loop.hpp"

typedef struct _GtkWindow GtkWindow;

namespace trellis::gtk {

class AppWindow final : public Window, public std::enable_shared_from_this<AppWindow> {
public:
    using GoneFn = std::function<void(const std::string& label)>;

    static Result<std::shared_ptr<AppWindow>> create(std::shared_ptr<MainLoop> loop, const AppHandle& app,
                                                     WebKitWebContext* context, WindowSpec spec, GoneFn gone);
    ~AppWindow() override;

    std::string label() const override { return label_; }
    // Always a one-element list holding webview_.
    std::vector<std::shared_ptr<WebView>> webviews() const override { return {webview_}; }
    Result<void> request_unminimize() override;
    Result<void> request_show() override;
    Result<void> request_focus() override;
    Result<void> request_attention(std::optional<AttentionLevel> level) override;
    bool is_active() const override { return active_.load(); }
    bool is_minimized() const override { return minimized_.load(); }
    WindowGeometry geometry() const override;
    void apply_geometry(const WindowGeometry& geometry) override;

    // Closes the window without telling anyone (the backend is going away).
    void destroy_quietly();

private:
    // Private, so instances come only from create as shared_ptr, which enable_shared_from_this
    // needs.
    AppWindow(std::shared_ptr<MainLoop> loop, const AppHandle& app, std::string label, GoneFn gone);
    Result<void> on_main(std::function<void(AppWindow&)> request);
    void connect();
    void closing();
    void destroyed();
    void state_changed(unsigned changed, unsigned state);
    void active_changed();
    void remember_normal_geometry();

    std::shared_ptr<MainLoop> loop_;
    std::weak_ptr<AppCore> app_;
    std::string label_;
    GoneFn gone_;
    GObjectPtr<GtkWindow> window_;
    std::shared_ptr<AppWebView> webview_;
    // Atomic so that is_active and is_minimized read them without taking mutex_.
    std::atomic<bool> closed_{false}, active_{false}, minimized_{false}, maximized_{false}, fullscreen_{false};
    // Mutable so that const members such as geometry() can lock it.
    mutable std::mutex mutex_;
    WindowGeometry normal_;  // size and place when neither maximized nor full screen
};

}  // namespace trellis::gtk
