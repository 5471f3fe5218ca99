#pragma once
// The compiled-in icons and images, named by their asset paths
// ("assets/icons/common/icon_info.png"). Every asset is drawn as an SVG of
// our own; a path that names a bitmap finds the SVG of the same name, so
// callers keep the names the screens use. UI thread only; never blocks. An
// unknown path gives a null pixmap (nothing is drawn).

#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

namespace Assets {

// The resource path (":/assets/...") that holds `assetPath`, or empty.
QString resourcePath(const QString& assetPath);
bool exists(const QString& assetPath);
// The asset rendered at `size` logical pixels for the given pixel ratio.
QPixmap pixmap(const QString& assetPath, QSize size, qreal devicePixelRatio = 1.0);
// Paints the asset into `target`, scaled to cover it.
void paint(QPainter& painter, const QString& assetPath, const QRectF& target);

}  // namespace Assets
