#pragma once
#include "trellis/acl.hpp"

namespace kovel {

// The 15 permission manifests of this program, in ascending key order.
trellis::ManifestTable build_manifest_table();

}  // namespace kovel
