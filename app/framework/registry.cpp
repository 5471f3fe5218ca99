#include "app/framework/registry.h"

#include <QTimer>

#include <algorithm>

#include "app/framework/checks.h"

namespace fw {

Registry& Registry::instance() {
    fw::assertUiThread("Registry::instance");
    static Registry registry;
    return registry;
}

void Registry::started(Controller* controller) {
    controller->onInit();
    // "After the next frame": the next turn of the UI loop, when the page that
    // registered it has been laid out and painted.
    QPointer<Controller> guard(controller);
    QTimer::singleShot(0, controller, [guard] {
        if (guard && !guard->isClosed()) guard->onReady();
    });
}

void Registry::close(Entry& entry) {
    if (entry.controller && !entry.controller->m_closed) {
        entry.controller->m_closed = true;
        entry.controller->onClose();
    }
}

bool Registry::removeKey(std::type_index key) {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    close(entry);
    return true;  // the holder's deleter runs here: deleteLater for controllers
}

void Registry::releaseScope(int scope) {
    std::vector<std::pair<long, std::type_index>> doomed;
    for (const auto& [key, entry] : m_entries) {
        if (entry.scope == scope && scope != kPermanent) doomed.emplace_back(entry.order, key);
    }
    std::sort(doomed.begin(), doomed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [order, key] : doomed) removeKey(key);
}

void Registry::moveScope(int from, int to) {
    for (auto& [key, entry] : m_entries)
        if (entry.scope == from) entry.scope = to;
}

void Registry::clear() {
    while (!m_entries.empty()) removeKey(m_entries.begin()->first);
    m_activeScope = kPermanent;
}

}  // namespace fw
