// Addresses handed to the desktop's default handlers (browser, mail program).
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "backend.hpp"
#include "renderer.hpp"

namespace trellis::gtk {

Result<void> GtkBackend::open_external(const std::string& address) {
    GObjectPtr<GAppLaunchContext> launch;
    if (initialised_ && on_main_thread()) {
        // Lets the handler's window take the focus on its first appearance.
        if (GdkDisplay* display = gdk_display_get_default())
            launch.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    }
    // The renderer variables set for this program's own engine stay with it.
    if (!chosen_renderer_settings().empty()) {
        if (!launch) launch = adopt(g_app_launch_context_new());
        for (const auto& setting : chosen_renderer_settings()) g_app_launch_context_unsetenv(launch.get(), setting.name);
    }
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(address.c_str(), launch.get(), &raw);
    GErrorPtr error(raw);
    if (!launched) return fail(error ? error->message : "no handler took " + address);
    return {};
}

}  // namespace trellis::gtk
