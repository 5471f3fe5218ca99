/*
 * Keeps one light and one dark theme in a function-local static and answers theme queries from it.
 * buildTheme fills both, and until then getThemeData substitutes the toolkit defaults. themeFor
 * picks one of that pair from a mode and a system flag passed in, values that getThemeMode and
 * systemPrefersDark can supply.
 */
#include "app/config/theme_util.h"

#include <QGuiApplication>
#include <QPalette>

#include "app/config/style/theme_colors.h"
#include "app/preferences/pref_util.h"

namespace {

struct ThemeState {
    ThemeData light;
    ThemeData dark;
};

ThemeState& state() {
    static ThemeState s;
    return s;
}

}  // namespace

ThemeData ThemeData::defaultLight() {
    return ThemeData{false, false, {}, theme_table::kDefaultLightPrimary, theme_table::kDefaultLightScaffoldBackground};
}

ThemeData ThemeData::defaultDark() {
    return ThemeData{false, true, {}, theme_table::kDefaultDarkPrimary, theme_table::kDefaultDarkScaffoldBackground};
}

void ThemeUtil::buildTheme() {
    auto& s = state();
    // Both themes keep light brightness; they differ only in these colours.
    s.light = ThemeData{true, false, QStringLiteral("misans"), theme_table::kLightPrimary,
                        theme_table::kLightScaffoldBackground};
    s.dark = ThemeData{true, false, QStringLiteral("misans"), theme_table::kDarkPrimary,
                       theme_table::kDarkScaffoldBackground};
}

std::pair<ThemeData, ThemeData> ThemeUtil::getThemeData() {
    const auto& s = state();
    return {s.light.built ? s.light : ThemeData::defaultLight(), s.dark.built ? s.dark : ThemeData::defaultDark()};
}

QColor ThemeUtil::getColor(ThemeColor key) {
    // buildTheme sets both themes in one call, so light.built also tells whether the colour table
    // may be read.
    if (!state().light.built) return QColor(Qt::transparent);
    return theme_table::kThemeColorTable[std::size_t(key)].value;
}

int ThemeUtil::getThemeMode() { return PrefUtil::themeMode(); }

ThemeData ThemeUtil::themeFor(int themeMode, bool systemPrefersDark) {
    const auto [light, dark] = getThemeData();
    // Mode 0 on a dark system gives dark; mode 1, or a stray 7, gives light whatever the system
    // says.
    const bool useDark = themeMode == 2 || (themeMode == 0 && systemPrefersDark);
    return useDark ? dark : light;
}

bool ThemeUtil::systemPrefersDark() {
    // A plain QCoreApplication has no palette, so it and a missing application count as light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QPalette palette = QGuiApplication::palette();
    // A window lightness of 40 with text at 220 reads as dark; equal values read as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

size_t ThemeUtil::colorCount() { return state().light.built ? kThemeColorCount : 0; }

void ThemeUtil::resetForTesting() { state() = ThemeState{}; }
