/*
 * Builds and recognises local page addresses, navigates a window through its first web view, and
 * tests whether every web view of a window carries the window's label.
 */
#include "trellis/window.hpp"

namespace trellis {

std::string local_page_address(const std::string& path) {
    return std::string(kLocalScheme) + "://" + kLocalHost + path;
}

bool is_local_page_address(const ParsedUrl& url) {
    auto host = url.host();
    return url.scheme() == kLocalScheme && host && *host == kLocalHost;
}

Result<void> navigate_window(Window& window, const ParsedUrl& url) {
    auto views = window.webviews();
    if (views.empty()) return fail("window `" + window.label() + "` has no web view");
    return views.front()->navigate(url);
}

// A window with no web views counts as single.
bool is_single_webview_window(const Window& window) {
    for (const auto& view : window.webviews())
        if (view->label() != window.label()) return false;
    return true;
}

}  // namespace trellis
