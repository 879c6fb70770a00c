/*
 * Defines the host and core manifests and gathers every builder's result into one table keyed by
 * manifest name, which build_context hands to the permission authority.
 */
#include "context/manifests.hpp"

#include "context/manifests_parts.hpp"

namespace kovel {
namespace manifests {

// Two commands and no default set.
trellis::PermissionManifest host() {
    return trellis::make_manifest({"notification_permission", "notify"}, std::nullopt);
}

// Bundles the default sets of the platform's built-in command groups.
trellis::PermissionManifest core() {
    // Lists no commands; its default set is made only of the default sets of the core groups.
    return trellis::make_manifest({}, std::vector<std::string>{
                                          "core:path:default", "core:event:default", "core:window:default",
                                          "core:webview:default", "core:app:default", "core:image:default",
                                          "core:resources:default", "core:menu:default", "core:tray:default"});
}

}  // namespace manifests

trellis::ManifestTable build_manifest_table() {
    trellis::ManifestTable table;
    // With insert_or_assign, a repeated key would keep only the last manifest; here each key
    // appears once.
    table.insert_or_assign(trellis::kAppManifestKey, manifests::host());
    table.insert_or_assign("core", manifests::core());
    table.insert_or_assign("core:app", manifests::core_app());
    table.insert_or_assign("core:event", manifests::core_event());
    table.insert_or_assign("core:image", manifests::core_image());
    table.insert_or_assign("core:menu", manifests::core_menu());
    table.insert_or_assign("core:path", manifests::core_path());
    table.insert_or_assign("core:resources", manifests::core_resources());
    table.insert_or_assign("core:tray", manifests::core_tray());
    table.insert_or_assign("core:webview", manifests::core_webview());
    table.insert_or_assign("core:window", manifests::core_window());
    table.insert_or_assign("deep-link", manifests::deep_link());
    table.insert_or_assign("notification", manifests::notification());
    table.insert_or_assign("opener", manifests::opener());
    table.insert_or_assign("window-state", manifests::window_state());
    return table;
}

}  // namespace kovel
