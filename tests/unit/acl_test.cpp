// The permission authority over a small hand-made table: how identifiers
// resolve, how calls are checked, and how address and label patterns match.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trellis/acl.hpp"

namespace trellis {
namespace {

using Names = std::vector<std::string>;

// Builds the table every test starts from, with each entry set up for a case below. The host
// manifest under kAppManifestKey has no default set. "broken" names a permission no manifest
// defines, and "loop" lists "default" inside its own default set. "sets" has a "bundle" that mixes
// a local name with a core:app one, and a "stray" set whose member uses an unknown key.
ManifestTable fixture_table() {
    ManifestTable table;
    // Per the MakeManifest test, each command gets an allow- and deny- pair with underscores
    // turned to hyphens, so "notification_permission" becomes "allow-notification-permission".
    table[kAppManifestKey] = make_manifest({"notification_permission", "notify"}, std::nullopt);
    table["core"] = make_manifest({}, Names{"core:app:default"});
    table["core:app"] = make_manifest({"exit", "trellis_version", "version"}, Names{"allow-version"});
    table["notification"] = make_manifest({"notify", "show"}, Names{"allow-notify"});
    table["broken"] = make_manifest({"a"}, Names{"allow-missing"});
    table["loop"] = make_manifest({"a"}, Names{"allow-a", "default"});
    // Built apart so its sets can be added by hand after make_manifest. Its default set names
    // "bundle", so "sets:default" resolves through bundle to the same two keys.
    PermissionManifest sets = make_manifest({"a", "b"}, Names{"bundle"});
    sets.sets["bundle"] = PermissionSet{"bundle", "", {"allow-a", "core:app:allow-exit"}};
    sets.sets["stray"] = PermissionSet{"stray", "", {"nokey:allow-a"}};
    table["sets"] = std::move(sets);
    return table;
}

// Grants to window "main", one remote pattern and the local origin, so each resolved permission
// yields one entry per remote URL plus one local entry. The identifier "test-grant" is looked for
// in error messages below.
SiteGrant grant_of(Names permissions) {
    SiteGrant grant;
    grant.identifier = "test-grant";
    grant.windows = {"main"};
    grant.permissions = std::move(permissions);
    grant.remote_urls = Names{"https://x.example/*"};
    grant.local = true;
    return grant;
}

// Only the keys count; entry lists are ignored and the set drops their order.
std::set<std::string> keys_of(const CommandEntries& entries) {
    std::set<std::string> keys;
    for (const auto& [key, list] : entries) keys.insert(key);
    return keys;
}

// A comparable picture of what the authority holds.
std::vector<std::string> summary(const PermissionAuthority& authority) {
    const auto resolved = authority.snapshot();
    std::vector<std::string> lines;
    // One line per key with its entry count, allowed before denied before scopes, so equal
    // summaries show that a failed call added or removed nothing.
    for (const auto& [key, list] : resolved.allowed) lines.push_back("allow " + key + " " + std::to_string(list.size()));
    for (const auto& [key, list] : resolved.denied) lines.push_back("deny " + key + " " + std::to_string(list.size()));
    for (const auto& [key, scope] : resolved.global_scopes) lines.push_back("scope " + key + " " + scope.dump());
    return lines;
}

// A local caller carries no URL, and its webview label is empty.
Caller local_caller(std::string window = "main") { return Caller{true, std::nullopt, std::move(window), ""}; }

// A parse failure is recorded as a non-fatal failure, but a caller with no URL is still returned
// so the case runs on and fails its own expectation.
Caller remote_caller(const std::string& address, std::string window = "main") {
    auto url = ParsedUrl::parse(address);
    EXPECT_TRUE(url) << address;
    return Caller{false, url ? std::optional<ParsedUrl>(*url) : std::nullopt, std::move(window), ""};
}

// With no grant added, every check refuses. not_allowed_text must build the same refusal text for
// a plugin key.
TEST(PermissionAuthority, RefusesEveryCallBeforeAnyGrant) {
    const PermissionAuthority authority(fixture_table(), {});
    const auto result = authority.check("notify", local_caller());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Command notify not allowed by ACL");
    EXPECT_EQ(not_allowed_text("plugin:notification|notify"),
              "Command plugin:notification|notify not allowed by ACL");
}

// A bare name resolves in the host manifest to the plain command key ("notify"), while "key:name"
// gives "plugin:<key>|<command>", with "core:app" shortened to "app". "core:default" shows
// defaults nesting across manifests: core's default names "core:app:default", which names
// "allow-version", which gives plugin:app|version. Set members without a key resolve in the set's
// own manifest, so "allow-a" under "sets" gives plugin:sets|a.
TEST(PermissionAuthority, ResolvesIdentifiersToCommandKeys) {
    struct Case {
        std::string identifier;
        std::set<std::string> allowed;
        std::set<std::string> denied;
    };
    const std::vector<Case> cases = {
        {"allow-notify", {"notify"}, {}},
        {"deny-notify", {}, {"notify"}},
        {"notification:allow-notify", {"plugin:notification|notify"}, {}},
        {"notification:default", {"plugin:notification|notify"}, {}},
        {"default", {}, {}},  // the host manifest has no default set: nothing, and no error
        {"core:app:allow-trellis-version", {"plugin:app|trellis_version"}, {}},
        {"core:default", {"plugin:app|version"}, {}},
        {"sets:bundle", {"plugin:sets|a", "plugin:app|exit"}, {}},
        {"sets:default", {"plugin:sets|a", "plugin:app|exit"}, {}},
    };
    for (const auto& c : cases) {
        // A fresh authority per case keeps one case's grants out of the next.
        PermissionAuthority authority(fixture_table(), {});
        ASSERT_TRUE(authority.add_site_grant(grant_of({c.identifier}))) << c.identifier;
        const auto resolved = authority.snapshot();
        EXPECT_EQ(keys_of(resolved.allowed), c.allowed) << c.identifier;
        EXPECT_EQ(keys_of(resolved.denied), c.denied) << c.identifier;
    }
}

// Two URLs plus the local origin give three entries. The expected order is remote patterns in
// grant order and then the local one, each carrying the grant's window and webview patterns.
TEST(PermissionAuthority, AddsOneEntryPerOriginWithTheGrantsLabels) {
    PermissionAuthority authority(fixture_table(), {});
    auto grant = grant_of({"allow-notify"});
    grant.remote_urls = Names{"https://x.example/*", "https://y.example/*"};
    grant.webviews = {"view-*"};
    ASSERT_TRUE(authority.add_site_grant(grant));
    const auto entries = authority.snapshot().allowed.at("notify");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].origin, (OriginRule{false, "https://x.example/*"}));
    EXPECT_EQ(entries[1].origin, (OriginRule{false, "https://y.example/*"}));
    EXPECT_EQ(entries[2].origin, (OriginRule{true, ""}));
    EXPECT_EQ(entries[2].windows, Names{"main"});
    EXPECT_EQ(entries[2].webviews, Names{"view-*"});
}

