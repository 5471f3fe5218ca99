/*
 * Keeps the exit checks in a list sorted by a rising number and asks them in turn. The round
 * remembers the last number asked, not a position, because owners may set or clear entries while a
 * check is awaited.
 */
#include "app/services/host/exit_guard.h"

#include <algorithm>
#include <exception>

void ExitGuard::set(Owner owner, Check check, Check onWindowClosed) {
    // Replacing moves the owner to the end under a new number, so a check replaced during a round
    // is asked in that round; an empty check just clears.
    clear(owner);
    if (check) m_entries.push_back({owner, std::move(check), std::move(onWindowClosed), m_nextOrder++});
}

void ExitGuard::clear(Owner owner) {
    std::erase_if(m_entries, [owner](const Entry& e) { return e.owner == owner; });
}

bool ExitGuard::has(Owner owner) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [owner](const Entry& e) { return e.owner == owner; });
}

// The pointer holds only until the list next changes.
const ExitGuard::Entry* ExitGuard::nextAfter(uint64_t order) const {
    // Entries are kept in the order they were set.
    for (const Entry& e : m_entries)
        if (e.order > order) return &e;
    return nullptr;
}

QCoro::Task<bool> ExitGuard::allowExit(Request request) {
    uint64_t asked = 0;
    while (const Entry* entry = nextAfter(asked)) {
        asked = entry->order;
        // A copy: the owner may clear (and so destroy) its check while it runs.
        const Check check =
            request == Request::windowClosed && entry->onWindowClosed ? entry->onWindowClosed : entry->check;
        // Stays false when the check throws, so a failure refuses the exit.
        bool allowed = false;
        try {
            allowed = co_await check();
        } catch (const std::exception& e) {
            if (m_failureLog) m_failureLog(QString::fromUtf8(e.what()));
        } catch (...) {
            if (m_failureLog) m_failureLog(QStringLiteral("unknown error"));
        }
        if (!allowed) co_return false;
    }
    co_return true;
}
