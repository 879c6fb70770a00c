#pragma once
#include "trellis/app.hpp"

namespace kovel {

// Steps 1 to 9 of the start-up: the builder with its services, state,
// dispatcher and setup routine.
trellis::Builder configure_builder();

// The program's entry; does not return.
[[noreturn]] void start_app();

}  // namespace kovel
