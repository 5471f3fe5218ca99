/*
 * Shows a single font size picker on the overlay, anchored to a shared layer link, and reports the
 * chosen mode to the caller. show() builds a catcher holding the panel, its title row and three
 * options; a tap outside, the close button or a choice ends in hide(). Two static pointers link
 * these calls: the open layer and the widget that gets the keyboard focus back. Two free functions
 * map a mode to its label and its pixel size.
 */
#include "app/components/font_size_selector.h"
#include "app/components/popup_panel.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dropdown_field.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/controls_style.h"

namespace {

// A QPointer, so it turns null by itself when the overlay deletes the layer without going through
// hide().
QPointer<QWidget>& openEntry() {
    static QPointer<QWidget> entry;
    return entry;
}

// Set only when show() moves the focus into the picker; null means that hide() has no focus to
// give back.
QPointer<QWidget>& returnFocus() {
    static QPointer<QWidget> widget;
    return widget;
}

// An option of the picker. The pointer picks it by a click; the keyboard,
// which the picker hands to the current option when it opens from there,
// moves along the row with Left and Right and picks with Space or Enter.
class OptionButton : public DropdownRow {
public:
    // The base gets a copy of onClick for pointer clicks and m_onClick keeps one for the keys.
    // Bases are initialised before members, so the move comes after the copy.
    OptionButton(FontSizeMode mode, bool selected, std::function<void()> onClick)
        : DropdownRow(QString("fontSizeOption%1").arg(int(mode)), onClick),
          m_mode(mode),
          m_selected(selected),
          m_onClick(std::move(onClick)) {
        // Undoes the usual rule that rows are no tab stops: here the options themselves take the
        // focus and the keys.
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(74, 28);
        setProperty("selected", selected);
        Accessible::describe(this, QAccessible::RadioButton, fontSizeModeLabel(mode));
        Accessible::setChecked(this, selected);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The selected state is fixed at construction, since a choice closes the picker; the next
        // show() builds new options.
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(controls_style::kFontSizeSelectedSurface);
            p.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        p.setPen(m_selected ? controls_style::kFontSizeSelectedText : controls_style::kFontSizeText);
        p.setFont(ComponentStyle::appFont(14, m_selected ? QFont::Medium : QFont::Normal));
        p.drawText(rect(), Qt::AlignCenter, fontSizeModeLabel(m_mode));
        ComponentStyle::paintFocusRing(p, this, QRectF(rect()), controls_style::kFontSizeSelectedText, 3, 0);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return DropdownRow::keyPressEvent(event);
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            if (!event->isAutoRepeat() && m_onClick) {
                const auto onClick = m_onClick;  // it closes the picker, and this with it
                onClick();
            }
            return;
        }
        if (key != Qt::Key_Left && key != Qt::Key_Right) return DropdownRow::keyPressEvent(event);
        event->accept();
        // Direct children come in the order show() added them: small, medium, large. The ends do
        // not wrap: Right on the last option gives index 3 and Left on the first gives -1, and
        // both leave the focus where it is.
        const auto row = parentWidget()->findChildren<OptionButton*>(Qt::FindDirectChildrenOnly);
        const qsizetype at = row.indexOf(this) + (key == Qt::Key_Right ? 1 : -1);
        if (at >= 0 && at < row.size()) row[at]->setFocus(Qt::TabFocusReason);
    }
    void focusInEvent(QFocusEvent* event) override {
        DropdownRow::focusInEvent(event);
        // The focus ring is drawn in paintEvent, so gaining or losing the focus needs a repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        DropdownRow::focusOutEvent(event);
        update();
    }

private:
    FontSizeMode m_mode;
    bool m_selected;
    std::function<void()> m_onClick;
};

class FontSizePanel : public PopupPanel {
public:
    FontSizePanel() : PopupPanel("fontSizePanel", 12, controls_style::kFontSizeShadow, 8) {
        setFixedSize(FontSizeSelectorOverlay::kPanelSize);
    }
};

class OptionBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(controls_style::kFontSizeTrack);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

}  // namespace

