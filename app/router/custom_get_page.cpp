/*
 * Lays out and paints the frame around a route's page. A bare route gets the page alone under the
 * zero-height top bar; other routes get the navigation bar on the left and the page inside a
 * rounded panel. Colours are fetched from the theme at each paint, so a repaint is enough to show
 * a changed theme.
 */
#include "app/router/custom_get_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/config/theme_util.h"
#include "app/router/app_pages.h"
#include "app/router/left_button_group.h"

namespace {

ThemeData theme() { return ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark()); }

class Panel : public QWidget {
public:
    explicit Panel(QWidget* parent) : QWidget(parent) { setObjectName("pagePanel"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme().primary);
        p.drawRoundedRect(QRectF(rect()), PageFrame::kPanelRadius, PageFrame::kPanelRadius);
    }
};

}  // namespace

WindowsBar::WindowsBar(QWidget* parent) : QWidget(parent) {
    setObjectName("windowsBar");
    // Holds the top place in the frame's layout without taking up any room.
    setFixedHeight(0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

DimLayer::DimLayer(QWidget* parent) : QWidget(parent) {
    setObjectName("dimLayer");
    setAttribute(Qt::WA_Hover);
}

void DimLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kColor);
}

// Mouse and wheel events end here: accepted and reported as handled, they do not travel on to the
// parent widget. Other events, keys among them, take the usual path.
bool DimLayer::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

PageFrame::PageFrame(const QString& route, QWidget* page, QWidget* parent)
    : QWidget(parent),
      m_route(route),
      m_bare(AppPages::isBare(route)),
      m_dimmed(AppPages::isDimmed(route)),
      m_page(page) {
    setObjectName("pageFrame");
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new WindowsBar(this));
    // The layouts below need a widget, so a route without a page gets an empty one.
    if (!m_page) m_page = new QWidget();
    if (m_bare) {
        // The frame becomes the parent and deletes the page with itself; on other routes the panel
        // does so.
        m_page->setParent(this);
        outer->addWidget(m_page, 1);
        return;
    }
    auto row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_bar = new LeftButtonGroup(route, m_dimmed, this);
    m_bar->setFixedWidth(kBarWidth);
    row->addWidget(m_bar);
    auto margin = new QVBoxLayout();
    // No gap on the left or at the top, so the panel touches the navigation bar and the top; the
    // frame's background shows only to the right and below.
    margin->setContentsMargins(0, 0, kPanelMargin, kPanelMargin);
    m_panel = new Panel(this);
    auto inside = new QVBoxLayout(m_panel);
    inside->setContentsMargins(0, 0, 0, 0);
    m_page->setParent(m_panel);
    inside->addWidget(m_page);
    margin->addWidget(m_panel);
    row->addLayout(margin, 1);
    outer->addLayout(row, 1);
}

void PageFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ThemeData t = theme();
    p.fillRect(rect(), m_bare ? t.scaffoldBackground : t.primary);
    // Laid over the background in DimLayer's colour, so the strips around the panel are dimmed
    // too. The panel is a child and paints later, so it keeps its own colour.
    if (m_dimmed) p.fillRect(rect(), DimLayer::kColor);
}

#include "moc_custom_get_page.cpp"
