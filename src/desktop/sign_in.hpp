#pragma once
#include <string>

#include "trellis/app.hpp"
#include "trellis/url.hpp"

namespace kovel {

// 24 bytes from the OS's secure source as 48 lower-case hex digits.
std::string new_sign_in_state();

// Remembers a fresh state and opens the target, with "state" appended, in
// the default browser.
void start_desktop_sign_in(const trellis::AppHandle& app, const trellis::ParsedUrl& target);

}  // namespace kovel
