// Page scripts: in order, before the document's own scripts, in the top
// frame only unless marked otherwise; empty ones are never registered.
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

// The document notes, in its very first script, what ran before it.
constexpr const char* kNote =
    "<script>window.__seen = { order: window.__order || [], bridge: typeof window.__TRELLIS__ };</script>";

Response page(const Request& request) {
    if (request.target.starts_with("/framed")) return html(kNote);
    return html(std::string(kNote) + "<iframe id=f src=/framed></iframe>");
}

std::string append(const std::string& name) {
    return "window.__order = (window.__order || []).concat(" + json(name).dump() + ");";
}

TEST(PageScripts, RunInOrderBeforeTheDocumentInTheTopFrameOnly) {
    Service a("127.0.0.1", page);
    json top, frame;
    run_app({}, [&](trellis::AppHandle& app) {
        auto settings = main_window(url(a.url("/page")));
        settings.page_scripts = {{append("first"), true},
                                 {"", true},
                                 {append("everywhere"), false},
                                 {append("last"), true}};
        ASSERT_TRUE(app.build_window(std::move(settings)));
        ASSERT_TRUE(spin_until([&] { return a.saw("/framed"); }));
        ASSERT_TRUE(spin_until([&] {
            return js("return document.getElementById('f').contentWindow.__seen !== undefined;").value == true;
        }));
        top = js("return window.__seen;").value;
        frame = js("return document.getElementById('f').contentWindow.__seen;").value;
    });
    // The platform's bridge comes first, in the top frame only.
    EXPECT_EQ(top, json({{"order", {"first", "everywhere", "last"}}, {"bridge", "object"}}));
    EXPECT_EQ(frame, json({{"order", {"everywhere"}}, {"bridge", "undefined"}}));
}

}  // namespace
}  // namespace trellis_gtk_test
