#pragma once
// Application events: publishing calls every listener in turn, within the
// publishing call, on the publishing thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

struct Event {
    std::string name;
    std::string payload;  // JSON text
};

using EventId = std::uint64_t;
using EventListener = std::function<void(const Event&)>;

class EventBus {
public:
    // Event names: letters, digits, "-", "/", ":", "_".
    static bool valid_name(const std::string& name);
    Result<EventId> listen(const std::string& name, EventListener listener);
    // Events emitted from now on no longer reach the listener. It does not
    // wait for a call already under way: a listener that another thread is
    // running may still be running when this returns, so what it uses must
    // outlive that call (the listener itself is kept alive until it returns).
    void unlisten(EventId id);
    // Calls the event's listeners as registered when it starts, outside the
    // bus's lock: they may register and remove listeners.
    Result<void> emit(const std::string& name, const std::string& payload);

private:
    struct Entry {
        EventId id;
        std::string name;
        std::shared_ptr<const EventListener> listener;
    };
    std::mutex mutex_;
    std::vector<Entry> listeners_;
    EventId next_id_ = 1;
};

}  // namespace trellis