QString fontSizeModeLabel(FontSizeMode mode) {
    switch (mode) {
        case FontSizeMode::small:
            return QStringLiteral("标准");
        case FontSizeMode::medium:
            return QStringLiteral("大");
        case FontSizeMode::large:
            return QStringLiteral("超大");
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // here when a new mode is added and not handled.
    return {};
}

int fontSizeModePixels(FontSizeMode mode) {
    switch (mode) {
        case FontSizeMode::small:
            return 14;
        case FontSizeMode::medium:
            return 20;
        case FontSizeMode::large:
            return 24;
    }
    // An unknown value gets the same size as FontSizeMode::small.
    return 14;
}

LayerLink& FontSizeSelectorOverlay::layerLink() {
    static LayerLink* link = new LayerLink;  // lives for the process, like the pages that carry it
    return *link;
}

// A layer that the overlay has closed (a route reset) is hidden at once and
// deleted later; it no longer counts as open.
bool FontSizeSelectorOverlay::isOpen() { return openEntry() && !openEntry()->isHidden(); }

QWidget* FontSizeSelectorOverlay::openLayer() { return isOpen() ? openEntry().data() : nullptr; }

void FontSizeSelectorOverlay::hide() {
    QWidget* focus = QApplication::focusWidget();
    // This must come before the layer is hidden, because hiding it takes the focus away from the
    // option inside. The focus goes back only if it is still in the picker, so a widget focused
    // elsewhere in the meantime keeps it.
    if (QWidget* back = returnFocus();
        back && back->isVisible() && focus && openEntry() && openEntry()->isAncestorOf(focus))
        back->setFocus(Qt::OtherFocusReason);
    returnFocus() = nullptr;
    if (QWidget* entry = openEntry()) {
        entry->hide();
        // An option's own click handler can lead here, so the layer is hidden now and deleted once
        // control is back in the event loop.
        entry->deleteLater();
    }
    openEntry() = nullptr;
}

void FontSizeSelectorOverlay::show(QWidget* context, FontSizeMode current,
                                   std::function<void(FontSizeMode)> onSelected) {
    // While a picker is open, a further call is ignored altogether, including its new `current`
    // and `onSelected`. A layer the overlay has already hidden does not count and is replaced.
    if (isOpen()) return;
    OverlayLayer* layer = OverlayLayer::of(context);
    if (!layer) return;
    auto catcher = new TapCatcher([] { FontSizeSelectorOverlay::hide(); });
    catcher->setObjectName("fontSizeLayer");
    auto panel = new FontSizePanel;
    panel->setParent(catcher);

    auto column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);
    auto titleRow = new QHBoxLayout;
    titleRow->addWidget(ComponentStyle::plainLabel(QStringLiteral("字号大小"), 16, controls_style::kFontSizeTitle,
                                                   panel, QFont::DemiBold));
    titleRow->addStretch();
    auto close = new HoverCloseButton([] { FontSizeSelectorOverlay::hide(); }, panel);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    auto bar = new OptionBar(panel);
    auto options = new QHBoxLayout(bar);
    // Three options of 74 × 28 with no spacing and a margin of 2 on each side make the bar 226 ×
    // 32.
    options->setContentsMargins(2, 2, 2, 2);
    options->setSpacing(0);
    // The three options share one stored callback instead of each holding a copy.
    auto select = std::make_shared<std::function<void(FontSizeMode)>>(std::move(onSelected));
    QWidget* currentOption = nullptr;
    for (FontSizeMode mode : {FontSizeMode::small, FontSizeMode::medium, FontSizeMode::large}) {
        auto option = new OptionButton(mode, mode == current, [select, mode] {
            // The caller hears the mode before the picker closes, and picking the mode already in
            // use reports it too. The local copy stays valid throughout the call.
            auto callback = *select;
            if (callback) callback(mode);
            FontSizeSelectorOverlay::hide();
        });
        if (mode == current) currentOption = option;
        options->addWidget(option);
    }
    column->addWidget(bar, 0, Qt::AlignLeft);
    column->addStretch();

    openEntry() = catcher;
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
    new AnchorTracker(panel, &layerLink(), kOffset);
    // Opened from the keyboard: the keys go on at the current option.
    QWidget* focus = QApplication::focusWidget();
    // After a mouse click, or when the focus lies outside `context`, the focus is left alone and
    // returnFocus() stays null, so hide() does not move it either. currentOption is null when
    // `current` matches none of the three modes.
    if (Accessible::keyboardInUse() && focus && context && (focus == context || context->isAncestorOf(focus)) &&
        currentOption) {
        returnFocus() = focus;
        currentOption->setFocus(Qt::TabFocusReason);
    }
}
