#pragma once
// Whether a drawing reads on a theme: the contrast ratio of two colours (as
// the web's accessibility guidelines define it, 1 to 21) and the strongest
// contrast any pixel of an image has against a background; and a scope that
// starts the preferences in a temporary support folder with a theme mode, so
// a page built inside it takes that theme.

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/preferences/pref_util.h"
#include "tests/support/temp_home.h"

inline double relativeLuminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of a pixel of `image` (drawn opaque) against `background`.
inline double strongestContrast(const QImage& image, const QColor& background) {
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
    return best;
}

class ThemeModeScope {
public:
    explicit ThemeModeScope(int themeMode) {
        EXPECT_TRUE(m_home.enter());
        EXPECT_TRUE(PrefUtil::initPref());
        EXPECT_TRUE(PrefUtil::setValue<int>("themeMode", themeMode));
    }
    ~ThemeModeScope() { m_home.leave(); }
    ThemeModeScope(const ThemeModeScope&) = delete;
    ThemeModeScope& operator=(const ThemeModeScope&) = delete;

private:
    TempHome m_home{{.resetsLog = false}};  // the test's window owns the log
};
