/*
 * Wraps one GTK toplevel window that hosts one web view, and runs requests from any thread as work
 * on the main loop. create builds the window hidden, sizes it, adds the web view, connects the GTK
 * signals and starts loading the start address. The signal handlers update the state flags, the
 * active flag and the last normal geometry, and tell services and the owner when the window
 * closes. The request methods and apply_geometry queue closures through on_main, which drops them
 * once the object is gone or closed. normal_ is shared across threads under mutex_.
 */
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

#include "app_window.hpp"
#include "trellis/timeline.hpp"
#include "window_icon.hpp"

namespace trellis::gtk {
namespace {

// A real timestamp, so the window manager lets the window take the focus.
guint32 focus_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    // gtk_widget_get_window is null until the widget is realized, so an unrealized or non-X11
    // window falls back to GDK_CURRENT_TIME.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && GDK_IS_X11_WINDOW(surface)) return gdk_x11_get_server_time(surface);
#endif
    (void)window;
    return GDK_CURRENT_TIME;
}

// The launcher's token that this window's display takes: a startup id under
// X11; on Wayland the activation token, or else the startup id, where GIO
// before 2.76 passes the compositor's token.
const std::string& token_for_display(GtkWindow* window, const LaunchTokens& tokens) {
    // A static empty string, so the returned reference stays valid after the call for display
    // kinds that take no token.
    static const std::string none;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) return tokens.startup_id;
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return tokens.activation_token.empty() ? tokens.startup_id : tokens.activation_token;
#endif
    (void)display;
    (void)tokens;
    return none;
}

}  // namespace

AppWindow::AppWindow(std::shared_ptr<MainLoop> loop, const AppHandle& app, std::string label, GoneFn gone)
    : loop_(std::move(loop)), app_(app.core()), label_(std::move(label)), gone_(std::move(gone)) {}

Result<std::shared_ptr<AppWindow>> AppWindow::create(std::shared_ptr<MainLoop> loop, const AppHandle& app,
                                                     WebKitWebContext* context, WindowSpec spec, GoneFn gone) {
    // self must be a shared_ptr before set_window and connect, because the signal handlers and
    // on_main rely on shared_from_this and weak_from_this.
    std::shared_ptr<AppWindow> self(new AppWindow(loop, app, spec.settings.label, std::move(gone)));
    const MainWindowSettings& settings = spec.settings;

    // GTK keeps its own reference to a toplevel; this one outlives the close.
    self->window_ = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = self->window_.get();
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(settings.width), static_cast<gint>(settings.height));
    if (const auto& icon = app.context().default_window_icon)
        if (auto pixbuf = pixbuf_from_rgba(*icon)) gtk_window_set_icon(window, pixbuf.get());
    {
        // normal_ starts from the requested size, so geometry() reports it before the first
        // configure-event arrives.
        std::lock_guard lock(self->mutex_);
        self->normal_.width = static_cast<int>(settings.width);
        self->normal_.height = static_cast<int>(settings.height);
        self->normal_.visible = false;
    }

    self->webview_ = AppWebView::create(loop, app, context, spec);
    self->webview_->set_window(self);
    gtk_container_add(GTK_CONTAINER(window), self->webview_->widget());
    gtk_widget_show(self->webview_->widget());
    // The signal handlers get this as their data, which lets the destructor disconnect them all by
    // that pointer.
    self->connect();
    // The window itself stays hidden until the core asks to show it.
    self->webview_->load(spec.start_address);
    return self;
}

AppWindow::~AppWindow() {
    // window_ holds its own reference and may outlive this object, so the handlers are cut off
    // here to keep them from calling into freed memory.
    if (window_) g_signal_handlers_disconnect_by_data(window_.get(), this);
}

void AppWindow::connect() {
    GtkWidget* widget = GTK_WIDGET(window_.get());
#ifdef TRELLIS_TIMELINE
    g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         timeline_mark("window shown");
                         return FALSE;
                     }),
                     nullptr);
#endif
    // Returning FALSE lets GTK go on to destroy the window once the services have been told, so
    // closing cannot stop the close.
    g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<AppWindow*>(self)->closing();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<AppWindow*>(self)->destroyed();
                     }),
                     this);
    g_signal_connect(widget, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                         static_cast<AppWindow*>(self)->state_changed(event->changed_mask, event->new_window_state);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<AppWindow*>(self)->remember_normal_geometry();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(widget, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<AppWindow*>(self)->active_changed();
                     }),
                     this);
}

void AppWindow::closing() {
    // keep holds the object alive while the services run, even if one of them drops the other
    // references.
    auto keep = shared_from_this();
    auto core = app_.lock();
    if (!core) return;
    AppHandle app(core);
    for (Service* service : app.services()) service->on_window_closing(*this);
}

void AppWindow::destroyed() {
    auto keep = shared_from_this();
    // Once closed_ is set, queued on_main requests are skipped and configure-events no longer
    // update normal_.
    closed_ = true;
    // gone_ is moved out, so the owner is told at most once; destroy_quietly empties it
    // beforehand, so a deliberate destroy reports nothing.
    if (auto gone = std::move(gone_)) gone(label_);
}

