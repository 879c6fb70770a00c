#include "notifications.hpp"

#include <errno.h>  // program_invocation_short_name
#include <glib.h>
#include <libnotify/notify.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace trellis::gtk {
namespace {

// libnotify keeps process-wide state (the server proxy, the application
// name) and does not promise to guard it, so its calls take turns.
std::mutex libnotify_mutex;

constexpr int kShortTimeoutMs = 5000;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeText {
    void operator()(gchar* text) const { g_free(text); }
};

// The executable's file name. Not g_get_prgname(): the backend sets that to
// the identifier, to name the windows' class.
const std::string& program_name() {
    static const std::string name = [] {
        std::error_code error;
        auto path = std::filesystem::canonical("/proc/self/exe", error);
        return error ? std::string(program_invocation_short_name) : path.filename().string();
    }();
    return name;
}

bool ensure_initialised() {
    if (notify_is_initted()) return true;
    return notify_init(program_name().c_str());
}

bool server_renders_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* item = caps; item; item = item->next)
        if (std::strcmp(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

// D-Bus carries only UTF-8; anything else would be refused by GLib.
std::string as_utf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    std::unique_ptr<gchar, GFreeText> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid.get();
}

}  // namespace

Result<void> send_desktop_notification(const SystemNotification& notification) {
    std::lock_guard lock(libnotify_mutex);
    if (!ensure_initialised()) return fail("the notification library could not be initialised");

    // Where the server reads the body as markup, escape it so that "<", "&"
    // and quotes show as written. The summary is plain text by definition.
    std::string title = as_utf8(notification.title);
    std::string body = as_utf8(notification.body);
    if (server_renders_body_markup()) {
        std::unique_ptr<gchar, GFreeText> escaped(g_markup_escape_text(body.data(), static_cast<gssize>(body.size())));
        body = escaped.get();
    }

    std::unique_ptr<NotifyNotification, GObjectUnref> shown(notify_notification_new(title.c_str(), body.c_str(), nullptr));
    // Without an identifier a notification goes out under the program's own
    // name, and names no desktop entry.
    if (notification.app_id.empty()) {
        notify_notification_set_app_name(shown.get(), program_name().c_str());
    } else {
        notify_notification_set_app_name(shown.get(), notification.app_id.c_str());
        notify_notification_set_hint(shown.get(), "desktop-entry", g_variant_new_string(notification.app_id.c_str()));
    }
    notify_notification_set_hint(shown.get(), "suppress-sound", g_variant_new_boolean(TRUE));
    notify_notification_set_timeout(shown.get(), kShortTimeoutMs);
    notify_notification_set_urgency(shown.get(), NOTIFY_URGENCY_NORMAL);

    GError* error = nullptr;
    if (!notify_notification_show(shown.get(), &error)) {
        std::string message = error ? error->message : "the notification server did not take the notification";
        g_clear_error(&error);
        return fail(message);
    }
    return {};
}

}  // namespace trellis::gtk
