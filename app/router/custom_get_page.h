#pragma once
// The page frame of every route. Bare routes show the page alone on the
// theme's scaffold colour. Every other route lays out the navigation bar
// (72 wide, full height) and, beside it, the page on a panel with corners of
// radius 12 and an 8-pixel margin to the right and below, on the theme's
// primary colour; on a dimmed route a #000A16 layer at 60 % covers that
// background and the bar, and the bar takes no input. WindowsBar, a
// zero-high transparent strip, lies across the top. UI thread only; never
// blocks.

#include <QString>
#include <QWidget>

#include "app/config/style/shell_style.h"

class LeftButtonGroup;

// The strip across the top of every page: zero pixels high, shows nothing.
class WindowsBar : public QWidget {
    Q_OBJECT
public:
    explicit WindowsBar(QWidget* parent = nullptr);
};

// A #000A16 layer at 60 % that takes every pointer event over what it covers.
class DimLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr QColor kColor = shell_style::kDimLayer;
    explicit DimLayer(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

class PageFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 72;
    static constexpr int kPanelMargin = 8;
    static constexpr int kPanelRadius = 12;

    // Takes `page` (null: the empty frame).
    PageFrame(const QString& route, QWidget* page, QWidget* parent = nullptr);

    QString route() const { return m_route; }
    QWidget* page() const { return m_page; }
    // Null on bare routes.
    LeftButtonGroup* navigationBar() const { return m_bar; }
    QWidget* panel() const { return m_panel; }
    bool isBare() const { return m_bare; }
    bool isDimmed() const { return m_dimmed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_route;
    bool m_bare;
    bool m_dimmed;
    QWidget* m_page = nullptr;
    LeftButtonGroup* m_bar = nullptr;
    QWidget* m_panel = nullptr;
};
