#pragma once
// Permission manifests, capabilities and the authority that checks every
// page-to-host call against what has been granted.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis {

// The key of the host's own manifest; shown as "app manifest" in errors.
inline constexpr const char* kAppManifestKey = "__app-acl__";

struct CommandLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct ScopeLists {
    std::optional<std::vector<nlohmann::json>> allow;
    std::optional<std::vector<nlohmann::json>> deny;
};

struct PermissionDef {
    std::string identifier;
    std::optional<std::string> description;
    CommandLists commands;
    ScopeLists scope;
    std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionDef> permissions;  // ascending byte order
    std::map<std::string, PermissionSet> sets;
    std::optional<nlohmann::json> scope_schema;
};

using ManifestTable = std::map<std::string, PermissionManifest>;

// Builds a manifest from its commands and default set: each command gets the
// plain pair allow-/deny- with "_" written as "-"; `extra` adds the few
// permissions that are not plain pairs.
PermissionManifest make_manifest(const std::vector<std::string>& commands,
                                 std::optional<std::vector<std::string>> default_members,
                                 std::vector<PermissionDef> extra = {});
std::string permission_name_for(const std::string& command);  // "set_x" -> "set-x"

// Which pages an entry covers: the built-in pages, or remote addresses that
// match a pattern.
struct OriginRule {
    bool local = false;
    std::string pattern;  // when !local: an address pattern, e.g. "https://x.example/*"
    bool operator==(const OriginRule&) const = default;
};

struct ResolvedEntry {
    OriginRule origin;
    std::vector<std::string> windows;   // label patterns
    std::vector<std::string> webviews;  // label patterns
};

// Command key -> entries: the bare name for the host's manifest,
// "plugin:NAME|command" otherwise.
using CommandEntries = std::map<std::string, std::vector<ResolvedEntry>>;

struct ResolvedPermissions {
    CommandEntries allowed;
    CommandEntries denied;
    std::map<std::string, nlohmann::json> command_scopes;
    std::map<std::string, nlohmann::json> global_scopes;
    bool has_app_manifest = true;
};

struct SiteGrant {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
    std::optional<std::vector<std::string>> remote_urls;
    std::optional<std::vector<std::string>> platforms;
    bool local = false;
};

// The page that makes a call: a built-in page, or a remote address.
struct Caller {
    bool local = false;
    std::optional<ParsedUrl> url;  // when remote
    std::string window_label;
    std::string webview_label;
};

// Does `pattern` (an origin followed by "/*", or an exact address) admit `url`?
// Matches on the parsed parts, never on the raw text.
bool address_pattern_matches(const std::string& pattern, const ParsedUrl& url);
// Label patterns: exact, or "*" wildcards.
bool label_pattern_matches(const std::string& pattern, const std::string& label);

class PermissionAuthority {
public:
    PermissionAuthority() = default;
    PermissionAuthority(ManifestTable table, ResolvedPermissions resolved);
    PermissionAuthority(PermissionAuthority&& other) noexcept;
    PermissionAuthority& operator=(PermissionAuthority&& other) noexcept;

    const ManifestTable& manifests() const { return table_; }

    // Resolves a capability against the manifests and merges it; on an error
    // the authority stays as it was.
    Result<void> add_site_grant(const SiteGrant& grant);

    // The entries that admit the call, or the refusal
    // "Command <name> not allowed by ACL".
    Result<std::vector<ResolvedEntry>> check(const std::string& command, const Caller& caller) const;

    ResolvedPermissions snapshot() const;

private:
    mutable std::mutex mutex_;
    ManifestTable table_;
    ResolvedPermissions resolved_;
};

std::string not_allowed_text(const std::string& command);

}  // namespace trellis
