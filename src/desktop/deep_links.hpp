#pragma once
#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/url.hpp"

namespace kovel {

// Follows one deep link (auth, invite) for the window "main".
void handle_deep_link(const trellis::AppHandle& app, const trellis::ParsedUrl& link);

// The decoded value of the first query pair named `key` exactly.
std::optional<std::string> query_value(const trellis::ParsedUrl& url, std::string_view key);

// The invite code of a path: without outer "/", only [A-Za-z0-9_-].
std::string invite_code(std::string_view path);

// Un-minimize, show, focus; failures are dropped.
void focus_window(trellis::Window& window);

}  // namespace kovel
