#pragma once
// The platform services the application registers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/service.hpp"
#include "trellis/url.hpp"

namespace trellis {

// The command line of this process, program path first: what main recorded,
// else the kernel's copy (/proc/self/cmdline).
std::vector<std::string> process_arguments();
// Called by main with its own arguments, before the application is built.
void record_process_arguments(int argc, const char* const* argv);
void record_process_arguments(std::vector<std::string> arguments);

// ---- single instance -------------------------------------------------------
struct SecondLaunch {
    std::vector<std::string> arguments;  // program path first
    std::string working_directory;
};
using SecondInstanceCallback = std::function<void(AppHandle& app, SecondLaunch launch)>;

// A lock file and a socket only this user can reach, under the runtime dir,
// named after the identifier. A second launch hands over and exits 0. Launches
// that arrive before the setup routine has run wait for it, in arrival order
// (the latest eight at most; one that gave up waiting is dropped).
class SingleInstanceService final : public Service {
public:
    explicit SingleInstanceService(SecondInstanceCallback callback);
    ~SingleInstanceService() override;
    std::string name() const override { return "single-instance"; }
    Result<void> init(AppHandle& app) override;
    void on_setup_done(AppHandle& app) override;
    void on_exit(AppHandle& app) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// What a later launch hands over: the launch, and its launcher's tokens.
struct LaunchHandOver {
    SecondLaunch launch;
    LaunchTokens tokens;
};

// The hand-over message: encoding, and decoding of every version of it.
std::string encode_second_launch(const SecondLaunch& launch, const LaunchTokens& tokens = {});
std::optional<LaunchHandOver> decode_second_launch(std::string_view message);
// This process's own tokens from its launcher, as a later launch sends them.
LaunchTokens launch_tokens();

// ---- deep links ------------------------------------------------------------
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

class DeepLinkService final : public Service {
public:
    std::string name() const override { return "deep-link"; }
    Result<void> init(AppHandle& app) override;

    // None when the launch had no deep link.
    Result<std::optional<std::vector<ParsedUrl>>> startup_deep_links() const;
    // Applies the launch-argument rule; a deep link replaces the current one
    // and is published at once as "deep-link://new-url".
    void pass_launch_arguments(const std::vector<std::string>& arguments);

    // Exactly one argument after the program path, a URL of one of `schemes`.
    static std::optional<ParsedUrl> deep_link_from_arguments(const std::vector<std::string>& arguments,
                                                             const std::vector<std::string>& schemes);
    const std::vector<std::string>& schemes() const { return schemes_; }

private:
    // Makes `link` the only current one; answers the batch to publish.
    std::string replace_current(ParsedUrl link);

    std::weak_ptr<AppCore> app_;  // the application owns this service
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::vector<ParsedUrl> current_;
};

DeepLinkService* find_deep_link_service(const AppHandle& app);
// The compact JSON array of the URLs' serialized texts.
std::string write_deep_link_batch(const std::vector<ParsedUrl>& urls);

// ---- external opener -------------------------------------------------------
class OpenerService final : public Service {
public:
    std::string name() const override { return "opener"; }
    Result<void> init(AppHandle& app) override;
    Result<void> open_external_url(const std::string& address);

private:
    std::weak_ptr<AppCore> app_;  // the application owns this service
};

// Ends the program when the opener is not registered.
OpenerService& opener_service(const AppHandle& app);

// ---- notifications ---------------------------------------------------------
struct Notification {
    AppHandle app;
    std::uint32_t id = 0;
    std::optional<std::string> title, body, icon, sound;
};

class NotificationService final : public Service {
public:
    NotificationService();
    ~NotificationService() override;
    std::string name() const override { return "notification"; }
    Result<void> init(AppHandle& app) override;
    std::vector<std::string> page_scripts() const override;

    Notification new_notification() const;
    // Prepares the request here and shows it from a worker; never waits.
    Result<void> show_notification(Notification notification);
    // Blocks until every display started so far has finished (tests, exit).
    void drain();

    struct Pool;

private:
    std::weak_ptr<AppCore> app_;  // the application owns this service
    std::unique_ptr<Pool> pool_;
};

NotificationService* find_notification_service(const AppHandle& app);
// Ends the program with the missing-state message when not registered.
NotificationService& notification_service(const AppHandle& app);
// Whether a notification sent from a program in `exe_dir` goes out without
// the application identifier (a program run from the build's output folders).
bool sender_without_identifier(const std::string& exe_dir);

// ---- window state ----------------------------------------------------------
namespace window_state_flags {
inline constexpr std::uint32_t Size = 1, Position = 2, Maximized = 4, Visible = 8, Decorations = 16,
                               Fullscreen = 32, All = 63;
}

class WindowStateService final : public Service {
public:
    WindowStateService(std::uint32_t flags, std::string file_name, std::vector<std::string> denylist = {});
    std::string name() const override { return "window-state"; }
    Result<void> init(AppHandle& app) override;
    void on_window_created(Window& window) override;
    void on_window_closing(Window& window) override;
    void on_exit(AppHandle& app) override;

    std::filesystem::path file_path() const { return path_; }
    void save_all();

private:
    void remember(Window& window);
    std::weak_ptr<AppCore> app_;  // the application owns this service
    std::uint32_t flags_;
    std::string file_name_;
    std::vector<std::string> denylist_;
    std::filesystem::path path_;
    std::mutex mutex_;
    std::map<std::string, WindowGeometry> saved_;
};

// The file format: a JSON object from window label to its geometry.
std::string write_window_states(const std::map<std::string, WindowGeometry>& states);
std::optional<std::map<std::string, WindowGeometry>> read_window_states(std::string_view text);
// Writes the whole file to a temporary beside it and renames it into place.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace trellis
