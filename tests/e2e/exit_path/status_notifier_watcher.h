#pragma once
// A desktop tray for whole-program runs: the StatusNotifierWatcher service
// that desktop panels provide on the session bus. With it present, Qt shows
// a QSystemTrayIcon as a StatusNotifierItem on that bus and exports the
// icon's menu, so a test can read the tray and click its items over D-Bus as
// a panel would. Test thread only; answers while the test's loop runs.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    static constexpr const char* kService = "org.kde.StatusNotifierWatcher";

    explicit StatusNotifierWatcher(QDBusConnection connection) : m_connection(connection) {}

    bool publish() {
        return m_connection.registerObject("/StatusNotifierWatcher", this,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                               QDBusConnection::ExportAllSignals) &&
               m_connection.registerService(kService);
    }

    bool isHostRegistered() const { return true; }
    QStringList items() const { return m_items; }
    int protocolVersion() const { return 0; }

public slots:
    // The argument is the item's bus name; its object is /StatusNotifierItem.
    void RegisterStatusNotifierItem(const QString& service) {
        m_items << service;
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection m_connection;
    QStringList m_items;
};
