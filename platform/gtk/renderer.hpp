#pragma once
// The engine's renderer for this machine. Without a GPU render node that can
// be opened, the engine's DMA-BUF renderer draws through software GL in both
// the web process and this one, which costs a third more memory and time
// than drawing without it; there it is switched off. With a usable node the
// engine decides. When the user set any of the engine's own renderer
// variables, that choice stands and nothing is changed.
#include <filesystem>
#include <functional>
#include <optional>

namespace trellis::gtk {

enum class RenderNode {
    None,        // no renderD* node at all
    Unopenable,  // nodes exist, none opens for reading and writing
    Usable,
};

// The engine's variables that choose or steer its renderer.
inline constexpr const char* kRendererVariables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
    "WEBKIT_DMABUF_RENDERER_DISABLE_GBM", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_WEB_RENDER_DEVICE_FILE",
};

struct EnvironmentSetting {
    const char* name;
    const char* value;
};

// Looks at the renderD* entries of `folder` (the DRM device folder).
RenderNode probe_render_nodes(const std::filesystem::path& folder = "/dev/dri");

// What to put in the environment, if anything; `is_set` tells whether a
// variable is present in it (with any value, empty included).
std::optional<EnvironmentSetting> renderer_setting(const std::function<bool(const char*)>& is_set, RenderNode node);

// Applies renderer_setting to this process's environment, once. Call it on
// the main thread before GTK starts and before the first web view: setenv is
// not safe beside a thread reading the environment, and the engine reads its
// variables when it starts. (The engine's allocator has a thread of its own
// from the moment the library loads; it reads no environment.)
void choose_renderer();

}  // namespace trellis::gtk
