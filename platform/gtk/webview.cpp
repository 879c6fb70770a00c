/*
 * Builds and drives the application's web view. create makes the object under a shared_ptr and
 * stores a weak self-reference before build runs, so that the handlers connected there can reach a
 * live owner. build sets up page scripts, settings and the view widget, then connects the
 * navigation, bridge and permission handlers. load tells the navigation tracker of each host load
 * before starting it, and navigate hands work to the main loop through a weak reference. The
 * destructor undoes the connections that used this object as data.
 */
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "app_webview.hpp"
#include "scheme.hpp"
#include "trellis/timeline.hpp"

namespace trellis::gtk {
namespace {

bool mock_capture_wanted() {
    const char* value = std::getenv("TRELLIS_MOCK_CAPTURE");
    // Only the exact value "1" turns mock devices on; "true" or "yes" leave them off.
    return value && std::strcmp(value, "1") == 0;
}

// Every feature whose identifier matches is enabled. An unknown identifier changes nothing and
// reports nothing.
void enable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

AppWebView::AppWebView(std::shared_ptr<MainLoop> loop, const AppHandle& app, const MainWindowSettings& settings)
    : loop_(std::move(loop)),
      app_(app.core()),
      label_(settings.label),
      on_navigation_(settings.on_navigation),
      on_new_window_(settings.on_new_window),
      on_permission_request_(settings.on_permission_request) {}

std::shared_ptr<AppWebView> AppWebView::create(std::shared_ptr<MainLoop> loop, const AppHandle& app,
                                               WebKitWebContext* context, const WindowSpec& spec) {
    std::shared_ptr<AppWebView> view(new AppWebView(std::move(loop), app, spec.settings));
    // self_ must be set before build, because handlers connected there, such as
    // permission_requested, call self_.lock() and would otherwise find nothing.
    view->self_ = view;
    view->build(context, spec);
    return view;
}

void AppWebView::build(WebKitWebContext* context, const WindowSpec& spec) {
    content_ = adopt(webkit_user_content_manager_new());
    for (const PageScript& script : spec.scripts) {
        // Empty script texts are skipped, so they add nothing to the content manager.
        if (script.text.empty()) continue;
        WebKitUserScript* user_script = webkit_user_script_new(
            script.text.c_str(),
            script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), user_script);
        // The content manager keeps the script once it is added, so the local reference is
        // released here.
        webkit_user_script_unref(user_script);
    }

    auto settings = adopt(webkit_settings_new());
    // Pages may ask for microphone and camera; the permission hook decides.
    g_object_set(settings.get(), "enable-media-stream", TRUE, nullptr);
    // No capture hardware where the tests run: the engine's fake devices.
    if (mock_capture_wanted()) g_object_set(settings.get(), "enable-mock-capture-devices", TRUE, nullptr);
    // Announces the top document's navigations to the host (see navigation_tracker.hpp).
    enable_feature(settings.get(), "NavigationAPI");

    // g_object_ref_sink turns the widget's floating reference into a full one, which view_ then
    // owns.
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                               "user-content-manager", content_.get(), "settings",
                                                               settings.get(), nullptr))));
    // The minimum inner size is the web view's own, in logical pixels.
    if (spec.settings.min_width || spec.settings.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(view_.get()),
                                    spec.settings.min_width ? static_cast<gint>(*spec.settings.min_width) : -1,
                                    spec.settings.min_height ? static_cast<gint>(*spec.settings.min_height) : -1);

    // These run last because each connects to view_, which must exist by now.
    connect_navigation();
    connect_bridge();
    connect_permissions();
}

AppWebView::~AppWebView() {
    // The pending source is removed so that it cannot run against a destroyed object.
    if (host_navigation_bound_) g_source_remove(host_navigation_bound_);
    disconnect_bridge();
    // Disconnects every handler that was connected with this object as its data, on both the view
    // and the content manager.
    if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

GtkWidget* AppWebView::widget() const { return GTK_WIDGET(view_.get()); }

void AppWebView::load(const std::string& address) {
    timeline_mark("web view loading");
    // The tracker hears of the load before it starts, so the decision it triggers can be claimed
    // as the host's own.
    tracker_.host_load(address);
    // A built-in page travels to the web process with the load, under its own
    // address: asked for back through the scheme, it would cost a round trip
    // through this thread while it draws the window's first frames.
    if (auto core = app_.lock())
        if (auto page = read_local_page(AppHandle(core), address)) {
            // The address is passed as the base URI, so the page keeps its own address and
            // relative links resolve against it.
            webkit_web_view_load_bytes(view_.get(), page->body.get(), page->type, nullptr, address.c_str());
            return;
        }
    // Reached for addresses that are not built-in pages, when the core is gone, or when no asset
    // matches.
    webkit_web_view_load_uri(view_.get(), address.c_str());
}

Result<void> AppWebView::navigate(const ParsedUrl& url) {
    // A weak reference, so a view destroyed before the task runs is simply skipped.
    std::weak_ptr<AppWebView> weak = self_;
    std::string address = url.href();
    bool queued = loop_->run_on_main([weak, address] {
        if (auto self = weak.lock()) self->queue_host_navigation(address);
    });
    // run_on_main returning false means the task was not queued, and the caller gets an error
    // instead.
    if (!queued) return fail("the event loop is not running");
    return {};
}

}  // namespace trellis::gtk
