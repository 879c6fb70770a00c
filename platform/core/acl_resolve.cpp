/*
 * Turns a capability grant's permission identifiers into resolved command entries and scopes, and
 * folds them into the PermissionAuthority. grant_origins first validates the grant and builds one
 * origin rule per remote pattern, plus one for local pages. A Resolver then walks each identifier
 * through the manifest table, expanding permission sets recursively into a private
 * ResolvedPermissions. Only when every identifier resolves does add_site_grant merge that result
 * into the authority's stored state, all under the authority's mutex. snapshot hands out a copy of
 * that state under the same lock.
 */
#include <algorithm>
#include <iterator>
#include <utility>

#include "acl_detail.hpp"
#include "trellis/acl.hpp"

namespace trellis {
namespace {

#if defined(_WIN32)
// Compared against the names listed in a grant's platforms, so a grant restricted to other
// platforms resolves to nothing.
constexpr std::string_view kThisPlatform = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kThisPlatform = "macOS";
#else
constexpr std::string_view kThisPlatform = "linux";
#endif

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string manifest_label(const std::string& key) {
    return key == kAppManifestKey ? std::string("the app manifest") : "the manifest " + in_quotes(key);
}

// Plugin commands are keyed "plugin:<group>|<command>", while app-manifest commands keep their
// bare name; for example key "core:files" with command "read" gives "plugin:files|read".
std::string command_key(const std::string& manifest_key, const std::string& command) {
    if (manifest_key == kAppManifestKey) return command;
    std::string_view group = manifest_key;
    // Only a leading "core:" is stripped; any other prefix stays inside the group name.
    if (group.starts_with("core:")) group.remove_prefix(5);
    return "plugin:" + std::string(group) + "|" + command;
}

// A target that is not yet an object, such as the null that map operator[] creates, is first given
// empty allow and deny arrays, so both keys exist before values are appended.
void append_scope(nlohmann::json& target, const ScopeLists& scope) {
    if (!target.is_object()) target = {{"allow", nlohmann::json::array()}, {"deny", nlohmann::json::array()}};
    if (scope.allow)
        for (const auto& value : *scope.allow) target["allow"].push_back(value);
    if (scope.deny)
        for (const auto& value : *scope.deny) target["deny"].push_back(value);
}

// Expands one capability's permission identifiers against the table into
// fresh entries; nothing is written to the authority until all resolve.
class Resolver {
public:
    // Holds references to the table and the grant, so it must not outlive either; add_site_grant
    // keeps it local, inside the lock.
    Resolver(const ManifestTable& table, const SiteGrant& grant, std::vector<OriginRule> origins)
        : table_(table), grant_(grant), origins_(std::move(origins)) {}

    // Returns an error for an unknown manifest or name; successful lookups only add to out_, which
    // take later hands over.
    Result<void> resolve(const std::string& identifier) {
        std::string key = kAppManifestKey;
        std::string name = identifier;
        // The split is at the last colon, so "core:files:read" means manifest "core:files" and
        // name "read"; with no colon the name is looked up in the app manifest.
        if (const auto colon = identifier.rfind(':'); colon != std::string::npos) {
            key = identifier.substr(0, colon);
            name = identifier.substr(colon + 1);
        }
        const auto manifest = table_.find(key);
        if (manifest == table_.end()) {
            std::string known;
            // Lists every manifest key in the table's iteration order, comma-separated, for the
            // error text.
            for (const auto& [k, unused] : table_) known += (known.empty() ? "" : ", ") + k;
            return failure("permission " + in_quotes(identifier) + " names " + manifest_label(key) +
                           ", which does not exist; the manifests are: " + known);
        }
        // A lookup error, such as a set cycle, passes through unchanged; a false result means the
        // name exists nowhere in that manifest.
        if (auto found = lookup(key, manifest->second, name); !found) return std::unexpected(found.error());
        else if (!*found)
            return failure("permission " + in_quotes(identifier) + ": " + manifest_label(key) +
                           " has no permission or permission set " + in_quotes(name));
        return {};
    }

    ResolvedPermissions take() { return std::move(out_); }

private:
    std::unexpected<Error> failure(const std::string& text) const {
        return fail("capability " + in_quotes(grant_.identifier) + ": " + text);
    }

