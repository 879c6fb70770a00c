// The GTK backend's loop, folders, built-in pages, windows and profile.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <csignal>
#include <thread>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

Response page(const Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    // The query is cut off before matching, so "/api/ready?x" still matches here. The 500 status
    // still settles the handover page's fetch, and in no-cors mode the page cannot read the status
    // anyway, so the redirect goes ahead whatever the code is.
    if (path == "/api/ready") {
        Response response;
        response.status = 500;  // an error status is still an answer
        response.type = "text/plain";
        return response;
    }
    // Body margin 0 and a 48px font make the button fill the top-left corner, so a click at (20,
    // 20) lands on it. window.__opened keeps what window.open returned as text, which is "null"
    // when the popup is refused.
    if (path == "/opener")
        return html("<style>body{margin:0}button{font-size:48px}</style>"
                    "<button onclick=\"window.__opened = String(window.open('/popup?x=1'))\">open</button>");
    // Every other path answers a paragraph holding that path, so tests only need to wait for the
    // page address to change.
    return html("<p>" + path + "</p>");
}

// A built-in page that hands the window over to the service, as the
// connecting page does.
std::string handover_page(const std::string& origin) {
    // Both addresses go through json(...).dump(), so they enter the script as quoted, escaped
    // JavaScript string literals. The page fetches /api/ready once and then swaps itself for /app.
    // Because it uses location.replace rather than an assignment, history.length stays at 1.
    return "<!doctype html><title>local</title><script>"
           "fetch(" + json(origin + "/api/ready").dump() + ", { mode: 'no-cors', cache: 'no-store' })"
           ".then(() => location.replace(" + json(origin + "/app").dump() + "));</script>";
}

// Each folder must be the matching subfolder of the harness home root with the identifier
// appended. The executable path must equal the canonical form of /proc/self/exe, so a path that
// still goes through a symlink would not match.
TEST(Backend, FoldersAreNamedAfterTheIdentifier) {
    auto backend = trellis::make_default_backend();
    ASSERT_TRUE(backend);
    trellis::Builder builder;
    builder.backend(std::move(backend));
    trellis::AppContext context;
    context.config.identifier = "org.trellis.folders";
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app);
    trellis::Backend& used = app->handle().backend();
    // The expectations below assume the harness points the config, data, cache and runtime
    // locations into subfolders of this root.
    const auto root = home().root;
    EXPECT_EQ(used.config_dir(), root / "config" / "org.trellis.folders");
    EXPECT_EQ(used.data_dir(), root / "data" / "org.trellis.folders");
    EXPECT_EQ(used.cache_dir(), root / "cache" / "org.trellis.folders");
    EXPECT_EQ(used.runtime_dir(), root / "runtime" / "org.trellis.folders");
    ASSERT_TRUE(used.executable_path());
    EXPECT_EQ(*used.executable_path(), std::filesystem::canonical("/proc/self/exe"));

    // Without XDG_RUNTIME_DIR the instance folder must not be the cache folder.
    std::string runtime = g_getenv("XDG_RUNTIME_DIR");
    // The old value is saved first so it can be restored at the end. runtime_dir is then read
    // again after the variable is unset, so the backend must look the variable up on each call.
    g_unsetenv("XDG_RUNTIME_DIR");
    // Without the variable, the fallback is the cache folder plus "instance": nested under the
    // cache folder but never equal to it.
    EXPECT_EQ(used.runtime_dir(), root / "cache" / "org.trellis.folders" / "instance");
    EXPECT_NE(used.runtime_dir(), used.cache_dir());
    // Restored with overwrite TRUE so that later tests in the same process see the original
    // runtime folder again.
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
}

