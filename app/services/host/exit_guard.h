#pragma once
// The exit guard: work that must be saved or confirmed before the application
// ends (a live recording, a transfer to the recorder) puts a check here for as
// long as it runs. Each owner holds at most one check and clears only its own,
// so two running jobs never wipe each other's. UI thread only; never blocks
// (checks are awaited). A check that fails or answers false keeps the
// application running.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

class ExitGuard {
public:
    // Any address that identifies the owner, usually its `this`.
    using Owner = const void*;
    // Answers true when the exit may go on (after saving, or the user agreed).
    using Check = std::function<QCoro::Task<bool>()>;

    // What asks for the exit. The user chose it (the tray's exit, the
    // system's shutdown), or closed the window where no tray keeps the
    // program: that is no choice to end a recording, so there an owner may
    // ask the user first.
    enum class Request { chosen, windowClosed };

    // Sets (or replaces) the check of `owner`; `onWindowClosed` is asked
    // instead of `check` for Request::windowClosed (none: `check` is).
    void set(Owner owner, Check check, Check onWindowClosed = {});
    // Removes the check of `owner`, if any; the others stay.
    void clear(Owner owner);
    bool has(Owner owner) const;
    bool empty() const { return m_entries.empty(); }

    // Asks the checks one after another, in the order they were set, and
    // answers true only when every one answered true. The first that answers
    // false or fails ends the round: the checks after it are not asked. A
    // check cleared while an earlier one runs is skipped; one set meanwhile is
    // asked in its turn.
    QCoro::Task<bool> allowExit(Request request = Request::chosen);

    // Where the text of a failed check goes.
    using FailureLog = std::function<void(const QString& error)>;
    void setFailureLog(FailureLog log) { m_failureLog = std::move(log); }

private:
    struct Entry {
        Owner owner;
        Check check;
        Check onWindowClosed;
        uint64_t order;
    };
    const Entry* nextAfter(uint64_t order) const;

    std::vector<Entry> m_entries;
    uint64_t m_nextOrder = 1;
    FailureLog m_failureLog;
};
