#include "app/components/component_style.h"

#include <QFontDatabase>
#include <QLabel>

namespace ComponentStyle {

QFont appFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    // Asked for first; the CJK fonts carry the Chinese texts when it is absent.
    font.setFamilies({"misans", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    font.setPixelSize(pixelSize);
    // The fallback CJK font has a single weight and Qt only synthesises bold
    // from 700 on, so semi-bold titles would come out regular without it.
    static const bool haveAppFamily = QFontDatabase::hasFamily("misans");
    if (!haveAppFamily && weight >= QFont::DemiBold && weight < QFont::Bold) weight = QFont::Bold;
    font.setWeight(weight);
    return font;
}

QString css(const QColor& color) { return color.name(QColor::HexArgb); }

QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent, QFont::Weight weight) {
    auto label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(appFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace ComponentStyle
