
/*
 * Checks how the GTK platform decides whether to turn off WebKit's DMA-BUF renderer and GDK's GL.
 * renderer_settings takes an environment lookup, a render-node result and a display kind, and
 * returns variables to write; the tests join them into one "NAME=value" string. expected_display
 * derives the display kind from the environment and whether a Wayland socket exists, and
 * probe_render_nodes derives the node result from a folder. Environments are maps read through
 * environment_of, and nodes are probed on files made in a temporary folder.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "../../platform/gtk/renderer.hpp"

namespace {

using trellis::gtk::DisplayKind;
using trellis::gtk::expected_display;
using trellis::gtk::probe_render_nodes;
using trellis::gtk::RenderNode;
using trellis::gtk::renderer_settings;

using Variables = std::map<std::string, std::string>;

trellis::gtk::Environment environment_of(const Variables& variables) {
    // The lambda holds the map by reference, so the map must outlive the returned Environment; an
    // unset name gives nullptr, while a name set to "" gives an empty string and so counts as set.
    return [&variables](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

// Joins with single spaces and no leading space, e.g. {A=1, B=2} gives "A=1 B=2"; an empty list
// gives "", which the cases read as nothing written.
std::string written(const std::vector<trellis::gtk::EnvironmentSetting>& settings) {
    std::string text;
    for (const auto& setting : settings) text += std::string(text.empty() ? "" : " ") + setting.name + "=" + setting.value;
    return text;
}

struct Case {
    const char* what;
    RenderNode node;
    DisplayKind display;
    Variables set;         // the environment as the user left it
    const char* expected;  // what is written into it
};

// Without a usable node the DMA-BUF renderer is turned off, and on X11 GDK_GL is also disabled
// unless the user set it. Any of the listed renderer variables set by the user, even to "" or "0",
// means nothing is written at all; unrelated WEBKIT_ variables do not count.
TEST(RendererChoice, FollowsTheRenderNodeAndTheDisplayUnlessTheUserChose) {
    const char* off = "WEBKIT_DISABLE_DMABUF_RENDERER=1";
    const char* off_x11 = "WEBKIT_DISABLE_DMABUF_RENDERER=1 GDK_GL=disable";
    const Case cases[] = {
        {"no render node, X11", RenderNode::None, DisplayKind::X11, {}, off_x11},
        {"no render node, another display", RenderNode::None, DisplayKind::Other, {}, off},
        {"a node that cannot be opened", RenderNode::Unopenable, DisplayKind::X11, {}, off_x11},
        {"a node that opens", RenderNode::Usable, DisplayKind::X11, {}, ""},
        {"the user's own GDK_GL stays", RenderNode::None, DisplayKind::X11, {{"GDK_GL", "always"}}, off},
        {"the user turned the DMA-BUF renderer off", RenderNode::None, DisplayKind::X11,
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, ""},
        {"the user kept it on", RenderNode::Unopenable, DisplayKind::X11, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, ""},
        {"set but empty is set", RenderNode::None, DisplayKind::X11, {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, ""},
        {"the user forced it", RenderNode::None, DisplayKind::X11, {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}, ""},
        {"shared-memory buffers", RenderNode::None, DisplayKind::X11, {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}}, ""},
        {"GBM off", RenderNode::None, DisplayKind::X11, {{"WEBKIT_DMABUF_RENDERER_DISABLE_GBM", "1"}}, ""},
        {"compositing off", RenderNode::None, DisplayKind::X11, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, ""},
        {"compositing forced", RenderNode::Unopenable, DisplayKind::Other, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, ""},
        {"a render device named", RenderNode::None, DisplayKind::X11, {{"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/x"}}, ""},
        {"the user's choice beside a usable node", RenderNode::Usable, DisplayKind::X11,
         {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, ""},
        {"other engine variables are no choice", RenderNode::None, DisplayKind::X11,
         {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1"}, {"WEBKIT_SHOW_FPS", "1"}}, off_x11},
    };
    for (const Case& test : cases)
        EXPECT_EQ(written(renderer_settings(environment_of(test.set), test.node, test.display)), test.expected)
            << test.what;
}

// X11 needs DISPLAY with no non-empty WAYLAND_DISPLAY and no default Wayland socket, unless
// GDK_BACKEND is set: then its first entry decides, with "x11,..." giving X11 even beside Wayland,
// and "wayland,..." or "*" giving Other.
TEST(RendererChoice, TheDisplayIsX11OnlyWhereGtkWillOpenX11) {
    struct Row {
        const char* what;
        Variables set;
        bool wayland_socket;
        DisplayKind expected;
    };
    const Row rows[] = {
        {"an X display only", {{"DISPLAY", ":1"}}, false, DisplayKind::X11},
        {"a Wayland display beside it", {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false, DisplayKind::Other},
        {"an empty Wayland display", {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", ""}}, false, DisplayKind::X11},
        {"the compositor's default socket", {{"DISPLAY", ":1"}}, true, DisplayKind::Other},
        {"GDK_BACKEND x11 first", {{"GDK_BACKEND", "x11,wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}}, true,
         DisplayKind::X11},
        {"GDK_BACKEND wayland first", {{"GDK_BACKEND", "wayland,x11"}, {"DISPLAY", ":1"}}, false, DisplayKind::Other},
        {"GDK_BACKEND any", {{"GDK_BACKEND", "*"}, {"DISPLAY", ":1"}}, false, DisplayKind::Other},
        {"no display at all", {}, false, DisplayKind::Other},
    };
    for (const Row& row : rows)
        EXPECT_EQ(expected_display(environment_of(row.set), row.wayland_socket), row.expected) << row.what;
}

class RenderNodes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trellis-dri-XXXXXX";
        // mkdtemp fills in the XXXXXX and creates the folder, so each test gets a fresh, empty
        // folder, which TearDown removes with everything in it.
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // Writes one zero byte, leaving a regular file that opens.
    void file(const char* name) { std::ofstream(folder_ / name).put('\0'); }
    std::filesystem::path folder_;
};

// A folder that does not exist and a folder holding only card0 both give None: card0 is not
// counted as a render node.
TEST_F(RenderNodes, AMissingFolderOrOnlyCardNodesIsNoRenderNode) {
    EXPECT_EQ(probe_render_nodes(folder_ / "missing"), RenderNode::None);
    file("card0");
    EXPECT_EQ(probe_render_nodes(folder_), RenderNode::None);
}

TEST_F(RenderNodes, ANodeThatDoesNotOpenIsUnopenable) {
    // Root opens any file whatever its mode: a dangling link and a folder do not open.
    std::filesystem::create_symlink(folder_ / "gone", folder_ / "renderD128");
    // Both entries are named like render nodes yet neither opens, so the result is Unopenable
    // rather than None.
    std::filesystem::create_directory(folder_ / "renderD129");
    EXPECT_EQ(probe_render_nodes(folder_), RenderNode::Unopenable);
}

// One node that opens beside one that does not is enough for Usable.
TEST_F(RenderNodes, OneNodeThatOpensIsEnough) {
    std::filesystem::create_symlink(folder_ / "gone", folder_ / "renderD128");
    file("renderD129");
    EXPECT_EQ(probe_render_nodes(folder_), RenderNode::Usable);
}

}  // namespace
