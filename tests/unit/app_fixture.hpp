/*
 * Builds the application context from the built-in assets and the configured builder over a
 * RecordingBackend. It hands tests a TestApp that holds a raw pointer to that backend, its shared
 * log and the app handle. make_test_app can run setup, then empties the log so a test sees only
 * its own requests, and it turns any build or setup error into std::runtime_error.
 */
#pragma once
// The real application wiring on the recording backend.
#include <memory>

#include "context/app_context.hpp"
#include "context/builtin_assets.hpp"
#include "desktop/entry.hpp"
#include "desktop/service_origin.hpp"
#include "desktop/setup.hpp"
#include "recording_backend.hpp"

namespace kovel::testing {

struct TestApp {
    // Not owning: the unique_ptr is moved into the builder, so this pointer is usable only while
    // the app holds the backend.
    trellis::testing::RecordingBackend* backend = nullptr;
    std::shared_ptr<trellis::testing::Recorded> log;
    trellis::AppHandle app;

    trellis::testing::RecordingWindow* main_window() const {
        // The static_cast relies on the recording backend having made the "main" window a
        // RecordingWindow.
        return static_cast<trellis::testing::RecordingWindow*>(app.window_by_label("main").get());
    }
    void clear() const {
        log->requests.clear();
        log->opened.clear();
    }
};

inline TestApp make_test_app(bool run_setup = true) {
    auto backend = std::make_unique<trellis::testing::RecordingBackend>();
    TestApp test;
    test.backend = backend.get();
    test.log = backend->log();
    auto context = build_context(builtin_assets());
    if (!context) throw std::runtime_error(context.error().message);
    auto built = configure_builder().backend(std::move(backend)).build(std::move(*context));
    if (!built) throw std::runtime_error(built.error().message);
    test.app = built->handle();
    if (run_setup) {
        auto done = setup_app(test.app);
        if (!done) throw std::runtime_error(done.error().message);
        // Clearing here drops whatever setup recorded, so tests start from an empty log.
        test.clear();
    }
    return test;
}

// The service origin without its final "/".
inline std::string site() { return site_text(app_url()); }

inline trellis::ParsedUrl url(const std::string& text) {
    auto parsed = trellis::parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL " + text);
    return *parsed;
}

}  // namespace kovel::testing
