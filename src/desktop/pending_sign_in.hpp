#pragma once
#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/sync.hpp"

namespace kovel {

// The one browser sign-in in flight: its 48-digit state value, if any.
struct PendingSignIn {
    trellis::PoisonLock<std::optional<std::string>> state;
};

// The managed PendingSignIn; ends the program when it is missing.
PendingSignIn& pending_sign_in_slot(const trellis::AppHandle& app);

// Replaces / takes out the pending value; a broken lock ends the program.
void store_pending_state(PendingSignIn& pending, std::string value);
std::optional<std::string> take_pending_state(PendingSignIn& pending);

}  // namespace kovel
