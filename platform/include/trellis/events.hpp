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
    // Emits that start after this returns no longer call the listener. It
    // does not wait for emits already under way on other threads: they may
    // still call it, during or after this call, so what it uses must outlive
    // them (the listener itself is kept alive while they run).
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
