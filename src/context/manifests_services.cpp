// The manifests of the platform services this program registers.
#include "context/manifests_parts.hpp"

namespace kovel::manifests {

using Names = std::vector<std::string>;

// Of the four deep-link commands only get_current is in the default set; register, unregister and
// is_registered are left out.
trellis::PermissionManifest deep_link() {
    return trellis::make_manifest({"get_current", "is_registered", "register", "unregister"},
                                  Names{"allow-get-current"});
}

// The default set covers all seventeen notification commands.
trellis::PermissionManifest notification() {
    return trellis::make_manifest(
        {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
         "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
         "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
        Names{"allow-is-permission-granted", "allow-request-permission", "allow-notify",
              "allow-register-action-types", "allow-register-listener", "allow-remove-listener", "allow-cancel",
              "allow-get-pending", "allow-remove-active", "allow-get-active", "allow-check-permissions",
              "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel", "allow-create-channel",
              "allow-permission-state"});
}

// open_path has no entry in the default set, which holds only open_url, reveal_item_in_dir and the
// scoped allow-default-urls.
trellis::PermissionManifest opener() {
    // The one permission that is no plain pair: it carries only the address
    // kinds that may be opened outside.
    trellis::PermissionDef default_urls;
    default_urls.identifier = "allow-default-urls";
    // Each entry is an object {"url": pattern}, covering mailto, tel, http and https addresses,
    // each with a trailing wildcard.
    default_urls.scope.allow = std::vector<nlohmann::json>{
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    return trellis::make_manifest({"open_path", "open_url", "reveal_item_in_dir"},
                                  Names{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"},
                                  {std::move(default_urls)});
}

// All three window-state commands are in the default set.
trellis::PermissionManifest window_state() {
    return trellis::make_manifest({"filename", "restore_state", "save_window_state"},
                                  Names{"allow-filename", "allow-restore-state", "allow-save-window-state"});
}

}  // namespace kovel::manifests
