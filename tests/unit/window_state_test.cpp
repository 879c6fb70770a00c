// The window-state service: its file format, restoring and saving across
// runs, and the whole-file replacement.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace {

namespace fs = std::filesystem;
namespace flags = trellis::window_state_flags;
using trellis::WindowGeometry;
using trellis::testing::RecordingBackend;
using trellis::testing::RecordingWindow;
using States = std::map<std::string, WindowGeometry>;

// Builds one line of text per geometry so tests compare whole geometries with EXPECT_EQ and print
// readable differences; geometry(10, 20, 900, 700) with decorated false gives "900x700@10,20
// bare", and a geometry without a known position prints "@?" in place of its place.
std::string describe(const WindowGeometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) +
           (g.has_position ? "@" + std::to_string(g.x) + "," + std::to_string(g.y) : std::string("@?")) +
           (g.maximized ? " max" : "") + (g.visible ? "" : " hidden") + (g.decorated ? "" : " bare") +
           (g.fullscreen ? " full" : "");
}

// An unopened file reads as an empty string, so a missing file compares unequal to any saved text
// rather than failing here.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Binary and truncating, so the file holds exactly the given text, even when the text is broken
// JSON on purpose.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets has_position so describe prints the place; every other field keeps its default.
WindowGeometry geometry(int x, int y, int width, int height) {
    WindowGeometry g;
    g.x = x;
    g.y = y;
    g.width = width;
    g.height = height;
    g.has_position = true;
    return g;
}

// ---- the file format ---------------------------------------------------------

TEST(WindowStateFile, RoundTrips) {
    WindowGeometry plain = geometry(-40, 20, 1024, 768);
    WindowGeometry odd;  // size and place never known
    odd.maximized = odd.fullscreen = true;
    odd.visible = odd.decorated = false;
    const States states = {{"main", plain}, {"other", odd}, {"", geometry(0, 0, 1, 1)}};
    // Writing and then reading must give back every label, the empty one included, and the
    // geometry with no size or place must come back as it was.
    auto read = trellis::read_window_states(trellis::write_window_states(states));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), states.size());
    for (const auto& [label, g] : states) EXPECT_EQ(describe(read->at(label)), describe(g)) << label;
}

TEST(WindowStateFile, IgnoresUnknownMembers) {
    auto read = trellis::read_window_states(
        R"({"main": {"width": 800, "height": 600, "theme": {"dark": [1, 2]}, "maximized": true}})");
    ASSERT_TRUE(read.has_value());
    // The unknown "theme" member is skipped; with no x and y the place stays unknown, hence "@?".
    EXPECT_EQ(describe(read->at("main")), "800x600@? max");
}

TEST(WindowStateFile, RejectsMalformedAsAWhole) {
    // Each text must make the whole read fail, not just drop one window: the last case has a valid
    // "main", yet nothing comes back because "other" is bad. The cases also show that sizes must
    // be whole numbers from 1 to 100000, and that a width needs a height and an x needs a y.
    const char* cases[] = {
        "",
        "{",
        "[]",
        "{} x",
        R"({"main": 5})",
        R"({"main": {"width": "800", "height": 600}})",
        R"({"main": {"width": 800.5, "height": 600}})",
        R"({"main": {"width": 0, "height": 600}})",
        R"({"main": {"width": 100001, "height": 600}})",
        R"({"main": {"width": 18446744073709551615, "height": 600}})",
        R"({"main": {"width": 1e30, "height": 600}})",
        R"({"main": {"x": -100001, "y": 0}})",
        R"({"main": {"width": 800}})",
        R"({"main": {"x": 5}})",
        R"({"main": {"maximized": "yes"}})",
        R"({"main": {"width": 800, "height": 600}, "other": {"visible": 1}})",
    };
    for (const char* text : cases) EXPECT_FALSE(trellis::read_window_states(text)) << text;
}

// ---- the service -------------------------------------------------------------

class WindowState : public ::testing::Test {
protected:
    struct Run {
        trellis::AppHandle app;
        std::shared_ptr<RecordingWindow> window;
    };

