#include "app/framework/wait_work.h"

#include <deque>
#include <utility>

namespace fw {

namespace {

std::deque<std::function<void()>>& queued() {
    static std::deque<std::function<void()>> pieces;
    return pieces;
}

}  // namespace

void addWaitWork(std::function<void()> piece) { queued().push_back(std::move(piece)); }

void fillWait(const std::function<bool()>& waiting) {
    while (!queued().empty() && waiting()) {
        // Taken off first: a piece may queue more.
        auto piece = std::move(queued().front());
        queued().pop_front();
        piece();
    }
}

void dropWaitWork() { queued().clear(); }

}  // namespace fw
