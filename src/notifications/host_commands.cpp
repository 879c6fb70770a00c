/*
 * Serves the page's two host commands by exact name. notify needs a caller that is a window
 * holding one web view. It reads the text arguments title and body, shows a notification, asks for
 * the window's attention and resolves with null. Caller and argument errors reject the call with a
 * message. notification_permission answers granted. Any other name is discarded.
 */
#include "notifications/host_commands.hpp"

#include <string_view>

#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace kovel {
namespace {

constexpr std::string_view kNotify = "notify";
constexpr std::string_view kNotificationPermission = "notification_permission";

bool notification_permission(trellis::CommandCall call) {
    trellis::AppHandle app = trellis::command_shell_handle(call);
    (void)trellis::notification_service(app);  // ends the program when missing
    // Always granted; the page script stores this answer in local storage.
    trellis::resolve_with_text(call, "granted");
    return true;
}

bool notify(trellis::CommandCall call) {
    trellis::AppHandle app = trellis::command_shell_handle(call);
    std::shared_ptr<trellis::WebView> webview = trellis::command_webview(call);
    std::shared_ptr<trellis::Window> window = webview ? trellis::webview_owner_window(*webview) : nullptr;
    if (!window || !trellis::is_single_webview_window(*window)) {
        trellis::settle_command(call, false, "the calling webview is not a webview window");
        return true;
    }

    auto title = trellis::command_text_argument(std::string(kNotify), "title", call);
    // A failed title read rejects the call, and body is never read.
    if (!title) {
        trellis::settle_command(call, false, title.error().message);
        return true;
    }
    auto body = trellis::command_text_argument(std::string(kNotify), "body", call);
    if (!body) {
        trellis::settle_command(call, false, body.error().message);
        return true;
    }

    trellis::NotificationService& service = trellis::notification_service(app);
    trellis::Notification notification = service.new_notification();
    notification.title = std::move(*title);
    notification.body = std::move(*body);
    // Neither outcome reaches the page.
    (void)service.show_notification(std::move(notification));
    (void)trellis::request_attention(*window, trellis::AttentionLevel::Informational);

    // The window, web view and application handles are released before the call is settled.
    window.reset();
    webview.reset();
    app = trellis::AppHandle();
    trellis::resolve_with_null(call);
    return true;
}

}  // namespace

bool app_invoke_handler(trellis::CommandCall call) {
    // Exact, case-sensitive names: length first, then the bytes.
    if (call.name.size() == kNotify.size() && call.name == kNotify) return notify(std::move(call));
    if (call.name.size() == kNotificationPermission.size() && call.name == kNotificationPermission)
        return notification_permission(std::move(call));
    // Unknown names are discarded and answer false; both served commands answer true whether or
    // not they succeed.
    trellis::discard_command(std::move(call));
    return false;
}

}  // namespace kovel
