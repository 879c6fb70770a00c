// The platform's built-in command groups other than the window group.
#include "context/manifests_parts.hpp"

namespace kovel::manifests {

using Names = std::vector<std::string>;

// The default set allows eight of the sixteen commands: version, name, trellis_version,
// identifier, bundle_type and supports_multiple_windows, plus registering and removing listeners.
// app_hide, app_show, exit, set_app_theme, set_dock_visibility, default_window_icon and the data
// store commands stay outside it.
trellis::PermissionManifest core_app() {
    return trellis::make_manifest(
        {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
         "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
         "set_dock_visibility", "supports_multiple_windows", "trellis_version", "version"},
        Names{"allow-version", "allow-name", "allow-trellis-version", "allow-identifier", "allow-bundle-type",
              "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"});
}

// The default set allows all four event commands.
trellis::PermissionManifest core_event() {
    return trellis::make_manifest({"emit", "emit_to", "listen", "unlisten"},
                                  Names{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
}

// The default set covers all five image commands.
trellis::PermissionManifest core_image() {
    return trellis::make_manifest(
        {"from_bytes", "from_path", "new", "rgba", "size"},
        Names{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
}

// Each of the 22 menu commands has a matching entry in the default set, though the entries are
// listed in a different order from the commands.
trellis::PermissionManifest core_menu() {
    return trellis::make_manifest(
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
         "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
         "set_text", "text"},
        Names{"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
              "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
              "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
              "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
              "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked", "allow-set-icon"});
}

// The default set covers all eight path commands.
trellis::PermissionManifest core_path() {
    return trellis::make_manifest(
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
        Names{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
              "allow-extname", "allow-basename", "allow-is-absolute"});
}

// One command and one permission for it.
trellis::PermissionManifest core_resources() { return trellis::make_manifest({"close"}, Names{"allow-close"}); }

// The default set covers all twelve tray commands.
trellis::PermissionManifest core_tray() {
    return trellis::make_manifest(
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
         "set_visible"},
        Names{"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
              "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
              "allow-set-icon-as-template", "allow-set-icon-with-as-template",
              "allow-set-show-menu-on-left-click"});
}

// Only four of the eighteen webview commands are in the default set: get_all_webviews,
// webview_position, webview_size and internal_toggle_devtools. Creating, closing, showing, hiding
// and resizing webviews stay outside it.
trellis::PermissionManifest core_webview() {
    return trellis::make_manifest(
        {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
         "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
         "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
         "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
         "webview_size"},
        Names{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
              "allow-internal-toggle-devtools"});
}

}  // namespace kovel::manifests
