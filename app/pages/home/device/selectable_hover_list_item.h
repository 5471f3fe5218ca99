#pragma once
// One row of the switch dialog's recorder list: 208 × 28, corners of radius
// 3, the click cursor, its background animated over 200 ms. Selected:
// #E8F4FF behind #0571E7 text; otherwise #F5F6F9 while hovered, else white,
// behind #00040A text at 90 %. The text (14 px, plain) is cut with an
// ellipsis. A tap runs the handler. UI thread only; never blocks.

#include <QColor>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "app/components/clickable.h"

class SelectableHoverListItem : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(bool selected READ isSelected)
public:
    static constexpr int kAnimationMs = 200;

    SelectableHoverListItem(const QString& text, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_pointer.isOver(); }
    // The colours the row settles on.
    static QColor backgroundFor(bool selected, bool hovered);
    static QColor textColorFor(bool selected);
    QColor targetBackground() const { return backgroundFor(m_selected, isHovered()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animateTo(const QColor& color);

    QString m_text;
    bool m_selected;
    QColor m_background;
    QVariantAnimation m_animation;
    Clickable m_pointer;
};
