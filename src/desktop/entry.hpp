#pragma once
#include "trellis/app.hpp"

namespace kovel {

// Steps 1 to 9 of the start-up: the builder with its services, state,
// dispatcher and setup routine.
trellis::Builder configure_builder();

using ContextBuilder = trellis::Result<trellis::AppContext> (*)(trellis::EmbeddedAssets assets);

// Runs `build` on a thread of its own with an 8 MiB stack and
// answers its context; any failure there ends the process with 101 and one
// line on standard error.
trellis::AppContext context_from_thread(trellis::EmbeddedAssets assets, ContextBuilder build);

// The program's entry; does not return.
[[noreturn]] void start_app();

}  // namespace kovel
