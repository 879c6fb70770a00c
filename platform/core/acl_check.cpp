/*
 * Decides whether a caller may run a command from the resolved grants. A deny entry whose origin
 * covers the caller refuses outright, whatever its labels. Otherwise every allow entry that covers
 * the origin and matches the caller's webview or window label is returned. All lookups run under
 * the authority's mutex.
 */
#include <algorithm>

#include "trellis/acl.hpp"

namespace trellis {
namespace {

bool origin_covers(const OriginRule& rule, const Caller& caller) {
    // A local rule covers only local callers, and a remote rule never covers a local one. A remote
    // caller without a URL is never covered.
    if (rule.local || caller.local) return rule.local && caller.local;
    return caller.url && address_pattern_matches(rule.pattern, *caller.url);
}

bool any_label_matches(const std::vector<std::string>& patterns, const std::string& label) {
    return std::ranges::any_of(patterns, [&](const std::string& p) { return label_pattern_matches(p, label); });
}

}  // namespace

std::string not_allowed_text(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

Result<std::vector<ResolvedEntry>> PermissionAuthority::check(const std::string& command, const Caller& caller) const {
    // The host's own commands are checked like every other: no page is exempt.
    std::lock_guard lock(mutex_);
    if (const auto denied = resolved_.denied.find(command); denied != resolved_.denied.end())
        for (const auto& entry : denied->second)
            if (origin_covers(entry.origin, caller)) return fail(not_allowed_text(command));

    std::vector<ResolvedEntry> admitting;
    if (const auto allowed = resolved_.allowed.find(command); allowed != resolved_.allowed.end())
        for (const auto& entry : allowed->second)
            if (origin_covers(entry.origin, caller) && (any_label_matches(entry.webviews, caller.webview_label) ||
                                                        any_label_matches(entry.windows, caller.window_label)))
                admitting.push_back(entry);
    // With no admitting entry, the refusal text is the same as for a deny.
    if (admitting.empty()) return fail(not_allowed_text(command));
    return admitting;
}

}  // namespace trellis
