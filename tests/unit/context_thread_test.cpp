// Building the context on its own thread: whatever goes wrong there ends the
// process with 101 and one line on standard error.
#include <stdexcept>

#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/builtin_assets.hpp"
#include "desktop/entry.hpp"

namespace kovel {
namespace {

using Built = trellis::Result<trellis::AppContext>;

TEST(ContextThread, AnswersTheBuiltContext) {
    trellis::AppContext context = context_from_thread(builtin_assets(), build_context);
    EXPECT_EQ(context.config.product_name, kProductName);
}

TEST(ContextThreadDeathTest, EveryFailureEndsWith101AndOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        ContextBuilder build;
        const char* line;  // the whole of standard error
    } cases[] = {
        {"an error value", [](trellis::EmbeddedAssets) -> Built { return trellis::fail("no manifests"); },
         "^failed to create the application context: no manifests\n$"},
        {"a standard exception", [](trellis::EmbeddedAssets) -> Built { throw std::runtime_error("bad icon"); },
         "^failed to create the application context: bad icon\n$"},
        {"any other exception", [](trellis::EmbeddedAssets) -> Built { throw 42; },
         "^failed to create the application context: unknown exception\n$"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(context_from_thread(builtin_assets(), c.build), ::testing::ExitedWithCode(101), c.line) << c.what;
}

}  // namespace
}  // namespace kovel
