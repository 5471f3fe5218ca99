#pragma once
// The dependency registry, keyed by type. Registering a type that is already
// registered keeps the first instance, drops the new one and returns the
// first. An entry is permanent or bound to a route scope: registrations made
// while a route is the active scope are released when that route is removed
// (Router calls releaseScope). A released Controller gets onClose and is
// deleted later on the event loop. UI thread only; never blocks; a lookup of
// a type that is not registered answers nullptr.

#include <QPointer>

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "app/framework/controller.h"

namespace fw {

class Registry {
public:
    // Scope 0 is permanent; routes use positive scope ids.
    static constexpr int kPermanent = 0;

    static Registry& instance();

    template <typename T>
    T* put(std::unique_ptr<T> object, bool permanent = false) {
        if (auto existing = find<T>()) return existing;
        T* raw = object.get();
        Entry entry;
        entry.scope = permanent ? kPermanent : m_activeScope;
        entry.order = m_nextOrder++;
        if constexpr (std::is_base_of_v<Controller, T>) {
            entry.controller = raw;
            entry.holder = std::shared_ptr<void>(
                object.release(), [](void* p) { static_cast<Controller*>(static_cast<T*>(p))->deleteLater(); });
        } else {
            entry.holder = std::shared_ptr<void>(object.release(), [](void* p) { delete static_cast<T*>(p); });
        }
        m_entries[std::type_index(typeid(T))] = std::move(entry);
        if constexpr (std::is_base_of_v<Controller, T>) started(raw);
        return raw;
    }

    template <typename T>
    T* putPermanent(std::unique_ptr<T> object) {
        return put<T>(std::move(object), true);
    }

    template <typename T>
    T* find() const {
        auto it = m_entries.find(std::type_index(typeid(T)));
        return it == m_entries.end() ? nullptr : static_cast<T*>(it->second.holder.get());
    }

    // Removes one type's entry (onClose for a controller). False when absent.
    template <typename T>
    bool remove() {
        return removeKey(std::type_index(typeid(T)));
    }

    // Registrations made from now on belong to `scope` (kPermanent for none).
    void setActiveScope(int scope) { m_activeScope = scope; }
    // A scope for registrations made for a route that does not exist yet
    // (negative, so no route entry has it); hand them over with moveScope
    // once it does, or release them.
    int reserveScope() { return m_nextReserved--; }
    // Every entry of `from` belongs to `to` from now on.
    void moveScope(int from, int to);
    int activeScope() const { return m_activeScope; }
    // Releases every entry of `scope`, newest first.
    void releaseScope(int scope);
    // Releases everything (end of the process, tests).
    void clear();
    size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        int scope = kPermanent;
        long order = 0;
        Controller* controller = nullptr;
        std::shared_ptr<void> holder;
    };
    void started(Controller* controller);
    bool removeKey(std::type_index key);
    static void close(Entry& entry);

    std::map<std::type_index, Entry> m_entries;
    int m_activeScope = kPermanent;
    long m_nextOrder = 1;
    int m_nextReserved = -1;
};

}  // namespace fw
