/*
 * Decides where the main window may go and what leaves it. data, about and the local scheme, the
 * local host and the service origin stay inside the window, but a same-origin /desktop-auth link
 * with a provider starts the browser sign-in instead. Other web and mail links go to the system
 * opener while the window stays put. New windows are always refused, and their web or mail targets
 * are opened outside.
 */
#include "desktop/policies.hpp"

#include "desktop/sign_in.hpp"
#include "trellis/services.hpp"

namespace kovel {
namespace {

// An absent port counts as the scheme's default, so an address written with and without its
// default port compares equal.
std::optional<std::uint16_t> effective_port(const trellis::ParsedUrl& url) {
    if (auto port = url.port()) return port;
    return trellis::scheme_default_port(url.scheme());
}

bool same_origin(const trellis::ParsedUrl& a, const trellis::ParsedUrl& b) {
    return a.scheme() == b.scheme() && trellis::url_host_text(a) == trellis::url_host_text(b) &&
           effective_port(a) == effective_port(b);
}

bool opens_outside(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "mailto"; }

}  // namespace

// True when any form pair is named provider, whatever its value, an empty one included.
bool query_has_provider(std::string_view query) {
    while (auto pair = trellis::next_form_pair(query))
        if (pair->name == "provider") return true;
    return false;
}

bool allow_navigation(const trellis::AppHandle& app, const trellis::ParsedUrl& origin,
                      const trellis::ParsedUrl& target) {
    std::string_view scheme = target.scheme();
    if (scheme == "data" || scheme == trellis::kLocalScheme || scheme == "about") return true;
    if (auto host = trellis::url_host_text(target); host && *host == trellis::kLocalHost) return true;
    if (same_origin(target, origin)) {
        if (trellis::url_path_text(target) == "/desktop-auth" &&
            query_has_provider(trellis::url_query_text(target).value_or(""))) {
            start_desktop_sign_in(app, target);
            // Returning false keeps the window where it is while the sign-in goes on in the
            // browser.
            return false;
        }
        return true;
    }
    if (opens_outside(scheme)) (void)trellis::opener_service(app).open_external_url(target.href());
    return false;
}

trellis::NewWindowAnswer handle_new_window(const trellis::AppHandle& app, trellis::ParsedUrl target,
                                           trellis::NewWindowFeatures) {
    if (opens_outside(target.scheme())) (void)trellis::opener_service(app).open_external_url(target.href());
    return trellis::NewWindowAnswer::Deny;
}

trellis::PermissionAnswer answer_permission_request(std::shared_ptr<trellis::WebView>,
                                                    trellis::PermissionRequestKind kind) {
    // Microphone and camera; everything else keeps the web view's default.
    return kind < 2 ? trellis::PermissionAnswer::Allow : trellis::PermissionAnswer::Default;
}

}  // namespace kovel
