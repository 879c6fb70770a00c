#pragma once
// Managed state: one value per type, owned by the application.
#include <map>
#include <memory>
#include <typeindex>

namespace trellis {

class ManagedState {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        values_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> try_get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace trellis