TEST(Backend, BuiltInPagesAreServedOnTheLocalHostOnly) {
    // The service's origin is written into the asset text, so the built-in page knows where to
    // hand over.
    Service a("127.0.0.1", page);
    AppOptions options;
    // index.html is the handover page; style.css is there so the probe can check that a .css asset
    // comes back as text/css.
    options.assets = {{"/index.html", handover_page(a.origin())}, {"/style.css", "p { color: red }"}};
    json probe;
    std::string shown;
    int history = 0;
    // The body runs inside the app. Results go into locals captured by reference and are only
    // checked after run_app returns.
    run_app(std::move(options), [&](trellis::AppHandle& app) {
        ASSERT_TRUE(app.build_window(main_window(trellis::AppPage{"index.html"})));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/app"); }));
        shown = page_address();
        history = js("return history.length;").value.get<int>();
        // Another look at the built-in pages, from a local page again.
        ASSERT_TRUE(trellis::navigate_window(*app.window_by_label("main"), url("trellis://trellis.invalid/nothing.html")));
        ASSERT_TRUE(spin_until([] { return page_address() == "trellis://trellis.invalid/nothing.html"; }));
        // Each look yields "status content-type", or "failed" when fetch throws. The fourth one
        // asks the same scheme under another host; any outcome but a 200 passes.
        probe = js(R"(
          const look = async address => {
            try { const r = await fetch(address); return r.status + ' ' + r.headers.get('content-type'); }
            catch (error) { return 'failed'; }
          };
          return [await look('/style.css'), await look('/index.html'), await look('/missing'),
                  await look('trellis://elsewhere.invalid/index.html')];)")
                    .value;
    });
    EXPECT_EQ(shown, a.url("/app"));
    EXPECT_EQ(history, 1);  // replace() left no entry behind
    // Exactly one request shows the handover fetched once and was not run a second time.
    EXPECT_EQ(a.count("/api/ready"), 1);
    ASSERT_TRUE(probe.is_array());
    EXPECT_EQ(probe[0], "200 text/css");
    EXPECT_EQ(probe[1], "200 text/html");
    // Only the status prefix of the missing asset is checked, since its content type is not
    // pinned.
    EXPECT_EQ(probe[2].get<std::string>().substr(0, 3), "404");
    EXPECT_NE(probe[3].get<std::string>().substr(0, 3), "200");
}

// The window's first document, when it is a built-in page, is that page at its
// own address and of the local origin, asked of the navigation hook like any
// other, and it reloads as itself.
TEST(Backend, TheFirstBuiltInPageIsItselfOnTheLocalHost) {
    // This is both the address the first document must show and the first one handed to
    // on_navigation.
    const std::string local = "trellis://trellis.invalid/index.html";
    // sessionStorage survives a reload in the same tab, so the counter reads 1 after the first
    // load and 2 after the reload. The non-ASCII title checks that the document is read as UTF-8.
    const std::string text = "<!doctype html><meta charset=utf-8><title>Opening \xE2\x80\xA6</title>"
                             "<script>sessionStorage.loads = Number(sessionStorage.loads || 0) + 1;</script>";
    // In the allowed round the page loads and is inspected. In the refused round the hook says no,
    // and nothing of the page may appear.
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        AppOptions options;
        options.assets = {{"/index.html", text}};
        std::vector<std::string> seen;
        json first, again;
        run_app(std::move(options), [&](trellis::AppHandle& app) {
            auto settings = main_window(trellis::AppPage{"index.html"});
            // Every address the hook is asked about is recorded, and each one gets the round's
            // answer.
            settings.on_navigation = [&](const trellis::ParsedUrl& target) {
                seen.push_back(target.href());
                return allow;
            };
            ASSERT_TRUE(app.build_window(std::move(settings)));
            if (!allow) {
                // The hook must be asked at least once. The extra 500 ms gives a load that should
                // not happen the chance to show before the address is read.
                ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
                spin_for(500);
                first = page_address();
                return;
            }
            ASSERT_TRUE(spin_until([&] { return page_address() == local; }));
            // Seven values, in the same order as the expected array: href, origin, charset,
            // content type, title, load count, history length.
            const std::string look =
                "return [location.href, self.origin, document.characterSet, document.contentType, document.title,"
                " Number(sessionStorage.loads), history.length];";
            first = js(look).value;
            // The address stays the same across a reload, so the wait below polls the
            // sessionStorage counter instead.
            ASSERT_TRUE(js("location.reload(); return true;").ok);
            ASSERT_TRUE(spin_until([&] {
                auto loads = js("return Number(sessionStorage.loads);");
                return loads.ok && loads.value == 2;
            }));
            again = js(look).value;
        });
        ASSERT_FALSE(seen.empty());
        // In both rounds the first address asked about is the page's own built-in address.
        EXPECT_EQ(seen[0], local);
        if (!allow) {
            EXPECT_NE(first, local);  // nothing of the page was shown
            continue;
        }
        const json expected = {local, "trellis://trellis.invalid", "UTF-8", "text/html", "Opening \xE2\x80\xA6", 1, 1};
        EXPECT_EQ(first, expected);
        // After the reload only the load count changes, from 1 to 2. history.length stays at 1
        // because a reload adds no entry.
        json reloaded = expected;
        reloaded[5] = 2;
        EXPECT_EQ(again, reloaded);
    }
}

