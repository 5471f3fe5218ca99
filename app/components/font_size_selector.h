#pragma once
// The transcript font-size picker: a 283 × 116 panel anchored to whichever
// font-size button carries layerLink(), over a tap-outside catcher. At most
// one panel is open in the application. UI thread only; never blocks. With
// no widget carrying the link the panel is not drawn, and the first tap
// anywhere closes the catcher.

#include <QString>
#include <QWidget>

#include <functional>

#include "app/components/layer_link.h"

enum class FontSizeMode { small, medium, large };

// "标准", "大", "超大".
QString fontSizeModeLabel(FontSizeMode mode);
// 14, 20 and 24 px, the transcript views' text sizes.
int fontSizeModePixels(FontSizeMode mode);

class FontSizeSelectorOverlay {
public:
    static constexpr QSize kPanelSize{283, 116};
    static constexpr QPoint kOffset{-260, 36};

    static LayerLink& layerLink();
    // Opens the panel over `context`'s window; does nothing while one is open.
    static void show(QWidget* context, FontSizeMode current, std::function<void(FontSizeMode)> onSelected);
    static void hide();
    static bool isOpen();
    // The open layer (catcher with the panel inside), or null.
    static QWidget* openLayer();
};