    // mkdtemp fills in the X's in place, so each test gets its own empty folder as the backend's
    // root.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "window-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ignored);
    }

    // Builds the application and opens the window "main", as a run of the program would.
    Run start(std::uint32_t remembered = flags::All) const {
        auto backend = std::make_unique<RecordingBackend>();
        // The service's file lands under this root's "config" folder, which is where file() looks.
        backend->root_ = root_;
        trellis::Builder builder;
        builder.backend(std::move(backend));
        // remembered picks which parts of a saved geometry are restored into the window.
        builder.service(std::make_unique<trellis::WindowStateService>(remembered, ".window-state.json"));
        trellis::AppContext context;
        context.config.identifier = "app.kovel.test";
        auto app = builder.build(std::move(context));
        EXPECT_TRUE(app) << app.error().message;
        trellis::MainWindowSettings settings;
        settings.label = "main";
        auto window = app->handle().build_window(std::move(settings));
        EXPECT_TRUE(window) << window.error().message;
        return {app->handle(), std::dynamic_pointer_cast<RecordingWindow>(*window)};
    }
    // The next start reads what this run left, so each test ends a run here before starting
    // another or reading file().
    static void stop(Run& run) { (void)trellis::Application(run.app).run_return(); }

    // Must name the same file as the one passed to the service in start.
    fs::path file() const { return root_ / "config" / ".window-state.json"; }

    fs::path root_;
};

TEST_F(WindowState, RestoresWhatTheLastRunSaved) {
    Run first = start();
    WindowGeometry placed = geometry(10, 20, 900, 700);
    placed.decorated = false;
    // Setting the recording window's geometry stands for the user moving and resizing it before
    // the run ends.
    first.window->geometry_ = placed;
    stop(first);

    Run second = start();
    EXPECT_EQ(describe(second.window->geometry_), describe(placed));
    stop(second);
}

TEST_F(WindowState, RestoresOnlyTheRememberedParts) {
    fs::create_directories(file().parent_path());
    write_file(file(), R"({"main": {"width": 900, "height": 700, "x": 10, "y": 20, "maximized": true}})");
    // Only the size is remembered, so the saved place and the maximized flag are dropped:
    // "900x700@?".
    Run run = start(flags::Size);
    EXPECT_EQ(describe(run.window->geometry_), "900x700@?");
    stop(run);
}

TEST_F(WindowState, KeepsTheNormalSizeOfAMaximizedWindow) {
    Run first = start();
    first.window->geometry_ = geometry(10, 20, 900, 700);
    stop(first);

    Run second = start();
    WindowGeometry maximized = geometry(0, 0, 1920, 1080);
    maximized.maximized = true;
    second.window->geometry_ = maximized;
    stop(second);

    // The second run ended maximized at 1920x1080, yet the file keeps the first run's 900x700 at
    // 10,20 with the max flag, so un-maximizing can return to the normal size.
    auto saved = trellis::read_window_states(read_file(file()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(describe(saved->at("main")), "900x700@10,20 max");
}

TEST_F(WindowState, CorruptFileMeansDefaultsAndIsRewrittenWhole) {
    fs::create_directories(file().parent_path());
    // Cut off mid-number, so the whole file is rejected and the window opens with defaults;
    // stopping then writes a complete, readable file.
    write_file(file(), R"({"main": {"width": 900, "height": 7)");
    Run run = start();
    EXPECT_EQ(describe(run.window->geometry_), describe(WindowGeometry{}));
    run.window->geometry_ = geometry(5, 6, 640, 480);
    stop(run);

    auto saved = trellis::read_window_states(read_file(file()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(describe(saved->at("main")), "640x480@5,6");
}

// ---- the whole-file write ----------------------------------------------------

TEST_F(WindowState, AtomicWriteReplacesTheFileWithoutTouchingTheOldOne) {
    const fs::path target = root_ / "state.json";
    write_file(target, "old contents");
    // A reader that opened the old file keeps seeing all of it.
    int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(trellis::write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    char seen[64] = {};
    // All 12 old bytes are still there, because the new text went into a different file instead of
    // overwriting this one.
    EXPECT_EQ(::pread(reader, seen, sizeof seen, 0), 12);
    EXPECT_EQ(std::string(seen), "old contents");
    ::close(reader);
    // Exactly one entry: no temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(WindowState, FailedAtomicWriteLeavesNothingBehind) {
    // Missing folder: nothing is created.
    EXPECT_FALSE(trellis::write_file_atomically(root_ / "missing" / "state.json", "x"));
    // The target cannot be replaced: it stays as it was, and so does its folder.
    const fs::path target = root_ / "state.json";
    // A non-empty folder at the target's name, so replacing it must fail.
    fs::create_directories(target / "inside");
    EXPECT_FALSE(trellis::write_file_atomically(target, "x"));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    // Only that folder remains: "missing" was never created and no temporary was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

}  // namespace
