/*
 * Keeps the stack of route entries and ties each one to a registry scope. The push and replace
 * calls go through navigate, which pops down to a kept depth, adds the new entry and activates it;
 * back only pops and activates. Activation moves the registry's active scope to the top entry
 * before routeChanged goes out, so a page built in a directly called slot registers its
 * controllers there.
 */
#include "app/framework/router.h"

#include <algorithm>

#include "app/framework/checks.h"

namespace fw {

Router::Router(Registry& registry, QObject* parent) : QObject(parent), m_registry(registry) {}

Router& Router::instance() {
    fw::assertUiThread("Router::instance");
    static Router router(Registry::instance());
    return router;
}

void Router::setRouteNames(std::vector<QString> names) { m_names = std::move(names); }

bool Router::isKnown(const QString& name) const {
    if (name.isEmpty()) return false;
    return m_names.empty() || std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

Router::Entry Router::makeEntry(const QString& name, const QVariant& argument) {
    // Ids count up from 1, so an entry's scope differs from kPermanent (0) and from the negative
    // reserved scopes.
    return Entry{m_nextId++, name, argument};
}

void Router::popTo(size_t depth) {
    // Newest first, so a page's controllers go before those beneath it.
    while (m_stack.size() > depth) {
        // Taken off the stack before the release, so an onClose run by releaseScope already sees
        // the stack without this entry.
        const Entry old = m_stack.back();
        m_stack.pop_back();
        m_registry.releaseScope(old.id);
    }
}

void Router::activate() {
    m_registry.setActiveScope(m_stack.empty() ? Registry::kPermanent : m_stack.back().id);
    emit routeChanged(currentName());
}

bool Router::navigate(size_t keep, const QString& name, const QVariant& argument) {
    // Checked before popTo, so a refused name releases no controllers.
    if (!isKnown(name)) return false;
    popTo(keep);
    m_stack.push_back(makeEntry(name, argument));
    activate();
    return true;
}

bool Router::push(const QString& name, const QVariant& argument) { return navigate(m_stack.size(), name, argument); }

bool Router::replace(const QString& name, const QVariant& argument) {
    // Keeps all but the top: at depth 3 it keeps 2 and ends at 3 again. The empty case avoids an
    // unsigned 0 - 1.
    return navigate(m_stack.empty() ? 0 : m_stack.size() - 1, name, argument);
}

bool Router::replaceAll(const QString& name, const QVariant& argument) { return navigate(0, name, argument); }

bool Router::back() {
    if (m_stack.size() < 2) return false;
    popTo(m_stack.size() - 1);
    activate();
    return true;
}

// Points into m_stack, so don't hold it across a navigation.
const Router::Entry* Router::current() const { return m_stack.empty() ? nullptr : &m_stack.back(); }

QString Router::currentName() const { return m_stack.empty() ? QString() : m_stack.back().name; }

QVariant Router::currentArgument() const { return m_stack.empty() ? QVariant() : m_stack.back().argument; }

}  // namespace fw

#include "moc_router.cpp"
