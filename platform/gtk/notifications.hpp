#pragma once
// System notifications on Linux: the desktop's notification server
// (org.freedesktop.Notifications on the session bus), through libnotify.
#include "trellis/backend.hpp"
#include "trellis/result.hpp"

namespace trellis::gtk {

// Blocks until the server has answered; safe to call from any thread.
Result<void> send_desktop_notification(const SystemNotification& notification);

}  // namespace trellis::gtk
