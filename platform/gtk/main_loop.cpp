/*
 * MainLoop runs GLib's default context on one thread and lets other threads reach that thread.
 * Posted tasks become idle sources that own a heap copy of the task, which GLib's destroy notify
 * frees. Fd and timer watches record their source ids in watches_, so unwatch and the destructor
 * only remove sources that still exist. quit may arrive before run, from any thread. The atomics
 * record it, so run returns at once without entering the loop.
 */
#include "main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>

namespace trellis::gtk {
namespace {

using Task = std::function<void()>;

// Returning REMOVE makes each posted task run exactly once. GLib then calls delete_task on it.
gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

// loop lets the static watch_gone reach the right set. id is filled in just after the source is
// added.
struct MainLoop::Watch {
    MainLoop* loop;
    std::function<bool()> ready;
    unsigned id = 0;
};

MainLoop::MainLoop() : main_thread_(std::this_thread::get_id()) {}

// Sources are removed after the lock is released, because removing one can call watch_gone, and
// watch_gone locks mutex_.
MainLoop::~MainLoop() {
    std::set<unsigned> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(watches_);
    }
    for (unsigned id : left) g_source_remove(id);
    // loop_ is null if run was never called.
    if (loop_) g_main_loop_unref(loop_);
}

void MainLoop::post(std::function<void()> task) {
    // The default priority keeps posted tasks in step with I/O and timers.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), delete_task);
}

// On the main thread the task runs inline, before this returns. From another thread after the loop
// has ended, the task is dropped and false is returned.
bool MainLoop::run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return true;
    }
    if (ended()) return false;
    post(std::move(task));
    return true;
}

// Creating loop_ under the lock means a concurrent quit either finds no loop and only sets the
// flag, or finds the loop and quits it.
int MainLoop::run(std::function<void()> on_ready) {
    {
        std::lock_guard lock(mutex_);
        if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    }
    // A quit that came before run ends the call at once with the code it gave. on_ready never
    // runs.
    if (quit_requested_.load()) {
        ended_ = true;
        return exit_code_.load();
    }
    // Posted rather than called, so on_ready runs inside the first loop iteration.
    post(std::move(on_ready));

    // The normal way out, so the services' exit work still runs.
    auto on_signal = [](gpointer data) -> gboolean {
        // quit keeps only the first call, so a repeated signal changes nothing. Returning CONTINUE
        // keeps the handler in place until run removes it.
        static_cast<MainLoop*>(data)->quit(0);
        return G_SOURCE_CONTINUE;
    };
    const guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_signal, this),
                                    g_unix_signal_add(SIGINT, on_signal, this),
                                    g_unix_signal_add(SIGHUP, on_signal, this)};
    g_main_loop_run(loop_);
    // Set before the signal sources are removed. From here on, run_on_main from another thread
    // refuses new tasks.
    ended_ = true;
    for (guint id : signal_sources) g_source_remove(id);
    return exit_code_.load();
}

void MainLoop::quit(int code) {
    std::lock_guard lock(mutex_);
    // quit(3) followed by quit(0) leaves the exit code at 3.
    if (quit_requested_.exchange(true)) return;  // the first reason to stop wins
    exit_code_ = code;
    // Without a loop yet, run will see quit_requested_ and return at once.
    if (loop_) g_main_loop_quit(loop_);
}

unsigned MainLoop::watch_fd(int fd, std::function<bool()> ready) {
    // The Watch is freed only by watch_gone, when its source is destroyed.
    auto* watch = new Watch{this, std::move(ready)};
    auto on_ready = [](gint, GIOCondition, gpointer data) -> gboolean {
        return static_cast<Watch*>(data)->ready() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    };
    // The lock is held across adding the source and recording its id. A watch_gone on another
    // thread therefore cannot erase the id before it is inserted.
    std::lock_guard lock(mutex_);
    // Readable, or the other end went away: either way the owner must look.
    watch->id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   on_ready, watch, &MainLoop::watch_gone);
    watches_.insert(watch->id);
    return watch->id;
}

unsigned MainLoop::watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) {
    auto* watch = new Watch{this, std::move(due)};
    auto on_due = [](gpointer data) -> gboolean {
        return static_cast<Watch*>(data)->ready() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    };
    std::lock_guard lock(mutex_);
    // A negative delay is clamped to 0. For example, -5 ms becomes 0 and fires on the next
    // iteration.
    watch->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
                                   on_due, watch, &MainLoop::watch_gone);
    watches_.insert(watch->id);
    return watch->id;
}

// Runs as GLib's destroy notify. The Watch is deleted when watch runs out of scope, after the id
// is erased.
void MainLoop::watch_gone(void* data) {
    std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
    std::lock_guard lock(watch->loop->mutex_);
    watch->loop->watches_.erase(watch->id);
}

// The lock is released before g_source_remove, since the destroy notify it triggers locks mutex_
// again.
void MainLoop::unwatch(unsigned id) {
    {
        // A watch whose callback answered false is gone already; its id may
        // not be removed twice.
        std::lock_guard lock(mutex_);
        if (!watches_.contains(id)) return;
    }
    g_source_remove(id);
}

}  // namespace trellis::gtk
