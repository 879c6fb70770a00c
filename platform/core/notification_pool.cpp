/*
 * Runs tasks from a shared queue on a few worker threads. State holds the queue, a count of
 * running tasks and two condition variables: work wakes workers when a task arrives or when
 * stopping, and idle wakes drain once the queue is empty and no task runs. Threads start on the
 * first submit; the destructor sets stop, wakes every worker and joins them.
 */
#include "notification_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>

namespace trellis {

struct NotificationService::Pool::State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    std::size_t running = 0;
    bool stop = false;
};

namespace {

// Each worker shares the state, so one that outlives the pool (it released
// the last hold on the application itself) touches nothing freed.
void work_loop(std::shared_ptr<NotificationService::Pool::State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work.wait(lock, [&] { return state->stop || !state->tasks.empty(); });
        // Stop ends a worker even with tasks still queued; those tasks never run.
        if (state->stop) return;
        auto task = std::move(state->tasks.front());
        state->tasks.pop_front();
        ++state->running;
        lock.unlock();
        task();
        // The task is destroyed before relocking, so whatever it captured is released outside the
        // mutex.
        task = nullptr;
        lock.lock();
        --state->running;
        if (state->tasks.empty() && state->running == 0) state->idle.notify_all();
    }
}

}  // namespace

NotificationService::Pool::Pool() : state_(std::make_shared<State>()) {}

NotificationService::Pool::~Pool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->work.notify_all();
    for (auto& thread : threads_) {
        // A pool destroyed on one of its own workers cannot join that thread, so it detaches it
        // instead.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
}

bool NotificationService::Pool::submit(std::function<void()> task) {
    std::call_once(started_, [this] {
        // hardware_concurrency gives 0 when unknown, so 0 or 1 gives 2 threads and 16 gives 4.
        unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back(work_loop, state_);
            } catch (const std::system_error&) {
                // Threads started before a failure are kept; if none start, call_once has
                // completed and will not try again, so every later submit returns false.
                break;
            }
        }
    });
    if (threads_.empty()) return false;
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->work.notify_one();
    return true;
}

void NotificationService::Pool::drain() {
    std::unique_lock lock(state_->mutex);
    // drain also returns once the pool is stopping, even with tasks left.
    state_->idle.wait(lock, [&] { return state_->stop || (state_->tasks.empty() && state_->running == 0); });
}

}  // namespace trellis
