/*
 * Turns a recorder's raw numbers into colours, fill fractions and texts, and draws them with a few
 * small self-painted widgets. DeviceDetailRows::setDevice is where these meet: it passes one
 * device record through the pure functions and hands the results to the labels and bars. The
 * widgets hold only what they were last given and do not watch the device, so the owner has to
 * call setDevice again after a change.
 */
#include "app/pages/home/device/device_details.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/components/component_style.h"
#include "app/config/style/home_style.h"
#include "app/utils/date_util.h"

namespace {

constexpr int kBarHeight = 4;
constexpr int kTextToBar = 6;
constexpr int kDetailsTextPx = 14;

}  // namespace

QColor batteryBarColor(int64_t percent) {
    if (percent > 19) return home_style::kDeviceGreen;
    if (percent >= 10) return home_style::kDeviceOrange;
    return home_style::kDeviceRed;
}

// The clamp keeps odd readings drawable: 57 gives 0.57, 120 gives 1.0 and -5 gives 0.0.
double batteryFill(int64_t percent) { return std::clamp(double(percent) / 100.0, 0.0, 1.0); }

// With a total of 1000, 800 used compares 80000 with 80000 and is blue, 801 is orange and 1000 is
// red. A total of zero or less is blue too, which goes with the empty bar storageFill gives for
// it.
QColor storageBarColor(int64_t usedMb, int64_t totalMb) {
    // Whole numbers, so exactly 80 % stays blue.
    if (totalMb <= 0 || usedMb * 100 <= totalMb * 80) return home_style::kDeviceBlue;
    if (usedMb < totalMb) return home_style::kDeviceOrange;
    return home_style::kDeviceRed;
}

double storageFill(int64_t usedMb, int64_t totalMb) {
    // Must come before the division. A used value above the total is cut to a full bar below.
    if (totalMb <= 0) return 0.0;
    return std::clamp(double(usedMb) / double(totalMb), 0.0, 1.0);
}

QString storageText(int64_t usedMb, int64_t totalMb) {
    return CommonUtils::deviceStorageFormat(usedMb) + " / " + CommonUtils::deviceStorageFormat(totalMb);
}

RoundedPanel::RoundedPanel(QColor fill, std::optional<QColor> border, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_border(std::move(border)), m_radius(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(m_fill);
    if (m_border) {
        p.setPen(QPen(*m_border, 0.5));
        // Half of the 0.5-pixel pen lies outside the path, so a 0.25 inset keeps the whole border
        // within the widget and unclipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), m_radius, m_radius);
    } else {
        // A painter starts with a thin black pen, which would outline the borderless panel.
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
}

ElidedLabel::ElidedLabel(int pixelSize, QFont::Weight weight, QColor color, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_color(std::move(color)), m_alignment(alignment) {
    setFont(ComponentStyle::appFont(pixelSize, weight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    // A periodic refresh mostly brings the same text; returning here spares a new layout and a
    // repaint.
    if (m_text == text) return;
    m_text = text;
    // sizeHint depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

// Zero width lets a layout squeeze the label below its full text, which is what brings the
// ellipsis into play. sizeHint still asks for the full width.
QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    // Cut anew at each paint for the current width. m_text stays whole, so text() returns the full
    // string and widening the label brings the rest back.
    const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), int(m_alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

UsageBar::UsageBar(int width, QWidget* parent) : QWidget(parent) { setFixedSize(width, kBarHeight); }

// The fraction is stored as given, without a clamp: callers keep it within 0..1, as batteryFill
// and storageFill do.
void UsageBar::set(double fill, const QColor& color) {
    m_fill = fill;
    m_color = color;
    update();
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Half the height, 2 for a bar 4 high, makes the ends fully round.
    const qreal radius = height() / 2.0;
    p.setBrush(home_style::kDeviceTrack);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    // Only the track shows at zero. Otherwise the filled part is a share of the width: 236 wide at
    // 0.5 gives 118.
    if (m_fill <= 0) return;
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(0, 0, width() * m_fill, height()), radius, radius);
}

DeviceDetailRows::DeviceDetailRows(int barWidth, int spacing, QWidget* parent) : QWidget(parent) {
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Labels start empty, and the rows stay without values until the first setDevice.
    auto text = [this](const char* name) {
        QLabel* label = ComponentStyle::plainLabel({}, kDetailsTextPx, home_style::kDeviceInk, this);
        label->setObjectName(name);
        return label;
    };
    auto bar = [this, barWidth](const char* name) {
        auto b = new UsageBar(barWidth, this);
        b->setObjectName(name);
        return b;
    };
    m_battery = text("batteryText");
    m_batteryBar = bar("batteryBar");
    m_storage = text("storageText");
    m_storageBar = bar("storageBar");
    m_sn = text("snText");
    m_version = text("versionText");

    layout->addWidget(m_battery);
    layout->addSpacing(kTextToBar);
    layout->addWidget(m_batteryBar);
    layout->addSpacing(spacing);
    layout->addWidget(m_storage);
    layout->addSpacing(kTextToBar);
    layout->addWidget(m_storageBar);
    layout->addSpacing(spacing);
    layout->addWidget(m_sn);
    layout->addSpacing(spacing);
    layout->addWidget(m_version);
}

void DeviceDetailRows::setDevice(const usb::DeviceInfo& d) {
    // "%1" is the placeholder and the last "%" is literal, so 57 reads "电量：57%". The text shows
    // the number unclamped, while the bar beside it is clamped.
    m_battery->setText(QString("电量：%1%").arg(d.useBattery));
    m_batteryBar->set(batteryFill(d.useBattery), batteryBarColor(d.useBattery));
    m_storage->setText("存储：" + storageText(d.storageUsed, d.storageTotal));
    m_storageBar->set(storageFill(d.storageUsed, d.storageTotal), storageBarColor(d.storageUsed, d.storageTotal));
    m_sn->setText("SN号：" + QString::fromStdString(d.sn));
    m_version->setText("软件版本：" + QString::fromStdString(d.version));
}

#include "moc_device_details.cpp"
