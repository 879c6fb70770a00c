// The permission hook sees the engine's requests in the platform's numbering
// and its answer is carried out.
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

Response page(const Request&) { return html("<p>media</p>"); }

// This snippet needs a `constraints` variable declared before it. It returns the granted track
// kinds, sorted and comma-joined, or "refused " plus the error name.
const char* kMedia = R"(
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    return stream.getTracks().map(track => track.kind).sort().join(',');
  } catch (error) { return 'refused ' + error.name; })";

// `asked` is the expected sequence of kinds passed to the hook; `camera` is the hook's answer for
// kind 1.
struct Row {
    const char* name;
    const char* constraints;
    trellis::PermissionAnswer camera;
    std::vector<trellis::PermissionRequestKind> asked;
    const char* outcome;
};

TEST(Permissions, MediaRequestsReachTheHookAsMicrophoneAndCamera) {
    ::setenv("TRELLIS_MOCK_CAPTURE", "1", 1);
    Service a("127.0.0.1", page);
    using Answer = trellis::PermissionAnswer;
    // In the last row the hook is asked for 0 and then 1, returns Deny for 1, and the single
    // getUserMedia call rejects with NotAllowedError.
    const std::vector<Row> rows = {
        {"microphone", "{audio: true}", Answer::Allow, {0}, "audio"},
        {"camera", "{video: true}", Answer::Allow, {1}, "video"},
        {"both", "{audio: true, video: true}", Answer::Allow, {0, 1}, "audio,video"},
        // One request for both is granted only when both kinds are.
        {"both, camera refused", "{audio: true, video: true}", Answer::Deny, {0, 1}, "refused NotAllowedError"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<trellis::PermissionRequestKind> asked;
        std::string outcome;
        bool same_view = true;
        run_app({}, [&](trellis::AppHandle& app) {
            auto settings = main_window(url(a.url("/media")));
            settings.on_permission_request = [&](std::shared_ptr<trellis::WebView> view,
                                                 trellis::PermissionRequestKind kind) {
                asked.push_back(kind);
                // Every hook call must carry a view whose label is "main".
                same_view = same_view && view && view->label() == "main";
                // Only kind 1 takes the row's answer; every other kind is allowed.
                return kind == 1 ? row.camera : Answer::Allow;
            };
            ASSERT_TRUE(app.build_window(std::move(settings)));
            ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/media"); }));
            auto result = js(std::string("const constraints = ") + row.constraints + ";" + kMedia);
            // When the script itself failed, its error text becomes the outcome, so the comparison
            // shows it.
            outcome = result.value.is_string() ? result.value.get<std::string>() : result.error;
        });
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_TRUE(same_view);
    }
    ::unsetenv("TRELLIS_MOCK_CAPTURE");
}

// Default leaves the decision to the engine. Each spin waits for the first hook call before the
// next request, which fixes the order: geolocation is kind 2 and notifications kind 3.
TEST(Permissions, OtherKindsAreNumberedAndDefaultLeavesThemToTheEngine) {
    Service a("127.0.0.1", page);
    std::vector<trellis::PermissionRequestKind> asked;
    run_app({}, [&](trellis::AppHandle& app) {
        auto settings = main_window(url(a.url("/other")));
        settings.on_permission_request = [&](std::shared_ptr<trellis::WebView>, trellis::PermissionRequestKind kind) {
            asked.push_back(kind);
            return trellis::PermissionAnswer::Default;
        };
        ASSERT_TRUE(app.build_window(std::move(settings)));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/other"); }));
        js("navigator.geolocation.getCurrentPosition(() => {}, () => {}); return true;");
        ASSERT_TRUE(spin_until([&] { return asked.size() == 1; }));
        js("await Notification.requestPermission(); return true;");
        ASSERT_TRUE(spin_until([&] { return asked.size() == 2; }));
    });
    EXPECT_EQ(asked, (std::vector<trellis::PermissionRequestKind>{2, 3}));
}

}  // namespace
}  // namespace trellis_gtk_test
