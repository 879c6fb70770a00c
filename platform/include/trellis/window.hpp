#pragma once
// Windows and their web views, as the application sees them. The backend
// implements them; the application looks windows up by label.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis {

class Window;

// The platform's own scheme and host for built-in pages. ".invalid" never
// resolves, so no outside address can carry this host.
inline constexpr const char* kLocalScheme = "trellis";
inline constexpr const char* kLocalHost = "trellis.invalid";

// "trellis://trellis.invalid" + path
std::string local_page_address(const std::string& path);
bool is_local_page_address(const ParsedUrl& url);

enum class AttentionLevel : std::uint8_t { Critical = 0, Informational = 1 };

enum class NewWindowAnswer { Allow, Create, Deny };

enum class PermissionAnswer : std::uint8_t { Allow = 0, Deny = 1, Default = 2 };

// The kind of a permission request, in the platform's numbering.
using PermissionRequestKind = std::uint8_t;
namespace permission_kind {
inline constexpr PermissionRequestKind Microphone = 0;
inline constexpr PermissionRequestKind Camera = 1;
inline constexpr PermissionRequestKind Geolocation = 2;
inline constexpr PermissionRequestKind Notifications = 3;
inline constexpr PermissionRequestKind ClipboardRead = 4;
inline constexpr PermissionRequestKind MidiSysex = 6;
inline constexpr PermissionRequestKind OtherSensors = 7;
inline constexpr PermissionRequestKind LocalFonts = 9;
inline constexpr PermissionRequestKind WindowManagement = 10;
inline constexpr PermissionRequestKind MultipleDownloads = 12;
inline constexpr PermissionRequestKind FileReadWrite = 13;
inline constexpr PermissionRequestKind Autoplay = 14;
inline constexpr PermissionRequestKind Unknown = 15;
}  // namespace permission_kind

struct PageScript {
    std::string text;
    bool main_frame_only = true;
};

struct NewWindowFeatures {
    std::optional<int> width, height;
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual std::string label() const = 0;
    virtual std::shared_ptr<Window> window() const = 0;
    // The address of the document the web view shows (not what a page claims).
    virtual std::optional<std::string> document_url() const = 0;
    virtual Result<void> navigate(const ParsedUrl& url) = 0;
};

using NavigationHandler = std::function<bool(const ParsedUrl& target)>;
using NewWindowHandler = std::function<NewWindowAnswer(ParsedUrl target, NewWindowFeatures features)>;
using PermissionHandler =
    std::function<PermissionAnswer(std::shared_ptr<WebView> webview, PermissionRequestKind kind)>;

// A built-in page ("index.html") or an outside address.
struct AppPage {
    std::string path;
};
using WindowPage = std::variant<AppPage, ParsedUrl>;

struct MainWindowSettings {
    std::string label;
    WindowPage page = AppPage{"index.html"};
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    std::vector<PageScript> page_scripts;
    NavigationHandler on_navigation;
    PermissionHandler on_permission_request;
    NewWindowHandler on_new_window;
};

// What the window-state service remembers.
struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool has_position = false;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::vector<std::shared_ptr<WebView>> webviews() const = 0;
    virtual Result<void> request_unminimize() = 0;
    virtual Result<void> request_show() = 0;
    virtual Result<void> request_focus() = 0;
    virtual Result<void> request_attention(std::optional<AttentionLevel> level) = 0;
    virtual bool is_active() const = 0;
    virtual bool is_minimized() const = 0;
    virtual WindowGeometry geometry() const = 0;
    virtual void apply_geometry(const WindowGeometry& geometry) = 0;
};

// Loads `url` in the window's first web view.
Result<void> navigate_window(Window& window, const ParsedUrl& url);
inline Result<void> request_unminimize(Window& w) { return w.request_unminimize(); }
inline Result<void> request_show(Window& w) { return w.request_show(); }
inline Result<void> request_focus(Window& w) { return w.request_focus(); }
inline Result<void> request_attention(Window& w, std::optional<AttentionLevel> level) {
    return w.request_attention(level);
}
// True when every web view of the window bears the window's own label.
bool is_single_webview_window(const Window& window);

}  // namespace trellis
