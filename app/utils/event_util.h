#pragma once
// A typed event bus with replay of the last event per type.
// publishEvent<T> remembers the event as the last of type T and delivers it
// to every listener of T that is subscribed at that moment, on a later turn of
// the UI loop (never inside the publishing call). listenEvent<T> first hands
// the new listener the last event of T (read when the replay runs), then
// every later one; replays and deliveries keep the order of the calls that
// scheduled them. UI thread only; never blocks. The subscription ends when it
// is cancelled or destroyed.

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

class EventSubscription {
public:
    EventSubscription() = default;
    explicit EventSubscription(std::shared_ptr<bool> active) : m_active(std::move(active)) {}
    EventSubscription(EventSubscription&&) = default;
    EventSubscription& operator=(EventSubscription&& other) {
        cancel();
        m_active = std::move(other.m_active);
        return *this;
    }
    ~EventSubscription() { cancel(); }

    void cancel() {
        if (m_active) *m_active = false;
        m_active.reset();
    }
    bool isActive() const { return m_active && *m_active; }

private:
    std::shared_ptr<bool> m_active;
};

class EventUtil {
public:
    template <typename T>
    static void publishEvent(T event) {
        auto shared = std::make_shared<const T>(std::move(event));
        lastEvents()[std::type_index(typeid(T))] = shared;
        auto& list = listeners<T>();
        std::erase_if(list, [](const auto& l) { return !*l->active; });
        for (const auto& listener : list) {
            post([listener, shared] {
                if (*listener->active) listener->callback(*shared);
            });
        }
    }

    template <typename T>
    [[nodiscard]] static EventSubscription listenEvent(std::function<void(const T&)> callback) {
        auto listener = std::make_shared<Listener<T>>(Listener<T>{std::move(callback), std::make_shared<bool>(true)});
        if (lastEvents().count(std::type_index(typeid(T)))) {
            post([listener] {
                if (!*listener->active) return;
                auto it = lastEvents().find(std::type_index(typeid(T)));
                if (it != lastEvents().end()) listener->callback(*std::static_pointer_cast<const T>(it->second));
            });
        }
        listeners<T>().push_back(listener);
        return EventSubscription(listener->active);
    }

    // For tests: forget the last events (listeners stay).
    static void clearLastEventsForTesting() { lastEvents().clear(); }

private:
    template <typename T>
    struct Listener {
        std::function<void(const T&)> callback;
        std::shared_ptr<bool> active;
    };

    template <typename T>
    static std::vector<std::shared_ptr<Listener<T>>>& listeners() {
        static std::vector<std::shared_ptr<Listener<T>>> list;
        return list;
    }

    static std::map<std::type_index, std::shared_ptr<const void>>& lastEvents() {
        static std::map<std::type_index, std::shared_ptr<const void>> map;
        return map;
    }

    // Posted events to one receiver run in posting order.
    template <typename F>
    static void post(F fn) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    }
};