void AppWindow::destroy_quietly() {
    gone_ = nullptr;
    // exchange destroys the widget only once, even after destroyed() has already run; the destroy
    // signal this emits then finds gone_ empty.
    if (!closed_.exchange(true)) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void AppWindow::state_changed(unsigned changed, unsigned state) {
    (void)changed;
    // Each flag comes from the full new state, not the changed mask: a state of
    // ICONIFIED|MAXIMIZED sets minimized_ and maximized_ and clears fullscreen_.
    minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void AppWindow::active_changed() {
    active_ = gtk_window_is_active(window_.get());
    // The user has looked: the request for attention is over.
    if (active_) gtk_window_set_urgency_hint(window_.get(), FALSE);
}

void AppWindow::remember_normal_geometry() {
    // Only a window that is neither maximized nor fullscreen is recorded, so normal_ keeps the
    // size to return to afterwards.
    if (maximized_ || fullscreen_ || closed_) return;
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window_.get(), &x, &y);
    gtk_window_get_size(window_.get(), &width, &height);
    std::lock_guard lock(mutex_);
    normal_.x = x;
    normal_.y = y;
    normal_.width = width;
    normal_.height = height;
    // has_position is true only when the window was mapped at this configure-event.
    normal_.has_position = gtk_widget_get_mapped(GTK_WIDGET(window_.get()));
}

Result<void> AppWindow::on_main(std::function<void(AppWindow&)> request) {
    std::weak_ptr<AppWindow> weak = weak_from_this();
    // The closure holds only a weak pointer, so a queued request neither keeps the window alive
    // nor runs after it is destroyed or closed.
    bool queued = loop_->run_on_main([weak, request = std::move(request)] {
        auto self = weak.lock();
        if (self && !self->closed_) request(*self);
    });
    if (!queued) return fail("the event loop is not running");
    return {};
}

Result<void> AppWindow::request_unminimize() {
    return on_main([](AppWindow& self) { gtk_window_deiconify(self.window_.get()); });
}

Result<void> AppWindow::request_show() {
    return on_main([](AppWindow& self) { gtk_widget_show(GTK_WIDGET(self.window_.get())); });
}

Result<void> AppWindow::request_focus() {
    // The tokens are the main thread's, set while a later launch is handled there.
    LaunchTokens tokens;
    // Launch tokens may be read only on the main thread; a request from any other thread focuses
    // the window without a token.
    if (auto core = app_.lock(); core && loop_->on_main_thread()) tokens = AppHandle(core).backend().launch_tokens();
    return on_main([tokens = std::move(tokens)](AppWindow& self) {
        GtkWindow* window = self.window_.get();
        // The launcher's token lets the window come forward on Wayland; under
        // X11 it sets _NET_STARTUP_ID and the user time and ends the launch's
        // startup notification. Without one, the window keeps its own.
        const std::string& token = token_for_display(window, tokens);
        // An empty token, or one that is not valid UTF-8, is skipped.
        if (!token.empty() && g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr))
            gtk_window_set_startup_id(window, token.c_str());
        gtk_window_present_with_time(window, focus_time(window));
    });
}

Result<void> AppWindow::request_attention(std::optional<AttentionLevel> level) {
    return on_main([level](AppWindow& self) {
        GtkWindow* window = self.window_.get();
        // No level clears the hint.
        if (!level) {
            gtk_window_set_urgency_hint(window, FALSE);
            return;
        }
        // Nothing to ask while the user is looking at the window already.
        if (gtk_window_is_active(window) && !self.minimized_) return;
        gtk_window_set_urgency_hint(window, TRUE);
    });
}

WindowGeometry AppWindow::geometry() const {
    WindowGeometry geometry;
    {
        std::lock_guard lock(mutex_);
        geometry = normal_;
    }
    // The flags come from the last window-state-event; off the main thread or after the close, the
    // visibility, decoration and position come from normal_ alone.
    geometry.maximized = maximized_;
    geometry.fullscreen = fullscreen_;
    if (loop_->on_main_thread() && !closed_) {
        GtkWindow* window = window_.get();
        geometry.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        geometry.decorated = gtk_window_get_decorated(window);
        // Live values replace the stored ones only for a mapped window in its normal state; a
        // maximized window reports its last normal size, with maximized set.
        if (!maximized_ && !fullscreen_ && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            gtk_window_get_position(window, &geometry.x, &geometry.y);
            gtk_window_get_size(window, &geometry.width, &geometry.height);
            geometry.has_position = true;
        }
    }
    return geometry;
}

void AppWindow::apply_geometry(const WindowGeometry& geometry) {
    (void)on_main([geometry](AppWindow& self) {
        GtkWindow* window = self.window_.get();
        // A zero or negative width or height leaves the current size as it is.
        if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(window, geometry.width, geometry.height);
        if (geometry.has_position) gtk_window_move(window, geometry.x, geometry.y);
        gtk_window_set_decorated(window, geometry.decorated);
        if (geometry.maximized)
            gtk_window_maximize(window);
        else
            gtk_window_unmaximize(window);
        if (geometry.fullscreen)
            gtk_window_fullscreen(window);
        else
            gtk_window_unfullscreen(window);
        // visible=false hides the window after the other changes have been applied; visible=true
        // does not show it.
        if (!geometry.visible) gtk_widget_hide(GTK_WIDGET(window));
        std::lock_guard lock(self.mutex_);
        // normal_ takes the same values that were applied, so geometry() matches them before any
        // configure-event arrives.
        if (geometry.width > 0 && geometry.height > 0) {
            self.normal_.width = geometry.width;
            self.normal_.height = geometry.height;
        }
        if (geometry.has_position) {
            self.normal_.x = geometry.x;
            self.normal_.y = geometry.y;
            self.normal_.has_position = true;
        }
    });
}

}  // namespace trellis::gtk
