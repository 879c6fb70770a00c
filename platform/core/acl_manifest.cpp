/*
 * Builds a permission manifest from a command list: an allow and a deny permission per command,
 * plus an optional default set. The extra definitions are inserted last, so they replace generated
 * ones that share an identifier.
 */
#include <utility>

#include "trellis/acl.hpp"

namespace trellis {

// Underscores become hyphens: "notification_permission" gives "notification-permission", and so
// the permissions allow-notification-permission and deny-notification-permission.
std::string permission_name_for(const std::string& command) {
    std::string name = command;
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

PermissionManifest make_manifest(const std::vector<std::string>& commands,
                                 std::optional<std::vector<std::string>> default_members,
                                 std::vector<PermissionDef> extra) {
    PermissionManifest manifest;
    if (default_members) manifest.default_set = PermissionSet{"default", "", std::move(*default_members)};
    for (const auto& command : commands) {
        const std::string name = permission_name_for(command);
        PermissionDef allow;
        allow.identifier = "allow-" + name;
        allow.commands.allow.push_back(command);
        PermissionDef deny;
        deny.identifier = "deny-" + name;
        deny.commands.deny.push_back(command);
        manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
        manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
    }
    for (auto& def : extra) {
        std::string key = def.identifier;
        manifest.permissions.insert_or_assign(std::move(key), std::move(def));
    }
    return manifest;
}

}  // namespace trellis
