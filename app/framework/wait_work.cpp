/*
 * Holds one queue of pieces, filled by addWaitWork and run by fillWait between checks of the
 * caller's wait condition.
 */
#include "app/framework/wait_work.h"

#include <deque>
#include <utility>

namespace fw {

namespace {

struct Piece {
    std::function<void()> work;
    std::function<bool()> ready;
};

std::deque<Piece>& queued() {
    static std::deque<Piece> pieces;
    return pieces;
}

}  // namespace

void addWaitWork(std::function<void()> piece, std::function<bool()> ready) {
    queued().push_back(Piece{std::move(piece), std::move(ready)});
}

void fillWait(const std::function<bool()>& waiting, const std::function<void()>& idle) {
    while (!queued().empty() && waiting()) {
        // The piece stays at the front while idling, and `waiting` is asked again before each
        // retry, so a piece that never gets ready does not prolong the wait.
        if (queued().front().ready && !queued().front().ready()) {
            idle();
            continue;
        }
        // Taken off first: a piece may queue more.
        auto work = std::move(queued().front().work);
        queued().pop_front();
        work();
    }
}

void dropWaitWork() { queued().clear(); }

}  // namespace fw
