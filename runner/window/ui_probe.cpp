#include "runner/window/ui_probe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include <nlohmann/json.hpp>

namespace ui_probe {
namespace {

using Json = nlohmann::ordered_json;

QString textOf(const QWidget* w) {
    if (auto label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (auto line = qobject_cast<const QLineEdit*>(w)) return line->text();
    if (auto edit = qobject_cast<const QPlainTextEdit*>(w)) return edit->toPlainText();
    if (auto edit = qobject_cast<const QTextEdit*>(w)) return edit->toPlainText();
    // Widgets that paint their own text (the toasts) carry it as a property.
    return w->property("text").toString();
}

// Widgets hidden behind a hidden ancestor or clipped away entirely are left out.
bool shown(const QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty(); }

Json rectJson(const QWidget* w, QRect local, qreal ratio) {
    const QPoint origin = w->mapToGlobal(local.topLeft());
    return {{"x", int(origin.x() * ratio)},
            {"y", int(origin.y() * ratio)},
            {"w", int(local.width() * ratio)},
            {"h", int(local.height() * ratio)}};
}

// A widget of the component that paints parts of its own answers
// `QVariantList inspectionItems() const` with one map per part: "x", "y",
// "w", "h" in widget coordinates and further plain values (text, flags),
// passed on as they are. Found through the meta-object, so the host needs
// none of the component's types.
constexpr const char* kItemsMethod = "inspectionItems";

Json plainValue(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
            return value.toLongLong();
        case QMetaType::Double:
            return value.toDouble();
        default:
            return value.toString().toStdString();
    }
}

Json answeredItems(const QWidget* w, qreal ratio) {
    Json items = Json::array();
    QVariantList parts;
    if (!QMetaObject::invokeMethod(const_cast<QWidget*>(w), kItemsMethod, Qt::DirectConnection,
                                   Q_RETURN_ARG(QVariantList, parts)))
        return items;
    for (const QVariant& part : parts) {
        const QVariantMap map = part.toMap();
        Json item = rectJson(
            w, QRect(map.value("x").toInt(), map.value("y").toInt(), map.value("w").toInt(), map.value("h").toInt()),
            ratio);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!item.contains(it.key().toStdString())) item[it.key().toStdString()] = plainValue(it.value());
        items.push_back(item);
    }
    return items;
}

// The parts a widget paints itself that have no widget of their own: a tab
// bar's tabs, an item view's visible rows (first column), and what a widget
// answering inspectionItems() reports.
Json itemsOf(const QWidget* w, qreal ratio) {
    Json items = Json::array();
    if (w->metaObject()->indexOfMethod(QByteArray(kItemsMethod) + "()") >= 0) {
        items = answeredItems(w, ratio);
    } else if (auto tabs = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            Json item = rectJson(w, tabs->tabRect(i), ratio);
            item["text"] = tabs->tabText(i).toStdString();
            items.push_back(item);
        }
    } else if (auto view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            const QRect rect = view->visualRect(index);
            if (!rect.intersects(view->viewport()->rect())) continue;
            Json item = rectJson(view->viewport(), rect, ratio);
            item["row"] = row;
            item["text"] = model->data(index, Qt::DisplayRole).toString().toStdString();
            items.push_back(item);
        }
    }
    return items;
}

}  // namespace

QByteArray describeWidgets() {
    Json widgets = Json::array();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        const qreal ratio = top->windowHandle() ? top->windowHandle()->devicePixelRatio() : 1.0;
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (const QWidget* w : all) {
            if (w->objectName().isEmpty() || !shown(w)) continue;
            Json widget = {{"name", w->objectName().toStdString()}, {"class", w->metaObject()->className()}};
            widget.update(rectJson(w, w->rect(), ratio));
            widget["text"] = textOf(w).toStdString();
            if (Json items = itemsOf(w, ratio); !items.empty()) widget["items"] = items;
            widgets.push_back(widget);
        }
    }
    return QByteArray::fromStdString(Json{{"widgets", widgets}}.dump()) + '\n';
}

void startFromEnvironment(QObject* parent) {
    const QString path = qEnvironmentVariable("SONVALE_INSPECT_SOCKET");
    if (path.isEmpty()) return;
    auto server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by an earlier run would refuse the listen.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("ui probe: cannot listen at %s: %s", qPrintable(path), qPrintable(server->errorString()));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    socket->readLine();
                    socket->write(describeWidgets());
                }
            });
        }
    });
}

}  // namespace ui_probe
