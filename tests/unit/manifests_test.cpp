// The program's permission manifests: their shape, and what their
// identifiers grant once resolved by the permission authority.
#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/manifests.hpp"

namespace {

using trellis::ManifestTable;
using trellis::PermissionAuthority;
using trellis::SiteGrant;
using Names = std::vector<std::string>;

// Built on first use and shared by every test; the function-local static is initialised exactly
// once, even if first reached from several threads.
const ManifestTable& table() {
    static const ManifestTable built = kovel::build_manifest_table();
    return built;
}

// The fifteen keys in the table's iteration order, which is plain byte order: '__app-acl__' comes
// first because '_' sorts before lowercase letters. An unknown-key error must mention every one of
// them.
const Names kKeys = {"__app-acl__", "core",         "core:app",     "core:event",     "core:image",
                     "core:menu",   "core:path",    "core:resources", "core:tray",    "core:webview",
                     "core:window", "deep-link",    "notification", "opener",         "window-state"};

// A local grant named probe for window main, carrying only the given identifiers, so each
// identifier can be resolved on its own.
SiteGrant grant_of(Names permissions) {
    SiteGrant grant;
    grant.identifier = "probe";
    grant.windows = {"main"};
    grant.permissions = std::move(permissions);
    grant.local = true;
    return grant;
}

// The command keys that `identifiers` allow, or the resolution error.
std::set<std::string> allowed_by(Names identifiers, std::set<std::string>* denied = nullptr) {
    // A new authority per call, so permissions granted in one case never appear in the next.
    PermissionAuthority authority(table(), {});
    const auto added = authority.add_site_grant(grant_of(std::move(identifiers)));
    // A failed add is reported but the function goes on, returning the snapshot's keys, which stay
    // empty after a failed grant as UnknownKeyListsAllFifteenKeys shows.
    EXPECT_TRUE(added) << (added ? "" : added.error().message);
    std::set<std::string> keys;
    const auto resolved = authority.snapshot();
    // Only the command keys are collected; the entries under each key are not inspected.
    for (const auto& [key, entries] : resolved.allowed) keys.insert(key);
    if (denied)
        for (const auto& [key, entries] : resolved.denied) denied->insert(key);
    return keys;
}

// The 389 is the sum of the per-manifest counts listed in HaveTheirCountsAndDefaultSets:
// 4+0+32+8+10+44+16+2+24+36+158+8+34+7+6.
TEST(Manifests, HoldFifteenManifestsInKeyOrderWith389Permissions) {
    Names keys;
    std::size_t permissions = 0;
    for (const auto& [key, manifest] : table()) {
        keys.push_back(key);
        permissions += manifest.permissions.size();
    }
    EXPECT_EQ(keys, kKeys);
    EXPECT_EQ(permissions, 389u);
}

// __app-acl__ has permissions but no default set; core has no permissions of its own and only a
// default set of nine members. Every default set present is named "default" with an empty
// description.
TEST(Manifests, HaveTheirCountsAndDefaultSets) {
    struct Case {
        std::string key;
        std::size_t permissions;
        std::optional<std::size_t> default_members;
    };
    const std::vector<Case> cases = {
        {"__app-acl__", 4, std::nullopt}, {"core", 0, 9},          {"core:app", 32, 8},
        {"core:event", 8, 4},             {"core:image", 10, 5},   {"core:menu", 44, 22},
        {"core:path", 16, 8},             {"core:resources", 2, 1}, {"core:tray", 24, 12},
        {"core:webview", 36, 4},          {"core:window", 158, 28}, {"deep-link", 8, 1},
        {"notification", 34, 17},         {"opener", 7, 3},         {"window-state", 6, 3},
    };
    for (const auto& c : cases) {
        const auto& manifest = table().at(c.key);
        EXPECT_EQ(manifest.permissions.size(), c.permissions) << c.key;
        ASSERT_EQ(manifest.default_set.has_value(), c.default_members.has_value()) << c.key;
        if (!manifest.default_set) continue;
        EXPECT_EQ(manifest.default_set->identifier, "default") << c.key;
        EXPECT_EQ(manifest.default_set->description, "") << c.key;
        EXPECT_EQ(manifest.default_set->permissions.size(), *c.default_members) << c.key;
    }
}

// Every manifest has no extra sets and no scope schema, and each permission is a single allow- or
// deny- command with no description, platforms or scope. Its identifier is that prefix plus
// permission_name_for of the command. Opener's allow-default-urls is the one exception and skips
// the checks from the scope check on, since it carries only scope values.
TEST(Manifests, AreMadeOfPlainPairsInCommandOrder) {
    for (const auto& [key, manifest] : table()) {
        EXPECT_TRUE(manifest.sets.empty()) << key;
        EXPECT_FALSE(manifest.scope_schema) << key;
        Names allowed, denied;
        for (const auto& [identifier, def] : manifest.permissions) {
            EXPECT_EQ(def.identifier, identifier);
            EXPECT_FALSE(def.description) << identifier;
            EXPECT_FALSE(def.platforms) << identifier;
            if (key == "opener" && identifier == "allow-default-urls") continue;
            EXPECT_FALSE(def.scope.allow || def.scope.deny) << key << " " << identifier;
            const bool allow = identifier.starts_with("allow-");
            // The list matching the prefix must hold exactly one command; any identifier not
            // starting with allow- is treated as a deny entry.
            const auto& own = allow ? def.commands.allow : def.commands.deny;
            const auto& other = allow ? def.commands.deny : def.commands.allow;
            ASSERT_EQ(own.size(), 1u) << key << " " << identifier;
            EXPECT_TRUE(other.empty()) << key << " " << identifier;
            EXPECT_EQ(identifier, (allow ? "allow-" : "deny-") + trellis::permission_name_for(own[0]));
            (allow ? allowed : denied).push_back(own[0]);
        }
        // All allow- before all deny-, both halves over the same commands, in name order.
        EXPECT_EQ(allowed, denied) << key;
        // The map iterates by identifier, so every allow- precedes every deny-; the allowed
        // commands being sorted and equal to the denied ones shows both halves cover the same
        // commands in the same order.
        EXPECT_TRUE(std::ranges::is_sorted(allowed)) << key;
    }
}

// Members of core's default set have the form "<key>:default", and that key must have a default
// set of its own; every other default member is an allow- identifier that exists in the same
// manifest.
TEST(Manifests, DefaultSetsNameExistingAllowPermissions) {
    for (const auto& [key, manifest] : table()) {
        if (!manifest.default_set) continue;
        for (const auto& member : manifest.default_set->permissions) {
            if (key == "core") {
                // rfind splits at the last colon, so a key that itself contains one, such as
                // core:app in "core:app:default", stays whole.
                const auto colon = member.rfind(':');
                ASSERT_NE(colon, std::string::npos) << member;
                EXPECT_EQ(member.substr(colon + 1), "default");
                EXPECT_TRUE(table().at(member.substr(0, colon)).default_set) << member;
                continue;
            }
            EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
            EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
        }
    }
}

// In the key-ordered map, allow-supports-multiple-windows is followed directly by
// allow-trellis-version and then allow-version, because 's' < 't' < 'v'.
TEST(Manifests, PlatformVersionCommandSortsBeforeVersion) {
    const auto& app = table().at("core:app");
    const auto supports = app.permissions.find("allow-supports-multiple-windows");
    ASSERT_NE(supports, app.permissions.end());
    EXPECT_EQ(std::next(supports)->first, "allow-trellis-version");
    EXPECT_EQ(std::next(supports, 2)->first, "allow-version");
}

TEST(Manifests, WindowDefaultSetLeavesOutTheChangingCommands) {
    const auto& window = table().at("core:window");
    const auto setters = std::ranges::count_if(window.permissions, [](const auto& entry) {
        return entry.first.starts_with("allow-set-");
    });
    // 37 of core:window's 158 permissions start with allow-set-, and none of them is among the 28
    // default members.
    EXPECT_EQ(setters, 37);
    for (const auto& member : window.default_set->permissions) EXPECT_FALSE(member.starts_with("allow-set-")) << member;
}

// This permission allows and denies no commands; its scope allow list holds the four URL patterns
// in this order, and there is no deny scope.
TEST(Manifests, OpenerDefaultUrlsCarriesOnlyScopeValues) {
    const auto& def = table().at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(def.commands.allow.empty());
    EXPECT_TRUE(def.commands.deny.empty());
    ASSERT_TRUE(def.scope.allow);
    EXPECT_FALSE(def.scope.deny);
    const std::vector<nlohmann::json> expected = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(*def.scope.allow, expected);
}

// Each identifier grants exactly its own command in its own manifest: no
// prefix or suffix look-alike, no same-named permission of another manifest.
TEST(ManifestResolution, EachPermissionAllowsExactlyItsOwnCommand) {
    struct Case {
        std::string identifier;
        std::string command_key;
    };
    // Unprefixed identifiers give the two host command names. Prefixed ones turn "key:allow-x-y"
    // into "plugin:<last part of key>|x_y", so core:window:allow-set-title gives
    // plugin:window|set_title while core:tray:allow-set-title gives plugin:tray|set_title. Rows
    // like set-size next to set-max-size, or maximize next to toggle-maximize, show that an
    // identifier never picks up a look-alike.
    const std::vector<Case> cases = {
        {"allow-notify", "notify"},
        {"allow-notification-permission", "notification_permission"},
        {"notification:allow-notify", "plugin:notification|notify"},
        {"notification:allow-show", "plugin:notification|show"},
        {"notification:allow-register-listener", "plugin:notification|register_listener"},
        {"core:window:allow-show", "plugin:window|show"},
        {"core:window:allow-close", "plugin:window|close"},
        {"core:resources:allow-close", "plugin:resources|close"},
        {"core:window:allow-set-title", "plugin:window|set_title"},
        {"core:tray:allow-set-title", "plugin:tray|set_title"},
        {"core:window:allow-title", "plugin:window|title"},
        {"core:window:allow-theme", "plugin:window|theme"},
        {"core:window:allow-set-focus", "plugin:window|set_focus"},
        {"core:window:allow-set-fullscreen", "plugin:window|set_fullscreen"},
        {"core:window:allow-set-size", "plugin:window|set_size"},
        {"core:window:allow-set-max-size", "plugin:window|set_max_size"},
        {"core:window:allow-set-min-size", "plugin:window|set_min_size"},
        {"core:window:allow-is-maximizable", "plugin:window|is_maximizable"},
        {"core:window:allow-maximize", "plugin:window|maximize"},
        {"core:window:allow-minimize", "plugin:window|minimize"},
        {"core:window:allow-toggle-maximize", "plugin:window|toggle_maximize"},
        {"core:window:allow-set-icon", "plugin:window|set_icon"},
        {"core:menu:allow-set-icon", "plugin:menu|set_icon"},
        {"core:tray:allow-set-icon", "plugin:tray|set_icon"},
        {"core:menu:allow-is-enabled", "plugin:menu|is_enabled"},
        {"core:window:allow-set-enabled", "plugin:window|set_enabled"},
        {"core:menu:allow-new", "plugin:menu|new"},
        {"core:image:allow-new", "plugin:image|new"},
        {"core:tray:allow-new", "plugin:tray|new"},
        {"core:menu:allow-remove", "plugin:menu|remove"},
        {"core:menu:allow-set-as-window-menu", "plugin:menu|set_as_window_menu"},
        {"core:menu:allow-text", "plugin:menu|text"},
        {"core:event:allow-emit", "plugin:event|emit"},
        {"core:image:allow-from-bytes", "plugin:image|from_bytes"},
        {"core:app:allow-version", "plugin:app|version"},
        {"core:app:allow-identifier", "plugin:app|identifier"},
        {"core:app:allow-register-listener", "plugin:app|register_listener"},
        {"core:path:allow-resolve", "plugin:path|resolve"},
        {"core:webview:allow-create-webview", "plugin:webview|create_webview"},
        {"core:webview:allow-webview-size", "plugin:webview|webview_size"},
        {"core:webview:allow-webview-position", "plugin:webview|webview_position"},
        {"deep-link:allow-register", "plugin:deep-link|register"},
        {"notification:allow-get-active", "plugin:notification|get_active"},
        {"window-state:allow-save-window-state", "plugin:window-state|save_window_state"},
    };
    // Each identifier must yield exactly one allowed key, so any extra match, such as maximize
    // also allowing toggle_maximize, fails the equality.
    for (const auto& c : cases) EXPECT_EQ(allowed_by({c.identifier}), std::set<std::string>{c.command_key}) << c.identifier;

    std::set<std::string> denied;
    // A deny- identifier allows nothing and puts its own command into the denied map.
    EXPECT_TRUE(allowed_by({"core:window:deny-close"}, &denied).empty());
    EXPECT_EQ(denied, std::set<std::string>{"plugin:window|close"});
}

TEST(ManifestResolution, DefaultSetsAllowTheirMembersOnly) {
    struct Case {
        std::string identifier;
        std::size_t count;
        Names included;
        Names excluded;
    };
    // core:default's 92 equals the sum of the core:* default sizes, 8+4+5+22+8+1+12+4+28. The bare
    // "default" grants nothing, not even the two host commands, and notification:default allows
    // the plugin notify but not the host notify.
    const std::vector<Case> cases = {
        {"core:app:default", 8,
         {"plugin:app|version", "plugin:app|trellis_version", "plugin:app|supports_multiple_windows"},
         {"plugin:app|exit", "plugin:app|app_hide", "plugin:app|default_window_icon"}},
        {"core:event:default", 4, {"plugin:event|emit_to"}, {}},
        {"core:image:default", 5, {"plugin:image|size"}, {}},
        {"core:menu:default", 22, {"plugin:menu|set_as_help_menu_for_nsapp"}, {}},
        {"core:path:default", 8, {"plugin:path|resolve_directory"}, {}},
        {"core:resources:default", 1, {"plugin:resources|close"}, {"plugin:window|close"}},
        {"core:tray:default", 12, {"plugin:tray|set_show_menu_on_left_click"}, {}},
        {"core:webview:default", 4, {"plugin:webview|internal_toggle_devtools", "plugin:webview|webview_size"},
         {"plugin:webview|create_webview_window", "plugin:webview|print", "plugin:webview|set_webview_size",
          "plugin:webview|clear_all_browsing_data"}},
        {"core:window:default", 28,
         {"plugin:window|internal_toggle_maximize", "plugin:window|title", "plugin:window|theme",
          "plugin:window|is_enabled"},
         {"plugin:window|toggle_maximize", "plugin:window|close", "plugin:window|set_title",
          "plugin:window|set_size", "plugin:window|set_theme", "plugin:window|request_user_attention"}},
        {"deep-link:default", 1, {"plugin:deep-link|get_current"}, {"plugin:deep-link|register"}},
        {"notification:default", 17,
         {"plugin:notification|is_permission_granted", "plugin:notification|permission_state",
          "plugin:notification|notify"},
         {"notify"}},
        {"opener:default", 2, {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"},
         {"plugin:opener|open_path"}},
        {"window-state:default", 3, {"plugin:window-state|filename"}, {}},
        {"core:default", 92, {"plugin:app|version", "plugin:window|title", "plugin:tray|new"},
         {"plugin:app|exit", "plugin:window|close", "notify"}},
        {"default", 0, {}, {"notify", "notification_permission"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> denied;
        const auto allowed = allowed_by({c.identifier}, &denied);
        EXPECT_EQ(allowed.size(), c.count) << c.identifier;
        // Default sets hold only allow- members, so resolving one must never produce a denied key.
        EXPECT_TRUE(denied.empty()) << c.identifier;
        for (const auto& key : c.included) EXPECT_TRUE(allowed.contains(key)) << c.identifier << " " << key;
        for (const auto& key : c.excluded) EXPECT_FALSE(allowed.contains(key)) << c.identifier << " " << key;
    }
}

// opener's default has three allow- members but allows only open_url and reveal_item_in_dir; the
// remaining allow- identifier is allow-default-urls, whose four URL patterns land under
// global_scopes["opener"], with mailto:* first.
TEST(ManifestResolution, OpenerDefaultBringsTheFourUrlScopes) {
    PermissionAuthority authority(table(), {});
    ASSERT_TRUE(authority.add_site_grant(grant_of({"opener:default"})));
    const auto scopes = authority.snapshot().global_scopes;
    ASSERT_TRUE(scopes.contains("opener"));
    EXPECT_EQ(scopes.at("opener")["allow"].size(), 4u);
    EXPECT_EQ(scopes.at("opener")["allow"][0], (nlohmann::json{{"url", "mailto:*"}}));
}

// One unknown key fails the whole grant: the message names clipboard and lists all fifteen known
// keys, and the valid allow-notify is not applied either.
TEST(ManifestResolution, UnknownKeyListsAllFifteenKeys) {
    PermissionAuthority authority(table(), {});
    const auto result = authority.add_site_grant(grant_of({"allow-notify", "clipboard:allow-read-text"}));
    ASSERT_FALSE(result);
    const std::string& text = result.error().message;
    EXPECT_NE(text.find("clipboard"), std::string::npos) << text;
    for (const auto& key : kKeys) EXPECT_NE(text.find(key), std::string::npos) << key << " missing in: " << text;
    EXPECT_TRUE(authority.snapshot().allowed.empty());
}

// Without a grant, even a local main-window caller is refused notify; after the kovel-site grant,
// both a local caller and a remote page under the listed URL pattern may call the two host
// commands, while the plugin notify and app version stay refused.
TEST(ManifestResolution, SiteGrantAllowsTheTwoHostCommandsOnly) {
    PermissionAuthority authority(table(), {});
    const trellis::Caller local{true, std::nullopt, "main", "main"};
    EXPECT_FALSE(authority.check("notify", local));

    SiteGrant grant;
    grant.identifier = "kovel-site";
    grant.windows = {"main"};
    grant.permissions = {"allow-notify", "allow-notification-permission"};
    // The remote caller below is the /app page on this origin, which the pattern's trailing *
    // covers.
    grant.remote_urls = Names{"http://127.0.0.1:47615/*"};
    grant.local = true;
    ASSERT_TRUE(authority.add_site_grant(grant));

    const auto page = trellis::ParsedUrl::parse("http://127.0.0.1:47615/app");
    ASSERT_TRUE(page);
    const trellis::Caller remote{false, *page, "main", "main"};
    for (const auto& caller : {local, remote}) {
        EXPECT_TRUE(authority.check("notify", caller));
        EXPECT_TRUE(authority.check("notification_permission", caller));
        EXPECT_FALSE(authority.check("plugin:notification|notify", caller));
        EXPECT_FALSE(authority.check("plugin:app|version", caller));
    }
}

}  // namespace
