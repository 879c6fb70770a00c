// A burst of notifications from a page: how long the main loop is held up
// while the calls come in and are displayed, and how fast the desktop's
// notification server receives them.
//
// Usage: notification_burst COUNT SERVER_LOG [--bridge-only]
// --bridge-only answers every call with null at once and shows nothing: the
// share of the stall that belongs to the web view and the bridge.
// Runs the real GTK backend; the notification server writes one JSON line
// with its CLOCK_MONOTONIC time per Notify (tests/e2e/fake_notification_server.py).
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_server.hpp"
#include "context/app_context.hpp"
#include "context/builtin_assets.hpp"
#include "notifications/host_commands.hpp"
#include "notifications/page_script.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace {

struct Measure {
    int count = 0;
    std::string log;
    gint64 last_tick = 0;
    gint64 first_call = 0, last_call = 0;
    int calls = 0;
    gint64 longest_gap = 0;          // while the calls arrive and are displayed
    gint64 longest_gap_calls = 0;    // while the calls arrive
    bool measuring = false;
    bool bridge_only = false;
    gint64 dispatch_total = 0, dispatch_longest = 0;  // inside the dispatcher
    // The main thread's own CPU time: on a loaded machine the wall-clock
    // stall also counts the time the thread was not scheduled.
    gint64 last_cpu = 0, longest_cpu_gap_calls = 0;
};
Measure measure;

std::string page_html() {
    // Waits a moment so the loop is idle, then creates all at once.
    return "<!doctype html><script>\n"
           "setTimeout(function () {\n"
           "  var n = Number(new URLSearchParams(location.search).get('count'));\n"
           "  for (var i = 0; i < n; i++) new Notification('Burst ' + i, { body: 'body <' + i + '> & more' });\n"
           "}, 1000);\n"
           "</script>burst";
}

std::vector<double> server_times() {
    std::vector<double> times;
    std::ifstream in(measure.log);
    for (std::string line; std::getline(in, line);) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.contains("time")) times.push_back(entry["time"].get<double>());
    }
    return times;
}

gint64 thread_cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return gint64(ts.tv_sec) * G_USEC_PER_SEC + ts.tv_nsec / 1000;
}

gboolean tick(gpointer) {
    gint64 now = g_get_monotonic_time();
    gint64 cpu = thread_cpu_time();
    if (measure.measuring && measure.last_cpu && measure.calls < measure.count)
        measure.longest_cpu_gap_calls = std::max(measure.longest_cpu_gap_calls, cpu - measure.last_cpu);
    measure.last_cpu = cpu;
    if (measure.measuring && measure.last_tick) {
        gint64 gap = now - measure.last_tick;
        measure.longest_gap = std::max(measure.longest_gap, gap);
        if (measure.calls < measure.count) measure.longest_gap_calls = std::max(measure.longest_gap_calls, gap);
    }
    measure.last_tick = now;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s COUNT SERVER_LOG [--bridge-only]\n", argv[0]);
        return 2;
    }
    measure.bridge_only = argc == 4 && std::strcmp(argv[3], "--bridge-only") == 0;
    measure.count = std::atoi(argv[1]);
    measure.log = argv[2];

    static const std::string html = page_html();
    const bench::PageServer server = bench::serve_page(html);
    if (server.origin.empty()) return 1;
    const std::string origin = server.origin;

    auto context = kovel::build_context(kovel::builtin_assets());
    if (!context) return 1;
    trellis::Builder builder;
    builder.service(std::make_unique<trellis::NotificationService>());
    builder.invoke_handler([](trellis::CommandCall call) {
        gint64 now = g_get_monotonic_time();
        if (measure.calls == 0) {
            measure.first_call = now;
            measure.measuring = true;
            measure.last_tick = now;
            measure.last_cpu = thread_cpu_time();
        }
        measure.last_call = now;
        ++measure.calls;
        bool handled = true;
        if (measure.bridge_only)
            trellis::resolve_with_null(call);
        else
            handled = kovel::app_invoke_handler(std::move(call));
        gint64 spent = g_get_monotonic_time() - now;
        measure.dispatch_total += spent;
        measure.dispatch_longest = std::max(measure.dispatch_longest, spent);
        return handled;
    });
    builder.setup([origin](trellis::AppHandle& app) -> trellis::Result<void> {
        trellis::SiteGrant grant;
        grant.identifier = "bench-site";
        grant.remote_urls = std::vector<std::string>{origin + "/*"};
        grant.permissions = {"allow-notify", "allow-notification-permission"};
        grant.windows = {"main"};
        app.add_site_grant(grant);
        trellis::MainWindowSettings settings;
        settings.label = "main";
        settings.page = trellis::parse_url(origin + "/burst?count=" + std::to_string(measure.count)).value();
        settings.page_scripts = {trellis::PageScript{std::string(kovel::notification_page_script), true}};
        settings.on_navigation = [](const trellis::ParsedUrl&) { return true; };
        auto window = app.build_window(std::move(settings));
        if (!window) return std::unexpected(window.error());

        g_timeout_add(1, tick, nullptr);
        // Ends once the server has every notification, or after a minute.
        trellis::AppHandle handle = app;
        g_timeout_add(20, [](gpointer data) -> gboolean {
            auto* running = static_cast<trellis::AppHandle*>(data);
            static gint64 started = g_get_monotonic_time();
            bool all = measure.calls >= measure.count &&
                       (measure.bridge_only || server_times().size() >= static_cast<std::size_t>(measure.count));
            if (all || g_get_monotonic_time() - started > 60 * G_USEC_PER_SEC) {
                running->exit(0);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        }, new trellis::AppHandle(handle));
        return {};
    });
    auto app = builder.build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }
    app->run_return();
    trellis::notification_service(app->handle()).drain();

    auto times = server_times();
    std::printf("notifications created:        %d\n", measure.count);
    std::printf("calls reaching the host:      %d in %.1f ms\n", measure.calls,
                double(measure.last_call - measure.first_call) / 1000.0);
    std::printf("time in the dispatcher:       %.1f ms in all, %.3f ms at most per call\n",
                double(measure.dispatch_total) / 1000.0, double(measure.dispatch_longest) / 1000.0);
    std::printf("received by the server:       %zu\n", times.size());
    std::printf("longest main-loop stall:      %.2f ms while the calls arrived, %.2f ms until all were received\n",
                double(measure.longest_gap_calls) / 1000.0, double(measure.longest_gap) / 1000.0);
    std::printf("longest main-thread CPU stall: %.2f ms while the calls arrived\n",
                double(measure.longest_cpu_gap_calls) / 1000.0);
    if (times.size() >= 2) {
        double first = double(measure.first_call) / 1e6;
        std::printf("server rate:                  %.0f notifications/s (first to last received)\n",
                    double(times.size() - 1) / (times.back() - times.front()));
        std::printf("first call to last received:  %.1f ms\n", (times.back() - first) * 1000.0);
    }
    bool all_received = measure.bridge_only || times.size() == static_cast<std::size_t>(measure.count);
    return all_received && measure.longest_gap_calls < 16000 ? 0 : 1;
}
