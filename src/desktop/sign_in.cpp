/*
 * Starts a browser sign-in: it makes a random state, stores it as the pending value, and opens the
 * target with that state appended as a query pair.
 */
#include "desktop/sign_in.hpp"

#include "desktop/pending_sign_in.hpp"
#include "trellis/random.hpp"
#include "trellis/services.hpp"

namespace kovel {

std::string new_sign_in_state() {
    auto bytes = trellis::secure_random_bytes(24);
    if (!bytes) trellis::fatal("no secure random source: " + bytes.error().message);
    static const char* digits = "0123456789abcdef";
    std::string state;
    state.reserve(48);
    // Each byte gives two digits, high half first: 0xA7 becomes a7, so 24 bytes make 48 digits.
    for (auto byte : *bytes) {
        state.push_back(digits[byte >> 4]);
        state.push_back(digits[byte & 15]);
    }
    return state;
}

void start_desktop_sign_in(const trellis::AppHandle& app, const trellis::ParsedUrl& target) {
    std::string state = new_sign_in_state();
    // Stored before the browser opens, so a fast return finds it.
    store_pending_state(pending_sign_in_slot(app), state);

    // A copy, so the caller's target keeps its own query.
    trellis::ParsedUrl address = target;
    auto edit = trellis::begin_query_edit(address);
    trellis::append_query_pair(edit, "state", state);
    trellis::end_query_edit(edit);
    (void)trellis::opener_service(app).open_external_url(address.href());
}

}  // namespace kovel
