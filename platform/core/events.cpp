/*
 * Keeps a list of named listeners under a mutex and calls, on each emit, those whose name equals
 * the event's name. Listeners are held through shared pointers so that emit can copy the matching
 * ones and run them after unlocking. Each registration gets an id from a counter that rises by one
 * per listen.
 */
#include "trellis/events.hpp"

#include <algorithm>

namespace trellis {

// A name is nonempty and uses only ASCII letters, digits and '-', '/', ':', '_'; "app:ready"
// passes, "app ready" fails.
bool EventBus::valid_name(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

Result<EventId> EventBus::listen(const std::string& name, EventListener listener) {
    if (!valid_name(name)) return fail("invalid event name: " + name);
    auto shared = std::make_shared<const EventListener>(std::move(listener));
    std::lock_guard lock(mutex_);
    EventId id = next_id_++;
    listeners_.push_back(Entry{id, name, std::move(shared)});
    return id;
}

void EventBus::unlisten(EventId id) {
    std::lock_guard lock(mutex_);
    // An unknown or already removed id removes nothing.
    std::erase_if(listeners_, [id](const Entry& entry) { return entry.id == id; });
}

Result<void> EventBus::emit(const std::string& name, const std::string& payload) {
    if (!valid_name(name)) return fail("invalid event name: " + name);
    Event event{name, payload};
    // Called outside the lock, so that a listener may listen and unlisten;
    // those registered now hear the next event, those removed hear this one.
    std::vector<std::shared_ptr<const EventListener>> called;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : listeners_)
            if (entry.name == name) called.push_back(entry.listener);
    }
    // Matching listeners run in registration order on the emitting thread; with none matching,
    // emit still succeeds.
    for (const auto& listener : called) (*listener)(event);
    return {};
}

}  // namespace trellis
