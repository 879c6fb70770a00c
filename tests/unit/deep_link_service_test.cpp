// The deep-link service publishes outside its own lock.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "trellis/services.hpp"

namespace kovel::testing {
namespace {

TEST(DeepLinkServiceDeathTest, ListenersMayAskForTheCurrentLinks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);  // a deadlock shows as the alarm's signal
            auto test = make_test_app(false);
            auto* deep_links = trellis::find_deep_link_service(test.app);
            std::string seen = "nothing";
            (void)test.app.listen_event(trellis::kDeepLinkEvent, [&](const trellis::Event&) {
                auto links = deep_links->startup_deep_links();
                seen = links && *links && (*links)->size() == 1 ? (**links)[0].href() : "no links";
            });
            deep_links->pass_launch_arguments({"/usr/bin/kovel", "kovel://invite/abc"});
            std::fprintf(stderr, "%s", seen.c_str());
            std::_Exit(seen == "kovel://invite/abc" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^kovel://invite/abc$");
}

}  // namespace
}  // namespace kovel::testing
