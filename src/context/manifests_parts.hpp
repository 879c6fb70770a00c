/*
 * Declares the fifteen manifest builders; each returns a new PermissionManifest by value, so every
 * call to build_manifest_table gets its own copies.
 */
#pragma once
// One builder per manifest; build_manifest_table puts them under their keys.
#include "trellis/acl.hpp"

namespace kovel::manifests {

trellis::PermissionManifest host();
trellis::PermissionManifest core();
trellis::PermissionManifest core_app();
trellis::PermissionManifest core_event();
trellis::PermissionManifest core_image();
trellis::PermissionManifest core_menu();
trellis::PermissionManifest core_path();
trellis::PermissionManifest core_resources();
trellis::PermissionManifest core_tray();
trellis::PermissionManifest core_webview();
trellis::PermissionManifest core_window();
trellis::PermissionManifest deep_link();
trellis::PermissionManifest notification();
trellis::PermissionManifest opener();
trellis::PermissionManifest window_state();

}  // namespace kovel::manifests