// A desktop entry and a mimeapps default for https are written into the test home, so
// open_external runs the script below, which appends its first argument to opened.log.
TEST(Backend, OutsideAddressesGoToTheDesktopsDefaultHandler) {
    // A stand-in browser, the desktop's handler for https in this home.
    const auto root = home().root;
    const auto log = root / "opened.log";
    const auto script = root / "fake-browser";
    {
        // The stream is closed at the end of this scope, so the script is flushed to disk before
        // its permissions are set and before anything runs it.
        std::ofstream out(script);
        // printf '%s\n' writes the address verbatim with one trailing newline, so the query and
        // the fragment can be compared exactly.
        out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    }
    // owner_all replaces the existing bits with read, write and execute for the owner only, which
    // is enough to run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root / "data" / "applications");
    // %u in the Exec line receives the address. MimeType claims https links, and NoDisplay keeps
    // the entry out of menus.
    std::ofstream(root / "data" / "applications" / "trellis-fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    // mimeapps.list in the test config folder makes this entry the default https handler.
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=trellis-fake-browser.desktop\n";

    trellis::Result<void> opened, refused;
    run_app({}, [&](trellis::AppHandle& app) {
        // A full address with a query and a fragment checks that nothing is cut off on its way to
        // the handler.
        opened = app.backend().open_external("https://example.invalid/a?b=c#d");
        // A scheme with no registered handler must come back as an error, not as a success.
        refused = app.backend().open_external("no-handler-scheme:x");
    });
    // The streamed message is only evaluated when the expectation fails, so error() is only read
    // on a failed result.
    EXPECT_TRUE(opened) << opened.error().message;
    EXPECT_FALSE(refused);
    // The shell creates the log before it writes the line: wait for the line's end.
    std::string line;
    // The script runs as its own process, so the line can appear after run_app has returned. The
    // whole log is re-read on each poll, for up to 5000 ms.
    const bool written = spin_until([&] {
        std::ifstream in(log);
        line.assign(std::istreambuf_iterator<char>(in), {});
        return !line.empty() && line.back() == '\n';
    }, 5000);
    ASSERT_TRUE(written) << "log holds: " << line;
    EXPECT_EQ(line, "https://example.invalid/a?b=c#d\n");
}

// No backend is set, so the builder picks its own, and no window is opened. The chain is: a worker
// posts a task, the task writes to an eventfd on the main loop, the watch fires, reads the eventfd
// and quits with 7, and run_return yields that 7.
TEST(Backend, PostedTasksAndWatchesRunOnTheMainThread) {
    std::atomic<bool> posted_on_main{false};
    bool watched = false;
    // The counter starts at 0, so the fd is not readable until the posted task writes to it.
    // EFD_CLOEXEC keeps the fd out of any process the app launches.
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    trellis::Builder builder;
    trellis::AppContext context;
    context.config.identifier = "org.trellis.loop";
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app);
    trellis::Backend& backend = app->handle().backend();
    // A watch may be set before the display is opened (services do).
    const unsigned id = backend.watch_fd(fd, [&] {
        watched = backend.on_main_thread();
        std::uint64_t value = 0;
        // An eventfd read is exactly 8 bytes. It resets the counter to zero, so the fd stops being
        // readable.
        EXPECT_EQ(::read(fd, &value, sizeof value), 8);
        // The value passed to quit becomes the result of run_return.
        backend.quit(7);
        return false;
    });
    EXPECT_GT(id, 0u);
    // The worker is joined before the loop starts, so the posted task waits in the queue until
    // run_return runs it.
    std::thread worker([&] {
        backend.post([&] {
            posted_on_main = backend.on_main_thread();
            std::uint64_t one = 1;
            // Writing 1 makes the fd readable, and only then does the watch fire. The order is
            // therefore always task, then watch, then quit.
            EXPECT_EQ(::write(fd, &one, sizeof one), 8);
        });
    });
    worker.join();
    EXPECT_EQ(app->run_return(), 7);
    backend.unwatch(id);  // already gone: no harm
    ::close(fd);
    EXPECT_TRUE(posted_on_main);
    EXPECT_TRUE(watched);
}

