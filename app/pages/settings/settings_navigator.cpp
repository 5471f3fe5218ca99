/*
 * Builds the column of section names and recolours it as the current name changes. A tap goes out
 * through the callback the owner passed in, and the highlight moves only when the owner calls back
 * with a name, so the two directions cannot loop. The current name is the one piece of changing
 * state, and each colour is derived from it in a single pass over the entries.
 */
#include "app/pages/settings/settings_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/config/theme_util.h"
#include "app/pages/settings/settings_page_shared.h"


// The callback is copied into each entry, so it must stay callable as long as the entries live.
SettingsNavigator::SettingsNavigator(const QStringList& names, double scale, std::function<void(const QString&)> onTap,
                                     QWidget* parent)
    : QWidget(parent), m_scale(scale) {
    setObjectName("settingsNavigator");
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const QString& name : names) {
        auto entry = new SettingsLink(
            name, [onTap, name] { onTap(name); }, 12, this);
        entry->setObjectName("navEntry");
        // Only the current section is highlighted; the pointer adds no colour.
        entry->setTintsOnHover(false);
        auto bar = new QWidget(entry);
        bar->setObjectName("navBar");
        // The bar alone is scaled here: at scale 1.5 it is 3 by 39 pixels.
        bar->setFixedSize(qRound(2 * scale), qRound(26 * scale));
        bar->setAutoFillBackground(true);
        // The cast is unchecked: it relies on the link's own layout being a QHBoxLayout. Inserting
        // at index 0 puts the bar left of the text.
        auto row = static_cast<QHBoxLayout*>(entry->layout());
        row->insertWidget(0, bar);
        row->setSpacing(8);
        column->addWidget(entry);
        m_entries.emplace_back(name, entry);
    }
    // No name is current yet, so this gives every entry its unselected colours.
    restyle();
}

// Null for a name that is not in the list; the match is exact.
QWidget* SettingsNavigator::entry(const QString& name) const {
    for (const auto& [n, w] : m_entries)
        if (n == name) return w;
    return nullptr;
}

void SettingsNavigator::setCurrent(const QString& name) {
    if (m_current == name) return;
    m_current = name;
    restyle();
}

void SettingsNavigator::restyle() {
    for (const auto& [name, entry] : m_entries) {
        const bool current = name == m_current;
        // Looked up by object name because the label is a QWidget too and a search by type alone
        // could return it.
        auto bar = entry->findChild<QWidget*>("navBar");
        QPalette barPalette = bar->palette();
        barPalette.setColor(QPalette::Window, current ? ThemeUtil::getColor(ThemeColor::settings_page_nav_select_text)
                                                      : ThemeUtil::getColor(ThemeColor::settings_page_divider));
        bar->setPalette(barPalette);
        auto label = entry->findChild<QLabel*>();
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, current ? ThemeUtil::getColor(ThemeColor::settings_page_nav_select_text)
                                                       : ThemeUtil::getColor(ThemeColor::settings_page_nav_text));
        label->setPalette(palette);
        entry->setProperty("current", current);
    }
}
