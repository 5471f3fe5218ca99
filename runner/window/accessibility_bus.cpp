#include "runner/window/accessibility_bus.h"

#include <QAccessible>
#include <QDBusMessage>

namespace accessibility_bus {

namespace {
constexpr char kLauncher[] = "org.a11y.Bus";
constexpr char kAddressVariable[] = "AT_SPI_BUS_ADDRESS";
}  // namespace

bool bridgeWillNotBlock(const QDBusConnection& bus, std::chrono::milliseconds within) {
    if (qEnvironmentVariableIsSet(kAddressVariable) || qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        return true;
    if (!bus.isConnected()) return true;
    // Asked of the bus daemon itself, which answers at once. Plain messages:
    // the connection, unlike its interface objects, may be used from any thread.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "NameHasOwner");
    hasOwner << QString::fromLatin1(kLauncher);
    const QDBusMessage owned = bus.call(hasOwner, QDBus::Block, int(within.count()));
    if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().isEmpty() ||
        !owned.arguments().first().toBool())
        return true;
    // The bridge's own first question.
    QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(kLauncher), "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Get");
    ask << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage answer = bus.call(ask, QDBus::Block, int(within.count()));
    // A refusal comes as fast as an answer; only silence blocks.
    return answer.type() != QDBusMessage::ErrorMessage ||
           answer.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply");
}

void makeBridgeWithoutLauncher() {
    // Qt's bridge connects to an address given in the variable and asks the
    // launcher nothing; a path that is no socket fails that connection at
    // once. The first question to accessibility makes the bridge.
    qputenv(kAddressVariable, "unix:path=/dev/null");
    QAccessible::isActive();
    qunsetenv(kAddressVariable);
}

}  // namespace accessibility_bus
