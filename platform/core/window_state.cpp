// Remembers each window's geometry between runs in one file under the
// config folder; restores the flagged parts when the window is created.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "trellis/services.hpp"

namespace trellis {

namespace {

namespace flags = window_state_flags;

// Larger than any real state file; anything bigger is not ours.
constexpr std::uintmax_t kMaxFileSize = 1u << 20;

std::optional<std::map<std::string, WindowGeometry>> load(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileSize) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) return std::nullopt;
    return read_window_states(text);
}

}  // namespace

WindowStateService::WindowStateService(std::uint32_t flags, std::string file_name, std::vector<std::string> denylist)
    : flags_(flags), file_name_(std::move(file_name)), denylist_(std::move(denylist)) {}

Result<void> WindowStateService::init(AppHandle& app) {
    app_ = app.core();
    const auto folder = app.backend().config_dir();
    path_ = folder / file_name_;
    // A folder that cannot be made only costs the saving; the windows still open.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::lock_guard lock(mutex_);
    // Unreadable or corrupt: start from defaults; the next save rewrites it whole.
    saved_ = load(path_).value_or(std::map<std::string, WindowGeometry>{});
    return {};
}

namespace {

// The remembered switches of a window, as far as `mask` covers them.
void copy_window_flags(std::uint32_t mask, const WindowGeometry& from, WindowGeometry& to) {
    if (mask & flags::Maximized) to.maximized = from.maximized;
    if (mask & flags::Visible) to.visible = from.visible;
    if (mask & flags::Decorations) to.decorated = from.decorated;
    if (mask & flags::Fullscreen) to.fullscreen = from.fullscreen;
}

}  // namespace

void WindowStateService::on_window_created(Window& window) {
    const std::string label = window.label();
    if (std::ranges::find(denylist_, label) != denylist_.end()) return;
    {
        std::lock_guard lock(mutex_);
        if (auto it = saved_.find(label); it != saved_.end()) {
            const WindowGeometry& saved = it->second;
            WindowGeometry next = window.geometry();
            if ((flags_ & flags::Size) && saved.width > 0 && saved.height > 0) {
                next.width = saved.width;
                next.height = saved.height;
            }
            if ((flags_ & flags::Position) && saved.has_position) {
                next.x = saved.x;
                next.y = saved.y;
                next.has_position = true;
            }
            copy_window_flags(flags_, saved, next);
            window.apply_geometry(next);
        }
    }
    // Known from now on, so save_all finds it even if it never closes.
    remember(window);
}

void WindowStateService::on_window_closing(Window& window) {
    if (std::ranges::find(denylist_, window.label()) != denylist_.end()) return;
    remember(window);
}

void WindowStateService::on_exit(AppHandle&) {
    save_all();
    app_.reset();  // nothing is saved after the exit
}

void WindowStateService::remember(Window& window) {
    const WindowGeometry now = window.geometry();
    std::lock_guard lock(mutex_);
    WindowGeometry& entry = saved_[window.label()];
    // A maximized or full-screen window reports the screen's size; keep the
    // normal size and place it had, so un-maximizing after a restart works.
    const bool normal = !now.maximized && !now.fullscreen;
    if ((flags_ & flags::Size) && normal && now.width > 0 && now.height > 0) {
        entry.width = now.width;
        entry.height = now.height;
    }
    if ((flags_ & flags::Position) && normal && now.has_position) {
        entry.x = now.x;
        entry.y = now.y;
        entry.has_position = true;
    }
    copy_window_flags(flags_, now, entry);
}

void WindowStateService::save_all() {
    const AppHandle app(app_.lock());
    if (!app.valid()) return;
    std::vector<std::string> labels;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [label, geometry] : saved_) labels.push_back(label);
    }
    for (const auto& label : labels)
        if (auto window = app.window_by_label(label)) remember(*window);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = write_window_states(saved_);
    }
    // Nothing to report to: the application writes no log, and a failed save
    // only means the next run starts from the last good file.
    (void)write_file_atomically(path_, text);
}

}  // namespace trellis
