/*
 * Picks the engine's renderer settings from what the machine and the environment show.
 * probe_render_nodes and expected_display gather the facts, and renderer_settings turns them into
 * variables without touching the environment; these take the environment as a callable, so any
 * values can be fed to them. choose_renderer runs that chain once, writes the result with setenv
 * and keeps it in chosen_settings, which chosen_renderer_settings reports.
 */
#include "renderer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "trellis/timeline.hpp"

namespace trellis::gtk {

// The first node that opens ends the search with Usable. Otherwise the result is Unopenable when
// at least one renderD entry existed, and None when there was none or the folder could not be
// listed. Example: renderD128 fails to open and renderD129 opens, giving Usable.
RenderNode probe_render_nodes(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return RenderNode::None;
    RenderNode found = RenderNode::None;
    for (const auto& entry : entries) {
        if (!entry.path().filename().string().starts_with("renderD")) continue;
        // The engine opens the node read-write; a node it cannot open is no GPU for it.
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return RenderNode::Usable;
        }
        found = RenderNode::Unopenable;
    }
    return found;
}

DisplayKind expected_display(const Environment& environment, bool wayland_socket) {
    const auto set = [&](const char* name) {
        const char* value = environment(name);
        return value && *value;
    };
    // Only the first entry of GDK_BACKEND counts: "x11,wayland" gives X11, while "wayland,x11"
    // gives Other.
    if (const char* backends = environment("GDK_BACKEND"); backends && *backends) {
        const std::string_view list(backends);
        return list.substr(0, list.find(',')) == "x11" ? DisplayKind::X11 : DisplayKind::Other;
    }
    // GTK tries Wayland first, on WAYLAND_DISPLAY or else the default socket.
    if (set("WAYLAND_DISPLAY") || wayland_socket) return DisplayKind::Other;
    return set("DISPLAY") ? DisplayKind::X11 : DisplayKind::Other;
}

std::vector<EnvironmentSetting> renderer_settings(const Environment& environment, RenderNode node,
                                                  DisplayKind display) {
    // A variable that is set but empty still reads as non-null, so it too leaves the user's choice
    // in place and nothing is added.
    for (const char* name : kRendererVariables)
        if (environment(name)) return {};
    if (node == RenderNode::Usable) return {};
    std::vector<EnvironmentSetting> settings{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    // GDK_GL always comes second, so a list of two entries means both switches are off.
    if (display == DisplayKind::X11 && !environment("GDK_GL")) settings.push_back({"GDK_GL", "disable"});
    return settings;
}

namespace {
// Written only inside choose_renderer's call_once, so it is empty until that has run.
std::vector<EnvironmentSetting> chosen_settings;
}  // namespace

const std::vector<EnvironmentSetting>& chosen_renderer_settings() { return chosen_settings; }

void choose_renderer() {
    static std::once_flag chosen;
    // A second call returns at once, without probing or setting anything again.
    std::call_once(chosen, [] {
        const Environment environment = [](const char* name) -> const char* { return std::getenv(name); };
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        // The wayland-0 check stands in for GTK's default socket when WAYLAND_DISPLAY is not set.
        const bool wayland_socket =
            runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "wayland-0", ignored);
        const auto settings =
            renderer_settings(environment, probe_render_nodes(), expected_display(environment, wayland_socket));
        // The overwrite flag touches nothing the user set: renderer_settings returns no settings
        // when any engine variable is set, and it skips GDK_GL when that is already set.
        for (const auto& setting : settings) ::setenv(setting.name, setting.value, 1);
        chosen_settings = settings;
#ifdef TRELLIS_TIMELINE
        bool users = false;
        for (const char* name : kRendererVariables) users = users || std::getenv(name);
        // Built only with TRELLIS_TIMELINE. The label follows the count: two settings, one
        // setting, or none, and with none it tells whether one of the user's variables was the
        // reason.
        timeline_mark(settings.size() > 1    ? "renderer: DMA-BUF off, GTK GL off"
                      : !settings.empty() ? "renderer: DMA-BUF off"
                      : users             ? "renderer: user's choice"
                                          : "renderer: engine default");
#endif
    });
}

}  // namespace trellis::gtk
