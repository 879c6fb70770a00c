#pragma once
// The engine's renderer for this machine. Without a GPU render node that can
// be opened, the engine's DMA-BUF renderer draws through software GL in both
// the web process and this one, which costs a third more memory and time
// than drawing without it; there it is switched off. On X11 GTK's own GL is
// then switched off too: nothing in the window draws with it, and opening
// the display would otherwise load the software GL driver through GLX before
// the web process can start. With a usable node the engine decides. When
// the user set any of the engine's own renderer variables, that choice
// stands and nothing is changed; a GDK_GL the user set stays as it is.
#include <filesystem>
#include <functional>
#include <vector>

namespace trellis::gtk {

enum class RenderNode {
    None,        // no renderD* node at all
    Unopenable,  // nodes exist, none opens for reading and writing
    Usable,
};

enum class DisplayKind { X11, Other };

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

// Reads a variable: its value, or null when it is not set.
using Environment = std::function<const char*(const char*)>;

// Looks at the renderD* entries of `folder` (the DRM device folder).
RenderNode probe_render_nodes(const std::filesystem::path& folder = "/dev/dri");

// The display GTK will open, as far as the environment tells before it does:
// X11 when GDK_BACKEND asks for it first, or, without GDK_BACKEND, when
// there is an X display and no Wayland one (`wayland_socket`: the
// compositor's default socket exists in XDG_RUNTIME_DIR).
DisplayKind expected_display(const Environment& environment, bool wayland_socket);

// What to put in the environment, in order; empty when nothing.
std::vector<EnvironmentSetting> renderer_settings(const Environment& environment, RenderNode node,
                                                  DisplayKind display);

// Applies renderer_settings to this process's environment, once. Call it on
// the main thread before GTK starts and before the first web view: setenv is
// not safe beside a thread reading the environment, and GTK and the engine
// read their variables when they start. (The engine's allocator has a
// thread of its own from the moment the library loads; it reads no
// environment.)
void choose_renderer();

// The variables choose_renderer put in the environment (none before it ran).
// They are this program's own: handlers it starts do not get them.
const std::vector<EnvironmentSetting>& chosen_renderer_settings();

}  // namespace trellis::gtk
