#pragma once
// Two pieces every overlay entry needs: a transparent (or tinted) area over
// the whole window that swallows taps, optionally acting on them, and the
// 16 × 16 close icon in a 24 × 24 tap area. UI thread only; never blocks.

#include <QColor>
#include <QWidget>

#include <functional>

#include "app/components/clickable.h"

class TapCatcher : public QWidget {
    Q_OBJECT
public:
    // `onTap` runs on a tap that no child took; without it taps just stop here.
    explicit TapCatcher(std::function<void()> onTap, QColor tint = Qt::transparent, QWidget* parent = nullptr);
    // What a tap outside does (Escape on the popup); false without an action.
    bool dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    QColor m_tint;
};

class HoverCloseButton : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/common/icon_close.png";
    explicit HoverCloseButton(std::function<void()> onClick, QWidget* parent = nullptr);
    // What a click does (the dialogs' Escape key).
    void click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onClick;
    Clickable m_keys;  // a tab stop: Space or Enter does what a click does
};
