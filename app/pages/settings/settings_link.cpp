/*
 * Implements the blue text link of the settings sections: a label in a widget whose pointer
 * handler runs the click action and calls restyle on each hover change. Screen readers are told it
 * is a link with the same text.
 */
#include "app/pages/settings/settings_page.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/components/accessible.h"
#include "app/components/component_style.h"
#include "app/config/style/settings_style.h"
#include "app/config/theme_util.h"
#include "app/pages/settings/settings_page_shared.h"

SettingsLink::SettingsLink(const QString& text, std::function<void()> onClick, int pixelSize, QWidget* parent)
    : QWidget(parent),
      m_pointer(this, std::move(onClick), {.onHover = [this](bool) { restyle(); }, .pointingCursor = true}) {
    setObjectName("settingsLink");
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label =
        ComponentStyle::plainLabel(text, pixelSize, ThemeUtil::getColor(ThemeColor::settings_page_blue_text), this);
    row->addWidget(m_label);
    // Keeps the link at the size of its text, so a column does not stretch the clickable area
    // across its whole width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Accessible::describe(this, QAccessible::Link, text);
}

QString SettingsLink::text() const { return m_label->text(); }

void SettingsLink::restyle() {
    // With tinting off the label keeps the colour it was created with.
    if (!m_tintsOnHover) return;
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, isHovered() ? settings_style::kLinkHover
                                                       : ThemeUtil::getColor(ThemeColor::settings_page_blue_text));
    m_label->setPalette(palette);
}