    // False when `name` is neither a set nor a permission of the manifest.
    Result<bool> lookup(const std::string& key, const PermissionManifest& manifest, const std::string& name) {
        // The order decides name clashes: "default" always means the default set, then named sets
        // are tried, then single permissions.
        if (name == "default") {
            if (!manifest.default_set) return true;  // nothing to grant, and no error
            if (auto ok = expand(key, manifest, *manifest.default_set); !ok) return std::unexpected(ok.error());
            return true;
        }
        if (const auto set = manifest.sets.find(name); set != manifest.sets.end()) {
            if (auto ok = expand(key, manifest, set->second); !ok) return std::unexpected(ok.error());
            return true;
        }
        if (const auto def = manifest.permissions.find(name); def != manifest.permissions.end()) {
            add(key, def->second);
            return true;
        }
        return false;
    }

    // open_sets_ is the chain of sets currently being expanded; meeting one already on it means
    // the set reaches itself, directly or through other sets.
    Result<void> expand(const std::string& key, const PermissionManifest& manifest, const PermissionSet& set) {
        const std::string set_name = key + ":" + set.identifier;
        if (std::ranges::find(open_sets_, set_name) != open_sets_.end())
            return failure("the permission set " + in_quotes(set_name) + " contains itself");
        open_sets_.push_back(set_name);
        // A member whose text before its last colon is a known manifest key is looked up in that
        // manifest; any other member, colons included, is looked up whole in the current manifest.
        for (const auto& member : set.permissions) {
            Result<bool> found = false;
            const auto colon = member.rfind(':');
            const auto other = colon == std::string::npos ? table_.end() : table_.find(member.substr(0, colon));
            if (other != table_.end())
                found = lookup(other->first, other->second, member.substr(colon + 1));
            else
                found = lookup(key, manifest, member);
            // The first failing member ends the whole expansion; out_ may already hold entries,
            // but add_site_grant discards the resolver on any error.
            if (!found) return std::unexpected(found.error());
            if (!*found)
                return failure("member " + in_quotes(member) + " of the permission set " + in_quotes(set_name) +
                               " names nothing");
        }
        // Popping on success lets the same set appear again in a sibling branch without being
        // mistaken for a cycle.
        open_sets_.pop_back();
        return {};
    }

    // Each listed command gets one entry per origin rule, all sharing the grant's window and
    // webview label patterns.
    void add(const std::string& key, const PermissionDef& def) {
        const auto add_entries = [&](const std::vector<std::string>& commands, CommandEntries& into) {
            for (const auto& command : commands) {
                auto& entries = into[command_key(key, command)];
                // With two origins, a permission allowing three commands adds six entries.
                for (const auto& origin : origins_) entries.push_back(ResolvedEntry{origin, grant_.windows, grant_.webviews});
            }
        };
        add_entries(def.commands.allow, out_.allowed);
        add_entries(def.commands.deny, out_.denied);
        // Command entries are written before this check, so a permission without a scope still
        // grants its commands.
        if (!def.scope.allow && !def.scope.deny) return;
        // A scope on a permission with no commands applies to the whole manifest and is stored
        // under the manifest key.
        if (def.commands.allow.empty() && def.commands.deny.empty()) {
            append_scope(out_.global_scopes[key], def.scope);
            return;
        }
        // Otherwise the same scope is attached to every listed command, allowed and denied alike.
        for (const auto* list : {&def.commands.allow, &def.commands.deny})
            for (const auto& command : *list) append_scope(out_.command_scopes[command_key(key, command)], def.scope);
    }

