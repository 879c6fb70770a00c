
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../../platform/gtk/renderer.hpp"

namespace {

using trellis::gtk::probe_render_nodes;
using trellis::gtk::RenderNode;
using trellis::gtk::renderer_setting;

struct Case {
    const char* what;
    RenderNode node;
    std::set<std::string> set;  // variables present in the environment
    bool dmabuf_off;            // WEBKIT_DISABLE_DMABUF_RENDERER=1 is set
};

TEST(RendererChoice, FollowsTheRenderNodeUnlessTheUserChose) {
    const Case cases[] = {
        {"no render node", RenderNode::None, {}, true},
        {"a node that cannot be opened", RenderNode::Unopenable, {}, true},
        {"a node that opens", RenderNode::Usable, {}, false},
        {"the user turned the DMA-BUF renderer off", RenderNode::None, {"WEBKIT_DISABLE_DMABUF_RENDERER"}, false},
        {"the user kept it on (set to 0)", RenderNode::Unopenable, {"WEBKIT_DISABLE_DMABUF_RENDERER"}, false},
        {"the user forced it", RenderNode::None, {"WEBKIT_FORCE_DMABUF_RENDERER"}, false},
        {"the user asked for shared-memory buffers", RenderNode::None, {"WEBKIT_DMABUF_RENDERER_FORCE_SHM"}, false},
        {"the user turned GBM off", RenderNode::None, {"WEBKIT_DMABUF_RENDERER_DISABLE_GBM"}, false},
        {"the user turned compositing off", RenderNode::None, {"WEBKIT_DISABLE_COMPOSITING_MODE"}, false},
        {"the user forced compositing", RenderNode::Unopenable, {"WEBKIT_FORCE_COMPOSITING_MODE"}, false},
        {"the user named a render device", RenderNode::None, {"WEBKIT_WEB_RENDER_DEVICE_FILE"}, false},
        {"the user's choice beside a usable node", RenderNode::Usable, {"WEBKIT_DISABLE_COMPOSITING_MODE"}, false},
        {"other engine variables are no choice", RenderNode::None, {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_SHOW_FPS"}, true},
    };
    for (const Case& test : cases) {
        const auto setting =
            renderer_setting([&](const char* name) { return test.set.contains(name); }, test.node);
        if (!test.dmabuf_off) {
            EXPECT_FALSE(setting) << test.what;
            continue;
        }
        ASSERT_TRUE(setting) << test.what;
        EXPECT_STREQ(setting->name, "WEBKIT_DISABLE_DMABUF_RENDERER") << test.what;
        EXPECT_STREQ(setting->value, "1") << test.what;
    }
}

class RenderNodes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trellis-dri-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void file(const char* name) { std::ofstream(folder_ / name).put('\0'); }
    std::filesystem::path folder_;
};

TEST_F(RenderNodes, AMissingFolderOrOnlyCardNodesIsNoRenderNode) {
    EXPECT_EQ(probe_render_nodes(folder_ / "missing"), RenderNode::None);
    file("card0");
    EXPECT_EQ(probe_render_nodes(folder_), RenderNode::None);
}

TEST_F(RenderNodes, ANodeThatDoesNotOpenIsUnopenable) {
    // Root opens any file whatever its mode: a dangling link and a folder do not open.
    std::filesystem::create_symlink(folder_ / "gone", folder_ / "renderD128");
    std::filesystem::create_directory(folder_ / "renderD129");
    EXPECT_EQ(probe_render_nodes(folder_), RenderNode::Unopenable);
}

TEST_F(RenderNodes, OneNodeThatOpensIsEnough) {
    std::filesystem::create_symlink(folder_ / "gone", folder_ / "renderD128");
    file("renderD129");
    EXPECT_EQ(probe_render_nodes(folder_), RenderNode::Usable);
}

}  // namespace
