#pragma once
// What the device popup and the switch dialog show of one recorder: the
// battery, storage, serial number and software version rows with their two
// usage bars. The colour and fill rules are pure functions; the widgets are
// UI thread only and never block. Device texts are shown as plain text.

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "app/models/usb/device_info.h"

class QLabel;

// Green above 19 %, orange from 10 % to 19 %, red at 9 % and below.
QColor batteryBarColor(int64_t percent);
// The part of the bar that is filled, 0..1.
double batteryFill(int64_t percent);
// Blue up to 80 % used, orange above 80 % and below 100 %, red from 100 %.
QColor storageBarColor(int64_t usedMb, int64_t totalMb);
// used / total, 0..1; 0 when the total is 0.
double storageFill(int64_t usedMb, int64_t totalMb);
// "<used> / <total>", each as CommonUtils::deviceStorageFormat gives it.
QString storageText(int64_t usedMb, int64_t totalMb);

// A rounded box in one colour, with an optional 0.5-pixel border. It takes
// no taps of its own, so they reach what lies behind.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    RoundedPanel(QColor fill, std::optional<QColor> border, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    std::optional<QColor> m_border;
    qreal m_radius;
};

// One line of plain text cut with an ellipsis when it is too wide.
class ElidedLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    ElidedLabel(int pixelSize, QFont::Weight weight, QColor color, Qt::Alignment alignment, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment;
};

// A 4-pixel bar on the #E7E7E7 track, filled from the left.
class UsageBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double fill READ fill)
    Q_PROPERTY(QColor color READ color)
public:
    UsageBar(int width, QWidget* parent = nullptr);
    void set(double fill, const QColor& color);
    double fill() const { return m_fill; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fill = 0;
    QColor m_color;
};

// The four rows: "电量：", "存储：", "SN号：" and "软件版本：", `spacing` apart,
// the bars `barWidth` wide. Texts are the same in both UI languages.
class DeviceDetailRows : public QWidget {
    Q_OBJECT
public:
    DeviceDetailRows(int barWidth, int spacing, QWidget* parent = nullptr);
    void setDevice(const usb::DeviceInfo& device);

private:
    QLabel* m_battery;
    QLabel* m_storage;
    QLabel* m_sn;
    QLabel* m_version;
    UsageBar* m_batteryBar;
    UsageBar* m_storageBar;
};