// Each case first adds a valid grant, then a bad one that must fail and leave the summary
// unchanged. Resolution therefore has to finish before anything is stored; in the first case the
// valid "allow-notify" must not slip in. Message parts are searched as substrings, in no order.
TEST(PermissionAuthority, RejectsGrantsThatDoNotResolveAndStaysAsItWas) {
    struct Case {
        std::string why;
        SiteGrant grant;
        std::vector<std::string> message_parts;
    };
    auto with_urls = [](Names urls) {
        auto grant = grant_of({"allow-notify"});
        grant.remote_urls = std::move(urls);
        return grant;
    };
    auto with_window = [](std::string label) {
        auto grant = grant_of({"allow-notify"});
        grant.windows = {std::move(label)};
        return grant;
    };
    // Going by these cases, the unknown-key message lists the grant, the missing key and every key
    // of the fixture table. A remote pattern needs a scheme and host, no user info, no query, and
    // a star only as the whole last segment after "/". A window label must be non-empty without
    // blanks.
    const std::vector<Case> cases = {
        {"unknown key", grant_of({"allow-notify", "nothere:allow-x"}),
         {"test-grant", "nothere", "__app-acl__", "core", "core:app", "notification", "broken", "loop", "sets"}},
        {"unknown name in the host manifest", grant_of({"allow-nothing"}), {"app manifest", "allow-nothing"}},
        {"unknown name", grant_of({"core:app:allow-nope"}), {"core:app", "allow-nope"}},
        {"set member names nothing", grant_of({"broken:default"}), {"allow-missing", "broken:default"}},
        {"member with an unknown key", grant_of({"sets:stray"}), {"nokey:allow-a"}},
        {"set that contains itself", grant_of({"loop:default"}), {"loop:default", "contains itself"}},
        {"upper case", grant_of({"Allow-Notify"}), {"Allow-Notify", "not a valid permission identifier"}},
        {"blank", grant_of({"allow notify"}), {"not a valid permission identifier"}},
        {"empty", grant_of({""}), {"not a valid permission identifier"}},
        {"empty key", grant_of({":allow-notify"}), {"not a valid permission identifier"}},
        {"empty name", grant_of({"core:"}), {"not a valid permission identifier"}},
        {"empty middle", grant_of({"core::allow-version"}), {"not a valid permission identifier"}},
        {"wildcard host", with_urls({"https://*.x.example/*"}), {"https://*.x.example/*", "remote address pattern"}},
        {"star inside the path", with_urls({"https://x.example/a*"}), {"remote address pattern"}},
        {"star before the end", with_urls({"https://x.example/*/a"}), {"remote address pattern"}},
        {"no scheme", with_urls({"x.example/*"}), {"remote address pattern"}},
        {"user info", with_urls({"https://user@x.example/*"}), {"remote address pattern"}},
        {"query before the star", with_urls({"https://x.example/?q=/*"}), {"remote address pattern"}},
        {"no host", with_urls({"file:///tmp/*"}), {"remote address pattern"}},
        {"empty window label", with_window(""), {"window label pattern"}},
        {"window label with a blank", with_window("ma in"), {"window label pattern"}},
    };
    for (const auto& c : cases) {
        PermissionAuthority authority(fixture_table(), {});
        // "allow-notification-permission" is the hyphenated pair name for the
        // notification_permission command.
        ASSERT_TRUE(authority.add_site_grant(grant_of({"allow-notification-permission", "notification:default"})));
        const auto before = summary(authority);
        const auto result = authority.add_site_grant(c.grant);
        ASSERT_FALSE(result) << c.why;
        for (const auto& part : c.message_parts)
            EXPECT_NE(result.error().message.find(part), std::string::npos)
                << c.why << ": \"" << part << "\" missing in: " << result.error().message;
        EXPECT_EQ(summary(authority), before) << c.why;
    }
}