// Records, through pointers owned by the test, the label of each window being closed and whether
// on_exit ran. The variables they point to must outlive the app.
struct ExitNote final : trellis::Service {
    bool* ran;
    std::vector<std::string>* closing;
    ExitNote(bool* exit_ran, std::vector<std::string>* closing_windows) : ran(exit_ran), closing(closing_windows) {}
    std::string name() const override { return "exit-note"; }
    // init does nothing and always succeeds, so the service adds no failure to startup.
    trellis::Result<void> init(trellis::AppHandle&) override { return {}; }
    void on_window_closing(trellis::Window& window) override { closing->push_back(window.label()); }
    void on_exit(trellis::AppHandle&) override { *ran = true; }
};

TEST(Backend, TerminationSignalsEndTheLoopNormally) {
    // Each signal gets a fresh builder and app, so one round's handling cannot carry over into the
    // next.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        bool exit_ran = false;
        std::vector<std::string> closing;
        trellis::Builder builder;
        builder.service(std::make_unique<ExitNote>(&exit_ran, &closing));
        builder.setup([signal](trellis::AppHandle&) -> trellis::Result<void> {
            ::kill(::getpid(), signal);
            return {};
        });
        trellis::AppContext context;
        context.config.identifier = "org.trellis.signals";
        auto app = builder.build(std::move(context));
        ASSERT_TRUE(app);
        EXPECT_EQ(app->run_return(), 0);
        EXPECT_TRUE(exit_ran);
    }
}

// A real delete event on the only window must notify the services, drop the window from the label
// lookup, and end the loop with status 0.
TEST(Backend, ClosingTheLastWindowEndsTheLoop) {
    Service a("127.0.0.1", page);
    bool exit_ran = false;
    std::vector<std::string> closing;
    trellis::Builder builder;
    builder.service(std::make_unique<ExitNote>(&exit_ran, &closing));
    builder.setup([&](trellis::AppHandle& app) -> trellis::Result<void> {
        auto window = app.build_window(main_window(url(a.url("/page"))));
        // A failed window build becomes the setup's error.
        if (!window) return std::unexpected(window.error());
        // As the window manager's close button does.
        g_idle_add([](gpointer) -> gboolean {
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            // gdk_event_free drops the event's reference to its window, so the window is
            // referenced here to balance that.
            event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(toplevel()))));
            // Dispatching a GDK_DELETE event goes through the same delete-event path as the window
            // manager's close button.
            gtk_main_do_event(event);
            gdk_event_free(event);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return {};
    });
    trellis::AppContext context;
    context.config.identifier = "org.trellis.close";
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_return(), 0);
    // Exactly one closing notice, for "main", shows the last window was closed once and through
    // the service hook.
    EXPECT_EQ(closing, std::vector<std::string>{"main"});
    EXPECT_FALSE(app->handle().window_by_label("main"));
    EXPECT_TRUE(exit_ran);
}

