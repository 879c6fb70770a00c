/*
 * Implements the desktop Backend on GTK and WebKitGTK. Loop control, posting and fd or timer
 * watches all go to one shared MainLoop. Every window is built on a single lazily made web
 * context. Open windows sit in a label-keyed map that mutex_ guards. attach has to run before init
 * so the identifier can name the program, and init has to succeed before create_window will build
 * anything. Each window reports its own end through window_gone, and the loop quits with 0 once
 * the map is empty.
 */
#include "backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "app_window.hpp"
#include "notifications.hpp"
#include "renderer.hpp"
#include "scheme.hpp"

namespace trellis {

// Each call returns a fresh GtkBackend, and with it a fresh MainLoop.
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }

namespace gtk {

// The MainLoop is built here, so the thread that constructs the backend becomes the main thread
// that on_main_thread and create_window check against.
GtkBackend::GtkBackend() : loop_(std::make_shared<MainLoop>()) {
    std::error_code error;
    // canonical resolves the link to the real binary. If that fails, for instance with no /proc,
    // executable_ stays empty and executable_path() returns nullopt.
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) executable_ = std::move(path);
}

GtkBackend::~GtkBackend() {
    // The map is swapped out under the lock and the windows are destroyed after it is released.
    // Any backend call a window makes while being torn down therefore finds an empty map rather
    // than waiting on mutex_.
    std::map<std::string, std::shared_ptr<AppWindow>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(windows_);
    }
    for (auto& [label, window] : left) window->destroy_quietly();
}

// Only records the identifier. init reads it, so an attach after init leaves the program name
// unset.
void GtkBackend::attach(AppHandle& app) { identifier_ = app.config().identifier; }

Result<void> GtkBackend::init(AppHandle& app) {
    // A second call after a successful init does nothing. After a failed init, initialised_ is
    // still false, so GTK is tried again.
    if (initialised_) return {};
    // Names the windows' class after the identifier, as the desktop file is.
    if (!identifier_.empty()) g_set_prgname(identifier_.c_str());
    // GLib takes the application name once per process.
    static std::once_flag named;
    // product_name is optional. The static once_flag is shared by every GtkBackend in the process,
    // so a second backend never renames the application.
    if (auto name = app.config().product_name) std::call_once(named, [&] { g_set_application_name(name->c_str()); });
    // Before GTK and the engine start their threads and read the environment.
    choose_renderer();
    // With no display, init fails and initialised_ stays false, so create_window refuses every
    // window.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display: GTK failed to initialise");
    initialised_ = true;
    return {};
}

// This and the loop methods below hand the call unchanged to the shared MainLoop, the same object
// each AppWindow is given.
int GtkBackend::run(std::function<void()> on_ready) { return loop_->run(std::move(on_ready)); }

void GtkBackend::quit(int code) { loop_->quit(code); }

void GtkBackend::post(std::function<void()> task) { loop_->post(std::move(task)); }

bool GtkBackend::on_main_thread() const { return loop_->on_main_thread(); }

unsigned GtkBackend::watch_fd(int fd, std::function<bool()> ready) { return loop_->watch_fd(fd, std::move(ready)); }

unsigned GtkBackend::watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) {
    return loop_->watch_timeout(delay, std::move(due));
}

void GtkBackend::unwatch(unsigned id) { loop_->unwatch(id); }

Result<void> GtkBackend::send_notification(const SystemNotification& notification) {
    return send_desktop_notification(notification);
}

// The context is built at the first window and reused for every later one. The app passed on that
// first call is the one the local scheme is registered with.
WebKitWebContext* GtkBackend::web_context(const AppHandle& app) {
    if (context_) return context_.get();
    // The profile (cookies, site storage, caches) lives in the user's folders
    // and so outlasts the run.
    const std::string data = data_dir().string();
    const std::string cache = cache_dir().string();
    // adopt owns the new manager reference and gives it back when manager leaves scope. From then
    // on the context keeps the manager alive.
    auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                                  "base-data-directory", data.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr)));
    context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // Cookies are kept in an SQLite file inside data_dir, alongside the rest of the profile.
    const std::string cookies = (data_dir() / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    register_local_scheme(context_.get(), app);
    return context_.get();
}

Result<std::shared_ptr<Window>> GtkBackend::create_window(AppHandle& app, WindowSpec spec) {
    // The thread check comes first. A call from another thread is refused before initialised_ or
    // the map is even read.
    if (!on_main_thread()) return fail("windows are created on the main thread");
    if (!initialised_) return fail("the display is not initialised");
    const std::string label = spec.settings.label;
    // Labels are unique. A second window with a taken label is refused before anything is built.
    if (window_by_label(label)) return fail("a window with the label `" + label + "` already exists");
    // The callback captures this. When a window ends it reaches window_gone, which drops the
    // window from windows_ and may quit the loop.
    auto window = AppWindow::create(loop_, app, web_context(app), std::move(spec),
                                    [this](const std::string& gone) { window_gone(gone); });
    if (!window) return std::unexpected(window.error());
    std::lock_guard lock(mutex_);
    // The concrete AppWindow is kept for destruction, and the caller gets it through its Window
    // base.
    windows_[label] = *window;
    return std::shared_ptr<Window>(*window);
}

std::shared_ptr<Window> GtkBackend::window_by_label(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

// With two windows open, the first close leaves one entry and nothing quits. The second close
// empties the map and the loop quits with 0, and that quit happens outside the lock.
void GtkBackend::window_gone(const std::string& label) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        last = windows_.empty();
    }
    if (last) loop_->quit(0);
}

}  // namespace gtk
}  // namespace trellis
