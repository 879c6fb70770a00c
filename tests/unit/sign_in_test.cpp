/*
 * Checks desktop sign-in: each state is 48 fresh lowercase hex digits, start_desktop_sign_in opens
 * the address with that state appended, the app's one pending slot keeps only the latest state,
 * and a poisoned lock on that slot ends the program with code 101. take_pending_state both reads
 * and empties the slot, so each test takes it once.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app_fixture.hpp"
#include "desktop/pending_sign_in.hpp"
#include "desktop/sign_in.hpp"

namespace kovel::testing {
namespace {

TEST(SignIn, StateIs48FreshLowerHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto state = new_sign_in_state();
        // Only the characters 0-9 and a-f, exactly 48 of them.
        EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{48}"))) << state;
        seen.insert(state);
    }
    // All 200 states differ.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(SignIn, AppendsStateAndKeepsTheRestOfTheAddress) {
    const std::string O = site();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {O + "/desktop-auth?provider=google", O + "/desktop-auth?provider=google&state="},
        {O + "/desktop-auth?provider=x&a=b#frag", O + "/desktop-auth?provider=x&a=b&state="},
        {O + "/desktop-auth?provider=x&state=old", O + "/desktop-auth?provider=x&state=old&state="},
        {O + "/desktop-auth?provider", O + "/desktop-auth?provider&state="},
    };
    // Each case shows the state appended after the existing query: after another parameter, after
    // an earlier state (kept, the new one follows it) or after a key without a value.
    for (const auto& [target, prefix] : cases) {
        // A fresh app per case, so both the opened log and the pending slot start empty.
        auto test = make_test_app();
        start_desktop_sign_in(test.app, url(target));
        ASSERT_EQ(test.log->opened.size(), 1u);
        const std::string& opened = test.log->opened[0];
        auto pending = take_pending_state(pending_sign_in_slot(test.app));
        ASSERT_TRUE(pending);
        // The opened address ends in the pending state, with the fragment, when there is one,
        // moved back after it.
        std::string expected = prefix + *pending;
        if (target.find('#') != std::string::npos) expected += "#frag";
        EXPECT_EQ(opened, expected);
    }
}

TEST(SignIn, OnlyTheLatestStateIsPendingAndAFailedOpenKeepsIt) {
    auto test = make_test_app();
    // With opening set to fail, each attempt is still logged, and the state stays pending.
    test.log->fail_open = true;
    start_desktop_sign_in(test.app, url(site() + "/desktop-auth?provider=a"));
    start_desktop_sign_in(test.app, url(site() + "/desktop-auth?provider=b"));
    ASSERT_EQ(test.log->opened.size(), 2u);
    auto pending = take_pending_state(pending_sign_in_slot(test.app));
    ASSERT_TRUE(pending);
    EXPECT_NE(test.log->opened[1].find(*pending), std::string::npos);
    // The second start replaced the first state rather than keeping both.
    EXPECT_EQ(test.log->opened[0].find(*pending), std::string::npos);
}

TEST(SignIn, PendingStartsEmpty) {
    auto test = make_test_app();
    EXPECT_FALSE(take_pending_state(pending_sign_in_slot(test.app)).has_value());
}

TEST(SignInDeathTest, BrokenLockEndsTheProgram) {
    PendingSignIn pending;
    // Leaving the scope by an exception while the guard is held poisons the lock, as the
    // "poisoned" message expected below shows.
    try {
        auto guard = pending.state.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // Both store and take end the program with 101 and print "poisoned" rather than using the
    // slot.
    EXPECT_EXIT(store_pending_state(pending, "x"), ::testing::ExitedWithCode(101), "poisoned");
    EXPECT_EXIT(take_pending_state(pending), ::testing::ExitedWithCode(101), "poisoned");
}

}  // namespace
}  // namespace kovel::testing
