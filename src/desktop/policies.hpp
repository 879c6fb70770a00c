/*
 * Declares the window policies: the navigation filter, the provider test used for the sign-in
 * link, the new-window answer and the permission answer.
 */
#pragma once
#include <string_view>

#include "trellis/app.hpp"
#include "trellis/url.hpp"

namespace kovel {

// Keeps the window on the service origin and the built-in pages.
bool allow_navigation(const trellis::AppHandle& app, const trellis::ParsedUrl& origin,
                      const trellis::ParsedUrl& target);
// True when the query carries a pair named provider.
bool query_has_provider(std::string_view query);
trellis::NewWindowAnswer handle_new_window(const trellis::AppHandle& app, trellis::ParsedUrl target,
                                           trellis::NewWindowFeatures features);
trellis::PermissionAnswer answer_permission_request(std::shared_ptr<trellis::WebView> webview,
                                                    trellis::PermissionRequestKind kind);

}  // namespace kovel
