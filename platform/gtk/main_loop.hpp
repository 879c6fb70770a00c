#pragma once
// The GLib main loop on the default context: the one thread that runs every
// callback, with a way in from other threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace trellis::gtk {

class MainLoop {
public:
    MainLoop();  // the constructing thread is the main thread
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Queues `task` for the main loop; safe from any thread.
    void post(std::function<void()> task);
    // Runs `task` at once on the main thread, else queues it. False when it
    // had to be queued and the loop has already ended.
    bool run_on_main(std::function<void()> task);

    // Runs until quit(); `on_ready` runs once at the first iteration.
    // SIGTERM, SIGINT and SIGHUP end the loop with 0.
    int run(std::function<void()> on_ready);
    void quit(int code);
    bool ended() const { return ended_.load(); }

    unsigned watch_fd(int fd, std::function<bool()> ready);
    unsigned watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due);
    void unwatch(unsigned id);

private:
    struct Watch;
    static void watch_gone(void* data);

    std::thread::id main_thread_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> quit_requested_{false};
    std::atomic<int> exit_code_{0};
    std::mutex mutex_;
    GMainLoop* loop_ = nullptr;
    std::set<unsigned> watches_;
};

}  // namespace trellis::gtk
