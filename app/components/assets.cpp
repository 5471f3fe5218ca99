#include "app/components/assets.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>
#include <unordered_map>

namespace Assets {

QString resourcePath(const QString& assetPath) {
    const QString direct = ":/" + assetPath;
    if (QFile::exists(direct)) return direct;
    const qsizetype dot = assetPath.lastIndexOf('.');
    if (dot > 0) {
        const QString svg = ":/" + assetPath.left(dot) + ".svg";
        if (QFile::exists(svg)) return svg;
    }
    return {};
}

bool exists(const QString& assetPath) { return !resourcePath(assetPath).isEmpty(); }

namespace {

// Assets never change while the program runs, so each is parsed once:
// reading and parsing the file was most of the cost of every paint that
// draws one (a card repaints for every pixel its chip marquee moves).
QSvgRenderer* rendererFor(const QString& path) {
    static std::unordered_map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    auto& slot = renderers[path];
    if (!slot) {
        slot = std::make_unique<QSvgRenderer>(path);
        slot->setAspectRatioMode(Qt::IgnoreAspectRatio);
    }
    return slot.get();
}

}  // namespace

void paint(QPainter& painter, const QString& assetPath, const QRectF& target) {
    const QString path = resourcePath(assetPath);
    if (path.isEmpty()) return;
    if (path.endsWith(".svg")) {
        rendererFor(path)->render(&painter, target);
    } else {
        painter.drawPixmap(target, QPixmap(path), QRectF());
    }
}

QPixmap pixmap(const QString& assetPath, QSize size, qreal devicePixelRatio) {
    if (!exists(assetPath) || size.isEmpty()) return {};
    QPixmap result(size * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, assetPath, QRectF(QPointF(0, 0), QSizeF(size)));
    return result;
}

}  // namespace Assets