// With the host manifest gone, a bare name must fail, and the message must call it "app manifest"
// rather than print its key.
TEST(PermissionAuthority, NamesTheMissingHostManifestAsAppManifest) {
    ManifestTable table = fixture_table();
    table.erase(kAppManifestKey);
    PermissionAuthority authority(std::move(table), {});
    const auto result = authority.add_site_grant(grant_of({"allow-notify"}));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("app manifest"), std::string::npos) << result.error().message;
}

// A grant limited to platforms other than the running one is accepted but adds nothing at all.
TEST(PermissionAuthority, IgnoresAGrantForOtherPlatforms) {
    PermissionAuthority authority(fixture_table(), {});
    auto grant = grant_of({"allow-notify"});
    grant.platforms = Names{"no-such-platform"};
    ASSERT_TRUE(authority.add_site_grant(grant));
    EXPECT_TRUE(summary(authority).empty());
}

// Allow and deny in the same grant: the deny wins for both the local and the remote origin.
TEST(PermissionAuthority, DenyBeatsAllowForTheSameOrigin) {
    PermissionAuthority authority(fixture_table(), {});
    ASSERT_TRUE(authority.add_site_grant(grant_of({"allow-notify", "deny-notify"})));
    EXPECT_FALSE(authority.check("notify", local_caller()));
    EXPECT_FALSE(authority.check("notify", remote_caller("https://x.example/app")));
}

