#include "app/pages/settings/settings_page.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "app/components/component_style.h"
#include "app/pages/settings/settings_page_shared.h"

using settings_page::settingsColor;

SettingsLink::SettingsLink(const QString& text, std::function<void()> onClick, int pixelSize, QWidget* parent)
    : QWidget(parent), m_onClick(std::move(onClick)) {
    setObjectName("settingsLink");
    setCursor(Qt::PointingHandCursor);
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = ComponentStyle::plainLabel(text, pixelSize, settingsColor("settings_page_blue_text"), this);
    row->addWidget(m_label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SettingsLink::text() const { return m_label->text(); }

void SettingsLink::restyle() {
    if (!m_tintsOnHover) return;
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, m_hovered ? QColor("#2F91EC") : settingsColor("settings_page_blue_text"));
    m_label->setPalette(palette);
}

void SettingsLink::enterEvent(QEnterEvent*) {
    m_hovered = true;
    restyle();
}

void SettingsLink::leaveEvent(QEvent*) {
    m_hovered = false;
    restyle();
}

void SettingsLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
}
