// The window-state file: a JSON object from window label to its geometry,
// and the whole-file replacement that keeps it intact on a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "trellis/services.hpp"

namespace trellis {

namespace {

// Far beyond any screen, near enough that arithmetic on them cannot overflow.
constexpr std::int64_t kMaxSize = 100000;
// Positions may be negative, for screens left of or above the origin, so x and y range from
// -kMaxOffset to kMaxOffset.
constexpr std::int64_t kMaxOffset = 100000;

// A missing key succeeds and leaves out empty. A non-integer or out-of-range value fails the
// entry.
bool read_int(const nlohmann::json& entry, const char* key, std::int64_t low, std::int64_t high,
              std::optional<int>& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_number_integer()) return false;
    const auto value = it->get<std::int64_t>();
    // get<int64_t> on an unsigned value above INT64_MAX wraps. 2^64-1 would read as -1 and pass
    // the x range, so large unsigned values are compared as unsigned first.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return false;
    if (value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// A missing key keeps the default already in out.
bool read_bool(const nlohmann::json& entry, const char* key, bool& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Any bad field, or a size or position given as a half-pair, rejects the entry, and
// read_window_states then rejects the whole file.
std::optional<WindowGeometry> read_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    WindowGeometry geometry;
    std::optional<int> width, height, x, y;
    if (!read_int(entry, "width", 1, kMaxSize, width) || !read_int(entry, "height", 1, kMaxSize, height) ||
        !read_int(entry, "x", -kMaxOffset, kMaxOffset, x) || !read_int(entry, "y", -kMaxOffset, kMaxOffset, y) ||
        !read_bool(entry, "maximized", geometry.maximized) || !read_bool(entry, "visible", geometry.visible) ||
        !read_bool(entry, "decorated", geometry.decorated) || !read_bool(entry, "fullscreen", geometry.fullscreen))
        return std::nullopt;
    // A size or a position is only known as a pair.
    if (width.has_value() != height.has_value() || x.has_value() != y.has_value()) return std::nullopt;
    if (width) {
        geometry.width = *width;
        geometry.height = *height;
    }
    if (x) {
        geometry.x = *x;
        geometry.y = *y;
        geometry.has_position = true;
    }
    return geometry;
}

// Reads errno at once, so it must run before any later call that may change errno.
std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// Width and height are written only when both are positive, and x and y only when has_position is
// set; the four flags are always written. The replace handler turns invalid UTF-8 in a label into
// U+FFFD instead of throwing.
std::string write_window_states(const std::map<std::string, WindowGeometry>& states) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [label, geometry] : states) {
        nlohmann::json entry = nlohmann::json::object();
        // Unknown parts stay out, so they are not restored as zeros.
        if (geometry.width > 0 && geometry.height > 0) {
            entry["width"] = geometry.width;
            entry["height"] = geometry.height;
        }
        if (geometry.has_position) {
            entry["x"] = geometry.x;
            entry["y"] = geometry.y;
        }
        entry["maximized"] = geometry.maximized;
        entry["visible"] = geometry.visible;
        entry["decorated"] = geometry.decorated;
        entry["fullscreen"] = geometry.fullscreen;
        root[label] = std::move(entry);
    }
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Parsing is done without exceptions; a syntax error gives a discarded value. One bad entry makes
// the whole result nullopt.
std::optional<std::map<std::string, WindowGeometry>> read_window_states(std::string_view text) {
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    std::map<std::string, WindowGeometry> states;
    for (const auto& [label, entry] : root.items()) {
        auto geometry = read_entry(entry);
        if (!geometry) return std::nullopt;
        states[label] = *geometry;
    }
    return states;
}

// Writes a uniquely named temporary, flushes and closes it, then renames it over path. Readers see
// either the whole old file or the whole new one. On every failure the temporary is removed and
// the error is returned.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
    // The temporary sits beside the target so that the rename stays on one file system.
    std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error_text("cannot create a temporary file for " + path.string()));
    auto abandon = [&](const std::string& what) {
        // The error text is built before close and unlink, which could overwrite errno.
        auto error = fail(error_text(what));
        ::close(fd);
        ::unlink(temp.c_str());
        return error;
    };
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t wrote = ::write(fd, contents.data() + written, contents.size() - written);
        // A write interrupted by a signal is retried. A write of zero bytes is treated as an error
        // so the loop cannot spin.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return abandon("cannot write " + temp);
        written += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0) return abandon("cannot flush " + temp);
    if (::close(fd) != 0) {
        auto error = fail(error_text("cannot close " + temp));
        ::unlink(temp.c_str());
        return error;
    }
    // On one file system, rename replaces the target atomically.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto error = fail(error_text("cannot replace " + path.string()));
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Failing to open or flush the folder is ignored, because the new file is already in place.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace trellis
