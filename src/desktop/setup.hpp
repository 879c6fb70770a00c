#pragma once
#include <string>

#include "trellis/app.hpp"

namespace kovel {

inline constexpr const char* kMainWindow = "main";

// "window.__KOVEL_URL__ = \"<site>\";"
std::string origin_script(const std::string& site);

// Runs once at the first ready event: the site grant, the window "main",
// the deep-link listener and the launch's own deep link.
trellis::Result<void> setup_app(trellis::AppHandle& app);

}  // namespace kovel
