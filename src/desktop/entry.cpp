/*
 * Starts the desktop program. start_app first configures the builder with its services, the
 * PendingSignIn state, the invoke handler and setup_app. It then builds the application context on
 * a separate thread, passes that context to builder.build and runs the resulting app. Each startup
 * failure along the way prints one line to stderr and exits with code 101.
 */
#include "desktop/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "context/app_context.hpp"
#include "context/builtin_assets.hpp"
#include "desktop/pending_sign_in.hpp"
#include "desktop/second_launch.hpp"
#include "desktop/setup.hpp"
#include "notifications/host_commands.hpp"
#include "trellis/services.hpp"

namespace kovel {
namespace {

// 8 MiB, the stack size requested for the context thread.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Passed to the thread by pointer; it lives on the caller's stack, and the join keeps it alive
// until the thread has finished.
struct ContextJob {
    trellis::EmbeddedAssets assets;
    ContextBuilder build;
    // Empty until the thread stores an outcome; every path through build_context_thread stores
    // one.
    std::optional<trellis::Result<trellis::AppContext>> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Nothing may leave the thread: an escaping exception would abort.
    try {
        job->result = job->build(std::move(job->assets));
    } catch (const std::exception& error) {
        // Turns an exception into an ordinary failure carrying its message, so the caller handles
        // it like a returned error.
        job->result = trellis::fail(error.what());
    } catch (...) {
        job->result = trellis::fail("unknown exception");
    }
    return nullptr;
}

[[noreturn]] void exit_with(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // Exit code 101 is used for every startup failure here.
    std::exit(101);
}

}  // namespace

trellis::Builder configure_builder() {
    trellis::Builder builder;
    // The single-instance service receives on_second_instance as its callback for later launches.
    builder.service(std::make_unique<trellis::SingleInstanceService>(on_second_instance));
    builder.service(std::make_unique<trellis::DeepLinkService>());
    builder.service(std::make_unique<trellis::OpenerService>());
    builder.service(std::make_unique<trellis::NotificationService>());
    // Uses all window-state flags and keeps the state in ".window-state.json".
    builder.service(std::make_unique<trellis::WindowStateService>(trellis::window_state_flags::All,
                                                                  ".window-state.json"));
    // A single PendingSignIn, shared through the app's managed state.
    builder.manage(std::make_shared<PendingSignIn>());
    builder.invoke_handler(app_invoke_handler);
    builder.setup(setup_app);
    return builder;
}

trellis::AppContext context_from_thread(trellis::EmbeddedAssets assets, ContextBuilder build) {
    ContextJob job{std::move(assets), build, std::nullopt};

    // The context is built on a thread of its own with an 8 MiB stack.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    // pthread_create returns an error number instead of setting errno, which is why strerror is
    // given started.
    int started = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (started != 0) exit_with(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
    pthread_join(thread, nullptr);
    // Exits in two cases, no result at all or a failed one; only a failed result adds ": " and its
    // error message.
    if (!job.result || !*job.result)
        exit_with("failed to create the application context" +
                  (job.result ? ": " + job.result->error().message : std::string()));
    return std::move(**job.result);
}

void start_app() {
    trellis::Builder builder = configure_builder();
    trellis::AppContext context = context_from_thread(builtin_assets(), build_context);
    // The context is moved in, so it is built before the app and used once.
    auto app = builder.build(std::move(context));
    if (!app) exit_with("error while running Kovel: " + app.error().message);
    app->run();
}

}  // namespace kovel