// The deny grant covers only x.example and only window "elsewhere", yet it still blocks a
// main-window call from x.example. Denial is therefore matched by origin alone, and the local
// origin it leaves out stays allowed.
TEST(PermissionAuthority, DenyCoversItsOriginsOnlyAndIgnoresLabels) {
    PermissionAuthority authority(fixture_table(), {});
    ASSERT_TRUE(authority.add_site_grant(grant_of({"allow-notify"})));
    auto deny = grant_of({"deny-notify"});
    deny.local = false;
    deny.remote_urls = Names{"https://x.example/*"};
    deny.windows = {"elsewhere"};
    ASSERT_TRUE(authority.add_site_grant(deny));
    EXPECT_FALSE(authority.check("notify", remote_caller("https://x.example/app")));
    EXPECT_TRUE(authority.check("notify", local_caller()));
}

TEST(PermissionAuthority, ChecksOriginAndLabels) {
    PermissionAuthority authority(fixture_table(), {});
    ASSERT_TRUE(authority.add_site_grant(grant_of({"allow-notify"})));
    auto by_webview = grant_of({"allow-notification-permission"});
    by_webview.windows = {};
    by_webview.webviews = {"view-*"};
    by_webview.local = false;
    ASSERT_TRUE(authority.add_site_grant(by_webview));

    struct Case {
        std::string why;
        std::string command;
        Caller caller;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"built-in page in main", "notify", local_caller(), true},
        {"built-in page in another window", "notify", local_caller("other"), false},
        {"service page in main", "notify", remote_caller("https://x.example/app?q=1#top"), true},
        {"other site in main", "notify", remote_caller("https://y.example/app"), false},
        {"look-alike site in main", "notify", remote_caller("https://x.example.evil/"), false},
        {"remote page without an address", "notify", Caller{false, std::nullopt, "main", ""}, false},
        {"not granted at all", "notification_permission", local_caller(), false},
        {"matching webview label", "notification_permission",
         Caller{false, remote_caller("https://x.example/").url, "w", "view-1"}, true},
        {"webview label, other site", "notification_permission",
         Caller{false, remote_caller("https://y.example/").url, "w", "view-1"}, false},
        {"webview grant is not local", "notification_permission", Caller{true, std::nullopt, "w", "view-1"}, false},
        {"another manifest's command key", "plugin:notification|notify", local_caller(), false},
        {"called under a different name", "Notify", local_caller(), false},
    };
    // The refusal text repeats the command exactly as it was called.
    for (const auto& c : cases) {
        const auto result = authority.check(c.command, c.caller);
        EXPECT_EQ(result.has_value(), c.allowed) << c.why;
        if (!result) {
            EXPECT_EQ(result.error().message, "Command " + c.command + " not allowed by ACL") << c.why;
        }
    }
}

// check answers only the entries that admitted the call. The grant made a local and a remote
// entry, but each call gets back just the one matching its origin.
TEST(PermissionAuthority, AnswersTheEntriesThatAdmitTheCall) {
    PermissionAuthority authority(fixture_table(), {});
    ASSERT_TRUE(authority.add_site_grant(grant_of({"allow-notify"})));
    const auto local = authority.check("notify", local_caller());
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 1u);
    EXPECT_TRUE((*local)[0].origin.local);
    const auto remote = authority.check("notify", remote_caller("https://x.example/"));
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->size(), 1u);
    EXPECT_EQ((*remote)[0].origin.pattern, "https://x.example/*");
}

// first is not touched after the move; second must keep both the grants and the whole manifest
// table.
TEST(PermissionAuthority, MovedAuthorityKeepsItsGrants) {
    PermissionAuthority first(fixture_table(), {});
    ASSERT_TRUE(first.add_site_grant(grant_of({"allow-notify"})));
    PermissionAuthority second(std::move(first));
    EXPECT_TRUE(second.check("notify", local_caller()));
    EXPECT_EQ(second.manifests().size(), fixture_table().size());
}

