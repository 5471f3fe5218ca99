#pragma once
// The white, rounded, shadowed panel under the dropdown list and the
// font-size picker. Taps on it outside its rows are swallowed, so they do not
// reach the tap-outside catcher behind it. UI thread only.

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "app/config/style/controls_style.h"

class PopupPanel : public QWidget {
public:
    // `bordered`: a 0.5 px #DCDCDC outline around the white.
    PopupPanel(const char* name, qreal blurRadius, QColor shadowColor, qreal cornerRadius, bool bordered = true)
        : m_cornerRadius(cornerRadius), m_bordered(bordered) {
        setObjectName(name);
        auto shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(blurRadius);
        shadow->setOffset(0, 2);
        shadow->setColor(shadowColor);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_bordered)
            p.setPen(QPen(controls_style::kPopupOutline, 0.5));
        else
            p.setPen(Qt::NoPen);
        p.setBrush(controls_style::kPopupSurface);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), m_cornerRadius, m_cornerRadius);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    qreal m_cornerRadius;
    bool m_bordered;
};
