// The deep-link service: it publishes outside its own lock, and it takes the
// launch's link from the arguments main recorded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "trellis/services.hpp"

namespace kovel::testing {
namespace {

// Records `arguments` as main's for one test, and puts back what was there.
struct RecordedArguments {
    std::vector<std::string> before = trellis::process_arguments();
    explicit RecordedArguments(std::vector<std::string> arguments) {
        trellis::record_process_arguments(std::move(arguments));
    }
    ~RecordedArguments() { trellis::record_process_arguments(before); }
};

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

TEST(DeepLinkService, TheLaunchsLinkComesFromMainsArguments) {
    // Nothing the kernel's copy of this test's command line could hold.
    RecordedArguments recorded({"/opt/kovel/kovel", "kovel://invite/from-main"});
    auto test = make_test_app(false);
    auto links = trellis::find_deep_link_service(test.app)->startup_deep_links();
    ASSERT_TRUE(links);
    ASSERT_TRUE(*links);
    ASSERT_EQ((*links)->size(), 1u);
    EXPECT_EQ((**links)[0].href(), "kovel://invite/from-main");
}

}  // namespace
}  // namespace kovel::testing
