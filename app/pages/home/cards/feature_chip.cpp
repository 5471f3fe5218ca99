/*
 * Sizes and paints the cards' chips. Each chip fixes its size once, from its text widths, when it
 * is built; its paint event then goes through paintChipPicture, which draws the chip on the first
 * paint and copies the stored picture after that. Measuring and painting share one 12 px font, so
 * the text fits the width reserved for it.
 */
#include "app/pages/home/cards/feature_chip.h"

#include <QFontMetrics>
#include <QPainter>

#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/config/style/home_style.h"

namespace {

constexpr int kPadding = 8;
constexpr int kPairPadding = 5;
constexpr int kIconSize = 12;
constexpr int kIconGap = 4;
constexpr int kGapAfter = 8;  // part of the chip, so a row of chips needs no spacing

int textWidth(const QString& text) { return QFontMetrics(ComponentStyle::appFont(12)).horizontalAdvance(text); }

void paintBackground(QPainter& p, const QRect& rect) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(home_style::kChipBackground);
    p.drawRoundedRect(QRectF(rect), 3, 3);
    p.setPen(home_style::kChipText);
    p.setFont(ComponentStyle::appFont(12));
}

}  // namespace

FeatureChip::FeatureChip(const QString& label, QWidget* parent) : QWidget(parent), m_label(label) {
    setObjectName("featureChip");
    setFixedSize(sizeHint());
}

// The width includes the trailing gap: a label 40 px wide gives 40 + 16 + 8 = 64, of which the
// background covers 56.
QSize FeatureChip::sizeHint() const { return {textWidth(m_label) + 2 * kPadding + kGapAfter, kHeight}; }

void paintChipPicture(QWidget* widget, QPixmap& cache, const std::function<void(QPainter&)>& draw) {
    const qreal ratio = widget->devicePixelRatioF();
    // The cache is measured in device pixels, so a 64 × 24 chip at ratio 2 needs 128 × 48, and
    // moving to a screen with another ratio redraws it. Only the size is compared: a text that
    // changed at the same size would keep its old picture.
    if (cache.isNull() || cache.size() != widget->size() * ratio) {
        cache = QPixmap(widget->size() * ratio);
        // Must be set before the painter opens, so that `draw` can work in the widget's logical
        // coordinates.
        cache.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined; clearing it keeps the corners and the trailing
        // gap see-through.
        cache.fill(Qt::transparent);
        QPainter p(&cache);
        draw(p);
    }
    QPainter p(widget);
    p.drawPixmap(0, 0, cache);
}

void FeatureChip::paintEvent(QPaintEvent*) {
    paintChipPicture(this, m_picture, [this](QPainter& p) {
        const QRect chip = rect().adjusted(0, 0, -kGapAfter, 0);
        paintBackground(p, chip);
        p.drawText(chip, Qt::AlignCenter | Qt::TextSingleLine, m_label);
    });
}

LanguagePairChip::LanguagePairChip(const QString& source, const QString& target, QWidget* parent)
    : QWidget(parent), m_source(source), m_target(target) {
    setObjectName("languagePairChip");
    setFixedSize(sizeHint());
}

QSize LanguagePairChip::sizeHint() const {
    // With texts 30 and 40 px wide this is 10 + 30 + 8 + 12 + 40 + 8 = 108. The paint below then
    // puts the source at 5, the icon at 39 and the target at 55, ending at 95, 5 px before the
    // background's edge at 100.
    return {2 * kPairPadding + textWidth(m_source) + 2 * kIconGap + kIconSize + textWidth(m_target) + kGapAfter,
            FeatureChip::kHeight};
}

void LanguagePairChip::paintEvent(QPaintEvent*) {
    paintChipPicture(this, m_picture, [this](QPainter& p) {
        paintBackground(p, rect().adjusted(0, 0, -kGapAfter, 0));
        int x = kPairPadding;
        p.drawText(QRect(x, 0, textWidth(m_source), height()), Qt::AlignVCenter | Qt::TextSingleLine, m_source);
        x += textWidth(m_source) + kIconGap;
        Assets::paint(p, kIcon, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize));
        x += kIconSize + kIconGap;
        p.drawText(QRect(x, 0, textWidth(m_target), height()), Qt::AlignVCenter | Qt::TextSingleLine, m_target);
    });
}

#include "moc_feature_chip.cpp"
