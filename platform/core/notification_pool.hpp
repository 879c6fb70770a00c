#pragma once
// The notification service's workers: a few threads, started on first use,
// that run display tasks in submission order without limit on the queue.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trellis/services.hpp"

namespace trellis {

struct NotificationService::Pool {
    Pool();
    ~Pool();
    // False when no worker could be started.
    bool submit(std::function<void()> task);
    // Returns once every task submitted so far has run.
    void drain();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
    std::once_flag started_;
};

}  // namespace trellis