TEST(Backend, WindowsFollowTheirSettingsAndRequests) {
    Service a("127.0.0.1", page);
    AppOptions options;
    // A 2×2 RGBA image needs 2 × 2 × 4 = 16 bytes, here all 0xff. An icon width of 2 shows the
    // image arrived at its own size.
    options.icon = trellis::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 0xff)};
    int icon_width = 0;
    trellis::WindowGeometry moved;
    int width = 0, height = 0, min_width = 0, min_height = 0;
    // urgent_when_active starts true, so a read that never happens fails the EXPECT_FALSE below.
    bool hidden_at_first = false, shown = false, urgent = false, urgent_when_active = true, cleared = false;
    std::string title;
    run_app(std::move(options), [&](trellis::AppHandle& app) {
        auto settings = main_window(url(a.url("/page")));
        settings.title = "main";
        settings.width = 1280;
        settings.height = 820;
        settings.min_width = 940;
        settings.min_height = 600;
        // The window is made through create_window rather than build_window and is inspected
        // before request_show, so it must start hidden.
        auto window = app.backend().create_window(app, trellis::WindowSpec{settings, {}, a.url("/page")});
        ASSERT_TRUE(window);
        GtkWindow* gtk_window = toplevel();
        ASSERT_TRUE(gtk_window);
        hidden_at_first = !gtk_widget_get_visible(GTK_WIDGET(gtk_window));
        gtk_window_get_default_size(gtk_window, &width, &height);
        // The minimum size is read as the size request of the window's child, not from the
        // toplevel itself.
        gtk_widget_get_size_request(gtk_bin_get_child(GTK_BIN(gtk_window)), &min_width, &min_height);
        title = gtk_window_get_title(gtk_window);
        if (GdkPixbuf* icon = gtk_window_get_icon(gtk_window)) icon_width = gdk_pixbuf_get_width(icon);
        ASSERT_TRUE((*window)->request_show());
        shown = gtk_widget_get_visible(GTK_WIDGET(gtk_window));
        // Waiting for focus ensures the next request is made while the window is active.
        ASSERT_TRUE(spin_until([&] { return (*window)->is_active(); }));
        // The user is looking: nothing to ask.
        ASSERT_TRUE((*window)->request_attention(trellis::AttentionLevel::Informational));
        // Read at once: an Informational request on the active window must leave the urgency hint
        // unset.
        urgent_when_active = gtk_window_get_urgency_hint(gtk_window);

        // Another window takes the focus; a request from another thread is
        // carried out on the main loop.
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(other);
        gtk_window_present(GTK_WINDOW(other));
        ASSERT_TRUE(spin_until([&] { return !(*window)->is_active(); }));
        // The request comes from a thread that is joined at once. The hint only appears once the
        // main loop has run, hence the wait of up to 2000 ms before reading it.
        std::thread([&] { (void)(*window)->request_attention(trellis::AttentionLevel::Informational); }).join();
        spin_until([&] { return gtk_window_get_urgency_hint(gtk_window); }, 2000);
        urgent = gtk_window_get_urgency_hint(gtk_window);

        // Coming back to the window ends the request.
        ASSERT_TRUE((*window)->request_focus());
        ASSERT_TRUE(spin_until([&] { return (*window)->is_active(); }));
        cleared = !gtk_window_get_urgency_hint(gtk_window);
        gtk_widget_destroy(other);

        // What the window-state service restores comes back as it was set.
        trellis::WindowGeometry wanted = (*window)->geometry();
        wanted.x = 40;
        wanted.y = 30;
        wanted.width = 1100;
        wanted.height = 700;
        wanted.has_position = true;
        (*window)->apply_geometry(wanted);
        // Waits up to 3000 ms for both the size and the position to arrive. The result of the wait
        // is not checked; moved keeps whatever was reached.
        spin_until([&] { return (*window)->geometry().width == 1100 && (*window)->geometry().x == 40; }, 3000);
        moved = (*window)->geometry();
        // The window is not minimized, and the request still reports success.
        EXPECT_TRUE((*window)->request_unminimize());
    });
    EXPECT_TRUE(hidden_at_first);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, "main");
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 820);
    EXPECT_EQ(min_width, 940);
    EXPECT_EQ(min_height, 600);
    EXPECT_EQ(icon_width, 2);
    EXPECT_EQ(moved.width, 1100);
    EXPECT_EQ(moved.height, 700);
    EXPECT_EQ(moved.x, 40);
    EXPECT_EQ(moved.y, 30);
    EXPECT_TRUE(moved.visible);
    EXPECT_TRUE(moved.decorated);
    EXPECT_FALSE(moved.maximized);
    EXPECT_FALSE(urgent_when_active);
    EXPECT_TRUE(urgent);
    EXPECT_TRUE(cleared);
}

