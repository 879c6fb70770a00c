/*
 * Assembles the application context from fixed product, bundle and build settings, the deep-link
 * plugin configuration, the embedded assets, the default window icon, package information and a
 * permission authority built from the manifest table. A version string that fails to parse is the
 * only failure it returns.
 */
#include "context/app_context.hpp"

#include "build_config.hpp"
#include "context/manifests.hpp"
#include "context/window_icon.hpp"

namespace kovel {

trellis::Result<trellis::AppContext> build_context(trellis::EmbeddedAssets assets) {
    trellis::AppConfig config;
    config.product_name = kProductName;
    config.version = "0.1.0";
    config.identifier = build::kIdentifier;

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.bundle.rpm_release = "1";
    config.bundle.macos_minimum_system_version = "10.13";
    config.bundle.dmg_window_width = 660;
    config.bundle.dmg_window_height = 400;
    config.bundle.dmg_app_position = {180, 170};
    config.bundle.dmg_link_position = {480, 170};
    config.bundle.ios_minimum_system_version = "15.0";
    config.bundle.android_min_sdk = 24;
    config.build.frontend_dist = "../shell";
    // Produces {"desktop": {"schemes": [kDeepLinkScheme]}}, stored under the "deep-link" plugin
    // key.
    nlohmann::json schemes = nlohmann::json::array({kDeepLinkScheme});
    nlohmann::json desktop = nlohmann::json::object();
    desktop["schemes"] = std::move(schemes);
    nlohmann::json deep_link = nlohmann::json::object();
    deep_link["desktop"] = std::move(desktop);
    config.plugins.emplace("deep-link", std::move(deep_link));

    trellis::AppContext context;
    context.config = std::move(config);
    context.assets = std::make_unique<trellis::EmbeddedAssetProvider>(std::move(assets));
    // If loading fails the context simply has no icon; this does not fail the context.
    context.default_window_icon = load_default_window_icon();

    // Parses the same text as config.version, so the two have to be kept equal by hand.
    auto version = trellis::parse_semver("0.1.0");
    if (!version) return std::unexpected(version.error());
    context.package_info = trellis::PackageInfo{
        kProductName, std::move(*version), "", "Kovel in a desktop window of its own", "kovel-desktop"};

    trellis::ResolvedPermissions resolved;
    resolved.has_app_manifest = true;
    // has_app_manifest matches the host manifest that the table stores under kAppManifestKey.
    context.authority = std::make_shared<trellis::PermissionAuthority>(build_manifest_table(), std::move(resolved));
    return context;
}

}  // namespace kovel
