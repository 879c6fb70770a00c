#pragma once
#include <string_view>

namespace kovel {

// Replaces the page's Notification interface with one served by the host.
extern const std::string_view notification_page_script;

}  // namespace kovel