    const ManifestTable& table_;
    const SiteGrant& grant_;
    std::vector<OriginRule> origins_;
    std::vector<std::string> open_sets_;
    ResolvedPermissions out_;
};

// Checks run in a fixed order and the first failure is returned; nothing is resolved until all
// pass.
Result<std::vector<OriginRule>> grant_origins(const SiteGrant& grant) {
    const auto refuse = [&](const std::string& what) {
        return fail("capability " + in_quotes(grant.identifier) + ": " + what);
    };
    // A capability identifier may not contain a colon, unlike permission identifiers, which use
    // one to name their manifest.
    if (!acl_detail::valid_identifier(grant.identifier) || grant.identifier.find(':') != std::string::npos)
        return refuse("not a valid capability identifier");
    for (const auto& permission : grant.permissions)
        if (!acl_detail::valid_identifier(permission))
            return refuse(in_quotes(permission) + " is not a valid permission identifier");
    for (const auto& label : grant.windows)
        if (!acl_detail::valid_label_pattern(label)) return refuse(in_quotes(label) + " is not a valid window label pattern");
    for (const auto& label : grant.webviews)
        if (!acl_detail::valid_label_pattern(label)) return refuse(in_quotes(label) + " is not a valid webview label pattern");

    std::vector<OriginRule> origins;
    if (grant.remote_urls)
        for (const auto& pattern : *grant.remote_urls) {
            if (!acl_detail::parse_address_pattern(pattern))
                return refuse(in_quotes(pattern) + " is not a valid remote address pattern");
            // Remote rules keep the pattern text; the parse result is used only to validate it.
            origins.push_back(OriginRule{false, pattern});
        }
    // The local rule comes after all remote rules, so entries follow that same order.
    if (grant.local) origins.push_back(OriginRule{true, {}});
    return origins;
}

// Entries for an existing command are appended after the ones already there, keeping earlier
// grants first.
void merge_entries(CommandEntries& into, CommandEntries&& from) {
    for (auto& [command, entries] : from) {
        auto& target = into[command];
        std::ranges::move(entries, std::back_inserter(target));
    }
}

void merge_scopes(std::map<std::string, nlohmann::json>& into, std::map<std::string, nlohmann::json>&& from) {
    for (auto& [key, scope] : from) {
        auto& target = into[key];
        // A key seen for the first time takes the incoming scope whole; otherwise its allow and
        // deny values are appended. Incoming scopes come from append_scope, so both arrays are
        // present.
        if (!target.is_object()) {
            target = std::move(scope);
            continue;
        }
        for (const char* side : {"allow", "deny"})
            for (auto& value : scope[side]) target[side].push_back(std::move(value));
    }
}

}  // namespace

PermissionAuthority::PermissionAuthority(ManifestTable table, ResolvedPermissions resolved)
    : table_(std::move(table)), resolved_(std::move(resolved)) {}

// Only the source is locked; the object being built is not yet visible to any other thread.
PermissionAuthority::PermissionAuthority(PermissionAuthority&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    table_ = std::move(other.table_);
    resolved_ = std::move(other.resolved_);
}

PermissionAuthority& PermissionAuthority::operator=(PermissionAuthority&& other) noexcept {
    if (this != &other) {
        // scoped_lock takes both mutexes with deadlock avoidance; the self-check above keeps one
        // mutex from being locked twice.
        std::scoped_lock lock(mutex_, other.mutex_);
        table_ = std::move(other.table_);
        resolved_ = std::move(other.resolved_);
    }
    return *this;
}

// Validation runs before the lock, since it reads only the grant.
Result<void> PermissionAuthority::add_site_grant(const SiteGrant& grant) {
    auto origins = grant_origins(grant);
    if (!origins) return std::unexpected(origins.error());

    std::lock_guard lock(mutex_);
    // A grant without a platforms list applies everywhere.
    if (grant.platforms && std::ranges::find(*grant.platforms, kThisPlatform) == grant.platforms->end())
        return {};  // a grant for other platforms holds nothing here
    Resolver resolver(table_, grant, std::move(*origins));
    // The first identifier that fails returns its error and leaves resolved_ untouched, so a grant
    // is merged entirely or not at all.
    for (const auto& identifier : grant.permissions)
        if (auto ok = resolver.resolve(identifier); !ok) return ok;

    // Each of the four maps is merged separately; entries append, scopes combine per key.
    ResolvedPermissions delta = resolver.take();
    merge_entries(resolved_.allowed, std::move(delta.allowed));
    merge_entries(resolved_.denied, std::move(delta.denied));
    merge_scopes(resolved_.command_scopes, std::move(delta.command_scopes));
    merge_scopes(resolved_.global_scopes, std::move(delta.global_scopes));
    return {};
}

// Returns a copy taken under the lock, so callers can read it while other grants are being added.
ResolvedPermissions PermissionAuthority::snapshot() const {
    std::lock_guard lock(mutex_);
    return resolved_;
}

}  // namespace trellis
