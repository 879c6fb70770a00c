#pragma once
// A lock around a value that is marked broken when a holder fails (throws)
// while holding it; later users must treat that as a broken invariant.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace trellis {

template <class T>
class PoisonLock {
public:
    PoisonLock() = default;
    explicit PoisonLock(T value) : value_(std::move(value)) {}

    class Guard {
    public:
        Guard(PoisonLock& owner) : owner_(owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > uncaught_) owner_.poisoned_ = true;
        }
        T& operator*() { return owner_.value_; }
        T* operator->() { return &owner_.value_; }
        bool broken() const { return owner_.poisoned_; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    private:
        PoisonLock& owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    // Check `broken()` on the guard: an earlier holder failed while holding it.
    Guard lock() { return Guard(*this); }
    bool is_poisoned() const { return poisoned_; }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace trellis
