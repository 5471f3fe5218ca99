#pragma once
// A watcher of one stored project. It delivers the project's stored value
// once at the start and again after every committed write that changed the
// project, on the GUI thread's event loop (queued, one delivery at a time,
// never inside the write that caused it); never after a rollback, and never
// a missing project. A watcher of every project instead hears, after each
// such write, the ids it changed (also deleted ones), and reads what it
// needs itself. cancel() (or destroying the subscription) stops every later
// delivery, also one already queued. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/models/quarn/records.h"

namespace quarn {

struct ProjectWatchState {
    std::int64_t projectId = 0;
    std::function<void(const ProjectInfo&)> onValue;
    // Set for a watcher of every project: the changed ids, ascending.
    std::function<void(const std::vector<std::int64_t>&)> onChanged;
    bool active = true;
};

class ProjectSubscription {
public:
    ProjectSubscription() = default;
    explicit ProjectSubscription(std::shared_ptr<ProjectWatchState> state) : m_state(std::move(state)) {}
    ProjectSubscription(ProjectSubscription&&) noexcept = default;
    ProjectSubscription& operator=(ProjectSubscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ProjectSubscription(const ProjectSubscription&) = delete;
    ProjectSubscription& operator=(const ProjectSubscription&) = delete;
    ~ProjectSubscription() { cancel(); }

    void cancel() {
        if (m_state) m_state->active = false;
        m_state.reset();
    }
    bool isActive() const { return m_state && m_state->active; }

private:
    std::shared_ptr<ProjectWatchState> m_state;
};

}  // namespace quarn
