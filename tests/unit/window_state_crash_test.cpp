// The window-state file when the program is killed in the middle of a save:
// what is left is always a whole file, the old one or the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace {

namespace fs = std::filesystem;
using trellis::WindowGeometry;
using trellis::testing::RecordingBackend;
using trellis::testing::RecordingWindow;
using States = std::map<std::string, WindowGeometry>;

constexpr const char* kFileName = ".window-state.json";
// Enough windows that one save writes several kilobytes.
constexpr int kWindows = 40;

WindowGeometry placed(int x, int y, int width, int height, bool decorated) {
    WindowGeometry g;
    g.x = x;
    g.y = y;
    g.width = width;
    g.height = height;
    g.has_position = true;
    g.decorated = decorated;
    return g;
}

// Two states whose files differ in length and in every window.
const WindowGeometry kFirst = placed(10, 20, 900, 700, true);
const WindowGeometry kSecond = placed(-12345, 23456, 12345, 6789, false);

std::string label(int i) { return "window-" + std::to_string(i); }

States all_windows(const WindowGeometry& g) {
    States states;
    for (int i = 0; i < kWindows; ++i) states[label(i)] = g;
    return states;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Saver {
    trellis::AppHandle app;
    trellis::WindowStateService* service = nullptr;
    std::vector<std::shared_ptr<RecordingWindow>> windows;

    void set_all(const WindowGeometry& g) const {
        for (const auto& window : windows) window->geometry_ = g;
    }
};

Saver start(const fs::path& root) {
    auto backend = std::make_unique<RecordingBackend>();
    backend->root_ = root;
    auto service = std::make_unique<trellis::WindowStateService>(trellis::window_state_flags::All, kFileName);
    Saver run;
    run.service = service.get();
    trellis::Builder builder;
    builder.backend(std::move(backend));
    builder.service(std::move(service));
    trellis::AppContext context;
    context.config.identifier = "app.kovel.crash";
    auto app = builder.build(std::move(context));
    if (!app) throw std::runtime_error(app.error().message);
    run.app = app->handle();
    for (int i = 0; i < kWindows; ++i) {
        trellis::MainWindowSettings settings;
        settings.label = label(i);
        auto window = run.app.build_window(std::move(settings));
        if (!window) throw std::runtime_error(window.error().message);
        run.windows.push_back(std::dynamic_pointer_cast<RecordingWindow>(*window));
    }
    return run;
}

TEST(WindowStateCrash, AKillDuringASaveLeavesTheOldFileOrTheNew) {
    std::string pattern = (fs::temp_directory_path() / "window-state-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path file = root / "config" / kFileName;
    const std::string first = trellis::write_window_states(all_windows(kFirst));
    const std::string second = trellis::write_window_states(all_windows(kSecond));
    ASSERT_NE(first.size(), second.size());

    Saver run = start(root);
    run.set_all(kFirst);
    run.service->save_all();
    ASSERT_EQ(read_file(file), first);

    // Each round a child saves the two states in turn, as fast as it can,
    // telling after each save; it is killed a short, varying while after a
    // few saves, so kills land during a save whatever the disk's speed.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> saves_first(0, 2);
    std::uniform_int_distribution<int> delay_us(0, 15000);
    int old_seen = 0, new_seen = 0;
    for (int round = 0; round < 250; ++round) {
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(saved[0]);
            for (unsigned i = 1;; ++i) {
                run.set_all(i % 2 ? kSecond : kFirst);
                run.service->save_all();
                if (::write(saved[1], "s", 1) != 1) ::_exit(1);
            }
        }
        ::close(saved[1]);
        char byte = 0;
        for (int n = saves_first(random); n > 0; --n) ASSERT_EQ(::read(saved[0], &byte, 1), 1) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(saved[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

        const std::string left = read_file(file);
        ASSERT_TRUE(left == first || left == second) << "round " << round << " left:\n" << left;
        (left == first ? old_seen : new_seen) += 1;
    }
    // Both outcomes happened, so the kills did land between and during saves.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);

    // Whatever temporaries the kills left, the next run reads the last file
    // and its own save replaces it.
    const std::string last = read_file(file);
    run = Saver();  // gone without an exit of its own, as if killed too
    Saver next = start(root);
    EXPECT_EQ(next.windows.front()->geometry_.width, (last == first ? kFirst : kSecond).width);
    next.set_all(last == first ? kSecond : kFirst);
    (void)trellis::Application(next.app).run_return();
    EXPECT_EQ(read_file(file), last == first ? second : first);

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
