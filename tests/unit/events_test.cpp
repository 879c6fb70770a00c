// The event bus calls listeners outside its lock: a listener may register
// and remove listeners while it is called.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trellis/events.hpp"

namespace {

TEST(EventBusDeathTest, ListenersMayListenAndUnlistenWhileCalled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A deadlock shows as the alarm's signal.
    EXPECT_EXIT(
        {
            ::alarm(10);
            trellis::EventBus bus;
            std::vector<std::string> calls;
            trellis::EventId first = 0;
            first = *bus.listen("deep-link://new-url", [&](const trellis::Event& event) {
                calls.push_back("first " + event.payload);
                (void)bus.listen("deep-link://new-url",
                                 [&](const trellis::Event& later) { calls.push_back("added " + later.payload); });
                bus.unlisten(first);
            });
            (void)bus.listen("other", [&](const trellis::Event&) { calls.push_back("other"); });
            (void)bus.emit("deep-link://new-url", "1");
            (void)bus.emit("deep-link://new-url", "2");
            std::string seen;
            for (const auto& call : calls) seen += call + ";";
            std::fprintf(stderr, "%s", seen.c_str());
            std::_Exit(seen == "first 1;added 2;" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^first 1;added 2;$");
}

}  // namespace
