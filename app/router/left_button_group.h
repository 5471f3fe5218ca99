#pragma once
// The navigation bar on the left of every framed page: the application
// icon, the home, file and settings items and, at the bottom, the device
// item. The item of the current route shows as selected; in its dimmed form
// a dim layer over the whole bar takes all pointer input and the items take
// neither focus nor keys. Taps: home
// replaces the route with "/home"; file registers a FileLogic for "/file",
// awaits its initProjects and then opens "/file" (a second tap while it is
// shown reuses that controller); settings replaces the route with
// "/settings" and then reports "FD2508001001"; device opens the device popup
// when a recorder is connected. UI thread only; never blocks.

#include <QString>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/pages/home/device/device_view.h"
#include "app/router/app_pages.h"

class AssetImage;

// The picture of item `name` ("home", "file", "settings", "device"):
// "<name>_y.svg" selected, "<name>_hover_y.svg" selected and hovered,
// "<name>.svg" and "<name>_hover.svg" otherwise.
QString navIconPicture(const QString& name, bool selected, bool hovered);

// `left` when a 260-wide popup beside the item would pass the window's
// right edge, else `rightBottom`.
DevicePopupPosition devicePopupPositionFor(int itemX, int itemWidth, int windowWidth);

// One item: a 32 × 54 picture of which the top 32 × 32 shows, with 22
// pixels of space below; hover, taps and the tooltip (to the right) react to
// that square only.
class NavIcon : public QWidget {
    Q_OBJECT
public:
    NavIcon(const QString& name, bool selected, const QString& tooltip, std::function<void()> onTap,
            QWidget* parent = nullptr);

    QString picture() const { return navIconPicture(m_name, m_selected, m_hovered); }
    bool isSelected() const { return m_selected; }
    // The 32 × 32 square that reacts.
    QWidget* square() const { return m_square; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_name;
    bool m_selected;
    bool m_hovered = false;
    QWidget* m_square;
};

class LeftButtonGroup : public QWidget {
    Q_OBJECT
public:
    LeftButtonGroup(const QString& route, bool dimmed, QWidget* parent = nullptr);

    NavIcon* item(const QString& name) const;
    bool isDimmed() const { return m_dim != nullptr; }

    // The file item's flow, awaited by its tap.
    static QCoro::Task<void> openFileLibrary();
    void openDevicePopup();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_dim = nullptr;
    NavIcon* m_device = nullptr;
};
