/*
 * Builds the start-up state. It adds a site grant for the service origin, then the main window
 * with its page scripts and policy handlers, then the deep-link listener, and last the links this
 * launch was started with. The grant comes first so the window's first document is already
 * covered. A window that cannot be built or startup links that cannot be read fail setup. A
 * listener that cannot be registered, or a missing deep-link service, ends the program.
 */
#include "desktop/setup.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "desktop/deep_links.hpp"
#include "desktop/policies.hpp"
#include "desktop/second_launch.hpp"
#include "desktop/service_origin.hpp"
#include "notifications/page_script.hpp"
#include "trellis/services.hpp"

namespace kovel {

// The JSON dump quotes the site and escapes any quote or backslash inside it, so the text cannot
// break out of the string.
std::string origin_script(const std::string& site) {
    // A JSON string literal is a valid JavaScript string literal.
    return "window.__KOVEL_URL__ = " + nlohmann::json(site).dump() + ";";
}

trellis::Result<void> setup_app(trellis::AppHandle& app) {
    // 1-3: the grant is in force before the window's first document.
    trellis::ParsedUrl grant_origin = app_url();
    trellis::SiteGrant grant;
    grant.identifier = "kovel-site";
    grant.local = true;
    grant.remote_urls = std::vector<std::string>{site_text(grant_origin) + "/*"};
    grant.permissions = {"allow-notify", "allow-notification-permission"};
    grant.windows = {kMainWindow};
    app.add_site_grant(grant);

    // 4-6: the window "main" on the connecting page.
    trellis::ParsedUrl origin = app_url();
    trellis::MainWindowSettings settings;
    settings.label = kMainWindow;
    settings.page = trellis::AppPage{"index.html"};
    settings.title = "Kovel";
    settings.width = 1280;
    settings.height = 820;
    settings.min_width = 940;
    settings.min_height = 600;
    settings.page_scripts = {trellis::PageScript{std::string(notification_page_script), true},
                             trellis::PageScript{origin_script(site_text(origin)), true}};
    // The window and its handlers belong to the application: they hold it weakly.
    std::weak_ptr<trellis::AppCore> weak_app = app.core();
    // Once the application is gone, every navigation is refused.
    settings.on_navigation = [weak_app, origin](const trellis::ParsedUrl& target) {
        const trellis::AppHandle owner(weak_app.lock());
        return owner.valid() && allow_navigation(owner, origin, target);
    };
    settings.on_permission_request = answer_permission_request;
    settings.on_new_window = [weak_app](trellis::ParsedUrl target, trellis::NewWindowFeatures features) {
        const trellis::AppHandle owner(weak_app.lock());
        if (!owner.valid()) return trellis::NewWindowAnswer::Deny;
        return handle_new_window(owner, std::move(target), std::move(features));
    };
    auto window = app.build_window(std::move(settings));
    if (!window) return std::unexpected(window.error());
    window->reset();

    // 7: deep links of later launches.
    (void)find_deep_link_service(app);
    auto listening = app.listen_event(trellis::kDeepLinkEvent, [weak_app](const trellis::Event& event) {
        if (const trellis::AppHandle owner(weak_app.lock()); owner.valid()) on_deep_link_urls(owner, event);
    });
    // A listener that cannot be registered ends the program rather than failing setup.
    if (!listening) trellis::fatal(listening.error().message);

    // 8: this launch's own deep link.
    auto* deep_links = find_deep_link_service(app);
    if (!deep_links) trellis::fatal("state not managed for field `DeepLinkService`; the platform requires it to be registered before use");
    auto links = deep_links->startup_deep_links();
    if (!links) return std::unexpected(links.error());
    // An empty answer means the launch carried no deep links; each present link is handled in
    // order.
    if (*links)
        for (const auto& link : **links) handle_deep_link(app, link);
    return {};
}

}  // namespace kovel
