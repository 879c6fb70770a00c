/*
 * Keeps the one pending sign-in state under a lock: a store overwrites any earlier value, a take
 * empties the slot, and a poisoned lock ends the program.
 */
#include "desktop/pending_sign_in.hpp"

namespace kovel {
namespace {

[[noreturn]] void broken_lock() { trellis::fatal("the pending sign-in state's lock is poisoned"); }

}  // namespace

PendingSignIn& pending_sign_in_slot(const trellis::AppHandle& app) { return *app.state<PendingSignIn>(); }

void store_pending_state(PendingSignIn& pending, std::string value) {
    auto guard = pending.state.lock();
    if (guard.broken()) broken_lock();
    *guard = std::move(value);
}

std::optional<std::string> take_pending_state(PendingSignIn& pending) {
    auto guard = pending.state.lock();
    if (guard.broken()) broken_lock();
    std::optional<std::string> value = std::move(*guard);
    // Moving out leaves the optional engaged, so the reset is what empties it; a second take then
    // yields none.
    guard->reset();
    return value;
}

}  // namespace kovel
