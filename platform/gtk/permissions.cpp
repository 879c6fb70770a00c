// The permission-request hook: the engine's kinds in the platform's numbering.
#include <webkit2/webkit2.h>

#include <vector>

#include "app_webview.hpp"

namespace trellis::gtk {
namespace {

std::vector<PermissionRequestKind> kinds_of(WebKitPermissionRequest* request) {
    namespace kind = permission_kind;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        std::vector<PermissionRequestKind> kinds;
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(kind::Microphone);
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(kind::Camera);
        // Screen capture has no kind of its own in the numbering.
        if (kinds.empty()) kinds.push_back(kind::Unknown);
        return kinds;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {kind::Geolocation};
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {kind::Notifications};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {kind::ClipboardRead};
    return {kind::Unknown};
}

}  // namespace

void AppWebView::connect_permissions() {
    g_signal_connect(view_.get(), "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) -> gboolean {
                         return static_cast<AppWebView*>(self)->permission_requested(request);
                     }),
                     this);
}

bool AppWebView::permission_requested(WebKitPermissionRequest* request) {
    auto self = self_.lock();
    if (!self || !on_permission_request_) return false;
    // One request may cover microphone and camera: it is allowed only when
    // both are, refused when either is, and otherwise left to the engine.
    bool all_allowed = true;
    bool any_denied = false;
    for (PermissionRequestKind kind : kinds_of(request)) {
        const PermissionAnswer answer = on_permission_request_(self, kind);
        all_allowed = all_allowed && answer == PermissionAnswer::Allow;
        any_denied = any_denied || answer == PermissionAnswer::Deny;
    }
    if (any_denied) {
        webkit_permission_request_deny(request);
        return true;
    }
    if (all_allowed) {
        webkit_permission_request_allow(request);
        return true;
    }
    return false;
}

}  // namespace trellis::gtk
