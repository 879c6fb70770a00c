#pragma once
// The record the application runs from: configuration, built-in pages, icon,
// package information and the permission authority.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/acl.hpp"
#include "trellis/assets.hpp"
#include "trellis/semver.hpp"

namespace trellis {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // top row first, R G B A per pixel
};

struct WindowConfig {};  // windows declared in the configuration (none here)

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    enum class Pattern { Brownfield, Isolation } pattern = Pattern::Brownfield;
    std::vector<std::string> capabilities;
    std::optional<std::map<std::string, std::string>> headers;
};

struct AppSettings {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<std::string> tray_icon;
};

struct BuildConfig {
    std::string frontend_dist;  // a directory path
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::string rpm_release;
    std::string macos_minimum_system_version;
    std::uint32_t dmg_window_width = 0, dmg_window_height = 0;
    std::pair<std::int32_t, std::int32_t> dmg_app_position{}, dmg_link_position{};
    std::string ios_minimum_system_version;
    std::uint32_t android_min_sdk = 0;
};

struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    AppSettings app;
    BuildConfig build;
    BundleConfig bundle;
    std::map<std::string, nlohmann::json> plugins;  // service settings by service name
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the package name
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<AssetProvider> assets;
    std::optional<RgbaImage> default_window_icon;
    PackageInfo package_info;
    std::shared_ptr<PermissionAuthority> authority;
};

}  // namespace trellis
