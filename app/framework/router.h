#pragma once
// The router core: a table of named routes and a stack of route entries,
// with push, replace, replace-all with an argument, back, and the current
// name and argument. Changes have no transition. Each entry is a registry
// scope: controllers registered while its page is built belong to it and are
// released when the entry leaves the stack. The page frame listens to
// routeChanged and builds the page of the current entry.
// UI thread only; never blocks. Navigating to an unknown name is refused
// (false) and leaves the stack as it was.

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <vector>

#include "app/framework/registry.h"

namespace fw {

class Router : public QObject {
    Q_OBJECT
public:
    struct Entry {
        int id = 0;  // the registry scope of this entry
        QString name;
        QVariant argument;
    };

    explicit Router(Registry& registry, QObject* parent = nullptr);

    static Router& instance();

    // Names that navigation accepts; an empty table accepts every name.
    void setRouteNames(std::vector<QString> names);
    bool isKnown(const QString& name) const;

    bool push(const QString& name, const QVariant& argument = {});
    bool replace(const QString& name, const QVariant& argument = {});
    bool replaceAll(const QString& name, const QVariant& argument = {});
    // Pops the current entry; false (and nothing changes) at the root.
    bool back();

    QString currentName() const;
    QVariant currentArgument() const;
    const Entry* current() const;
    size_t depth() const { return m_stack.size(); }

signals:
    // After every change; the current entry is the new one and the registry's
    // active scope is already set to it.
    void routeChanged(const QString& name);

private:
    Entry makeEntry(const QString& name, const QVariant& argument);
    void activate();
    void popTo(size_t depth);
    bool navigate(size_t keep, const QString& name, const QVariant& argument);

    Registry& m_registry;
    std::vector<QString> m_names;
    std::vector<Entry> m_stack;
    int m_nextId = 1;
};

}  // namespace fw
