#pragma once
// The two themes, the table of named colours that every screen reads, and
// the theme-mode preference. UI thread only; never blocks. The keys and
// values of the table are in app/config/style/theme_colors.h; before
// buildTheme every key answers a fully transparent colour.

#include <QColor>
#include <QString>

#include <utility>

#include "app/config/style/theme_colors.h"

struct ThemeData {
    bool built = false;
    bool dark = false;  // the toolkit default's brightness when not built
    QString fontFamily;
    QColor primary;
    QColor scaffoldBackground;

    // The toolkit's defaults, for a theme that was not built.
    static ThemeData defaultLight();
    static ThemeData defaultDark();
};

class ThemeUtil {
public:
    // Builds both themes and fills the colour table.
    static void buildTheme();
    // (light, dark); a theme not built yet is the default light or dark one.
    static std::pair<ThemeData, ThemeData> getThemeData();
    static QColor getColor(ThemeColor key);
    // "themeMode": 0 system, 1 light, 2 dark. Unset stores 1; a stored value
    // outside 0..2 counts as 1.
    static int getThemeMode();
    // The theme the root uses for a theme mode: 2 dark, 0 the system's
    // (dark when `systemPrefersDark`), anything else light.
    static ThemeData themeFor(int themeMode, bool systemPrefersDark);
    // Whether the desktop's palette is a dark one (the Linux stand-in for the
    // system's light/dark setting).
    static bool systemPrefersDark();
    static size_t colorCount();
    // For tests: forget the built themes and the table.
    static void resetForTesting();
};