TEST(Backend, NewWindowRequestsAreAskedAndNoWindowOpens) {
    Service a("127.0.0.1", page);
    std::vector<std::string> asked;
    std::string opened;
    int toplevels = 0;
    run_app({}, [&](trellis::AppHandle& app) {
        auto settings = main_window(url(a.url("/opener")));
        // The hook gets the full address with its query, and Deny refuses every request.
        settings.on_new_window = [&](trellis::ParsedUrl target, trellis::NewWindowFeatures) {
            asked.push_back(target.href());
            return trellis::NewWindowAnswer::Deny;
        };
        ASSERT_TRUE(app.build_window(std::move(settings)));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/opener"); }));
        // The pause lets the page lay out before the synthetic click hits the button.
        spin_for(300);
        click(20, 20);
        ASSERT_TRUE(spin_until([&] { return !asked.empty(); }));
        // A refused window.open returns null, which String turns into "null".
        opened = js("return window.__opened;").value.get<std::string>();
        // Only toplevels whose child is a WebKit view are counted, so exactly one means no popup
        // window was made. The list must be freed with g_list_free.
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
            if (child && WEBKIT_IS_WEB_VIEW(child)) ++toplevels;
        }
        g_list_free(windows);
    });
    EXPECT_EQ(asked, std::vector<std::string>{a.url("/popup?x=1")});
    EXPECT_EQ(opened, "null");
    EXPECT_EQ(toplevels, 1);
    EXPECT_FALSE(a.saw("/popup"));
}

// Two runs with the same identifier share one profile, so local storage and a cookie written in
// the first run are read back in the second.
TEST(Backend, TheProfileOutlastsTheRun) {
    Service a("127.0.0.1", page);
    AppOptions first, second;
    first.identifier = second.identifier = "org.trellis.profile";
    run_app(std::move(first), [&](trellis::AppHandle& app) {
        ASSERT_TRUE(app.build_window(main_window(url(a.url("/store")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/store"); }));
        // max-age makes the cookie persistent; a session cookie would be gone when the next run
        // starts.
        js("localStorage.setItem('kept', 'yes'); document.cookie = 'kept=yes; max-age=3600'; return true;");
        spin_for(500);  // local storage is written out lazily
    });
    json kept;
    run_app(std::move(second), [&](trellis::AppHandle& app) {
        ASSERT_TRUE(app.build_window(main_window(url(a.url("/store")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/store"); }));
        kept = js("return [localStorage.getItem('kept'), document.cookie];").value;
    });
    // document.cookie reads exactly "kept=yes" only because no other cookie is set for this
    // origin.
    EXPECT_EQ(kept, json({"yes", "kept=yes"}));
    // The shared identifier chose this data folder, which must remain after both runs.
    EXPECT_TRUE(std::filesystem::exists(home().root / "data" / "org.trellis.profile"));
}

}  // namespace
}  // namespace trellis_gtk_test
