#pragma once
// An observable value: listeners hear every change, in the order they
// subscribed, synchronously inside set(). A listener may unsubscribe itself
// (or others) while being called. UI thread only; never blocks; a listener's
// exception propagates to the caller of set().
//
//     fw::Observable<bool> expired{false};
//     fw::bind(expired, label, [label](bool v) { label->setVisible(v); });

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace fw {

template <typename T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T value) : m_state(std::make_shared<State>()) { m_state->value = std::move(value); }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return m_state->value; }
    const T& operator()() const { return value(); }

    // Stores `value`; notifies only when it differs from the current one.
    void set(T value) {
        if (m_state->value == value) return;
        m_state->value = std::move(value);
        notify();
    }
    // Notifies with the current value (after changing it in place).
    void refresh() { notify(); }
    // Stores `value` without telling anyone: for a change inside the value
    // that its listeners need not redraw for (they hear of it elsewhere).
    void setQuietly(T value) { m_state->value = std::move(value); }

    // Returns an id for unlisten(). The listener is not called now.
    int listen(Listener listener) {
        const int id = m_state->nextId++;
        m_state->listeners.emplace(id, std::move(listener));
        return id;
    }
    void unlisten(int id) { m_state->listeners.erase(id); }
    size_t listenerCount() const { return m_state->listeners.size(); }

    // Calls `apply` with the value now and after every change while `context`
    // lives; the subscription ends with `context`. Safe when the observable
    // dies first.
    void bindTo(QObject* context, std::function<void(const T&)> apply) {
        apply(m_state->value);
        std::weak_ptr<State> weak = m_state;
        const int id = listen(std::move(apply));
        QObject::connect(context, &QObject::destroyed, [weak, id] {
            if (auto state = weak.lock()) state->listeners.erase(id);
        });
    }

private:
    struct State {
        T value{};
        int nextId = 1;
        std::map<int, Listener> listeners;
    };

    void notify() {
        auto keep = m_state;  // a listener may destroy this observable's owner
        for (int id = 0;;) {
            auto it = keep->listeners.upper_bound(id);
            if (it == keep->listeners.end()) break;
            id = it->first;
            auto listener = it->second;
            listener(keep->value);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The binding helper of views: `apply` runs now and whenever `value` changes,
// until `widget` is destroyed.
template <typename T, typename F>
void bind(Observable<T>& value, QObject* widget, F apply) {
    value.bindTo(widget, std::function<void(const T&)>(std::move(apply)));
}

}  // namespace fw