TEST(AddressPattern, MatchesOnTheParsedAddress) {
    struct Case {
        std::string pattern;
        std::string address;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"https://x.example/*", "https://x.example/", true},
        {"https://x.example/*", "https://x.example", true},
        {"https://x.example/*", "https://x.example/app/page?q=1#f", true},
        {"https://x.example/*", "https://X.Example/app", true},
        {"https://x.example/*", "https://x.example:443/app", true},
        {"https://x.example/*", "https://u:p@x.example/", true},  // same origin; credentials are no part of it
        {"https://x.example/*", "https://x.example.evil/", false},
        {"https://x.example/*", "https://evilx.example/", false},
        {"https://x.example/*", "https://sub.x.example/", false},
        {"https://x.example/*", "https://x.example./", false},
        {"https://x.example/*", "https://x.example@evil/", false},
        {"https://x.example/*", "https://x.example:8443/", false},
        {"https://x.example/*", "http://x.example/", false},
        {"https://x.example/*", "wss://x.example/", false},
        {"https://x.example:443/*", "https://x.example/", true},
        {"http://127.0.0.1:47615/*", "http://127.0.0.1:47615/app", true},
        {"http://127.0.0.1:47615/*", "http://127.0.0.1/", false},
        {"http://127.0.0.1:47615/*", "http://127.0.0.1:4761/", false},
        {"https://x.example/base/*", "https://x.example/base/a", true},
        {"https://x.example/base/*", "https://x.example/base/", true},
        {"https://x.example/base/*", "https://x.example/base", false},
        {"https://x.example/base/*", "https://x.example/basement/a", false},
        {"https://x.example/base/*", "https://x.example/base/../secret", false},
        {"https://x.example/base/*", "https://x.example/Base/a", false},
        {"https://x.example/app", "https://x.example/app", true},
        {"https://x.example/app", "https://x.example/app/", false},
        {"https://x.example/app", "https://x.example/app?x=1", false},
        {"https://x.example/app", "https://x.example/application", false},
        {"https://x.example", "https://x.example/", true},
        {"https://x.example", "https://x.example/app", false},
        {"https://*.example/*", "https://a.example/", false},
        {"*", "https://x.example/", false},
        {"https://x.example/a*", "https://x.example/ab", false},
    };
    // An unparsable address counts as a failure, not a non-match, so no case passes unchecked.
    for (const auto& c : cases) {
        const auto url = ParsedUrl::parse(c.address);
        if (!url) {
            ADD_FAILURE() << "unparsable " << c.address;
            continue;
        }
        EXPECT_EQ(address_pattern_matches(c.pattern, *url), c.matches) << c.pattern << " vs " << c.address;
    }
}

// Without a star the match is exact and case-sensitive. A star takes any run, including an empty
// one: "a*b*c" against "abcbc" takes "" then "cb", and "**" acts like "*".
TEST(LabelPattern, MatchesExactlyOrByStars) {
    struct Case {
        std::string pattern;
        std::string label;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"main", "main", true},     {"main", "main2", false},     {"main", "mai", false},
        {"main", "Main", false},    {"main", "", false},          {"*", "anything", true},
        {"*", "", true},            {"main-*", "main-1", true},   {"main-*", "main", false},
        {"*-view", "a-view", true}, {"*-view", "a-view2", false}, {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},   {"a*b*c", "abcbc", true},     {"**", "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_pattern_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
}

// Two commands give four permissions, an allow and a deny for each. A list of names becomes a set
// called "default", and std::nullopt gives no default set.
TEST(MakeManifest, WritesThePlainPairOfEachCommand) {
    EXPECT_EQ(permission_name_for("set_as_help_menu_for_nsapp"), "set-as-help-menu-for-nsapp");
    const auto manifest = make_manifest({"set_title", "title"}, Names{"allow-title"});
    ASSERT_EQ(manifest.permissions.size(), 4u);
    const auto& allow = manifest.permissions.at("allow-set-title");
    EXPECT_EQ(allow.identifier, "allow-set-title");
    EXPECT_EQ(allow.commands.allow, Names{"set_title"});
    EXPECT_TRUE(allow.commands.deny.empty());
    const auto& deny = manifest.permissions.at("deny-set-title");
    EXPECT_TRUE(deny.commands.allow.empty());
    EXPECT_EQ(deny.commands.deny, Names{"set_title"});
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->permissions, Names{"allow-title"});
    EXPECT_FALSE(make_manifest({"a"}, std::nullopt).default_set);
}

}  // namespace
}  // namespace trellis
