#pragma once
#include "trellis/command.hpp"

namespace kovel {

// The host-command dispatcher: serves `notify` and `notification_permission`.
bool app_invoke_handler(trellis::CommandCall call);

}  // namespace kovel
