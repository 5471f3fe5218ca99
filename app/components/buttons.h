#pragma once
// The small shared controls: the branded text button, the check-mark icon
// button, the switch, the image check box and the clickable icon. None keeps
// the value it shows: the owner passes it in (setValue) and hears about the
// new value through its callback. Only the hover state is their own (a
// Clickable's, which also makes their clicks). UI thread only; never
// blocks. Before the theme is built every colour draws transparent; an
// unknown image draws nothing.

#include <QAbstractButton>
#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/components/arrow_tooltip.h"
#include "app/components/clickable.h"
#include "app/config/style/theme_colors.h"

enum class CorvaneElevatedButtonType { primary, info, danger };

// Background, border and text colour names of one look.
using ButtonColorNames = std::array<ThemeColor, 3>;
ButtonColorNames buttonColorNames(CorvaneElevatedButtonType type, bool plain, bool hovered);

struct ButtonColors {
    QColor background;
    QColor border;
    QColor text;
    bool operator==(const ButtonColors&) const = default;
};

// What a caller's style adds; the button's own colours, padding, radius and
// font always win over it, so only sizes can be given.
struct ButtonStyle {
    std::optional<QSize> fixedSize;
    std::optional<QSize> minimumSize;
};

struct CorvaneElevatedButtonOptions {
    CorvaneElevatedButtonType type = CorvaneElevatedButtonType::info;
    bool plain = false;
    ButtonStyle style;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> hoverBackgroundColor;
    std::optional<QColor> hoverBorderColor;
};

class QVariantAnimation;

class CorvaneElevatedButton : public QAbstractButton {
    Q_OBJECT
public:
    using Options = CorvaneElevatedButtonOptions;

    // Without `onPressed` the button does not react to clicks.
    CorvaneElevatedButton(const QString& label, std::function<void()> onPressed, Options options = {},
                          QWidget* parent = nullptr);

    ButtonColors colors() const;
    bool isHovered() const { return m_pointer.isOver(); }
    // While busy the button shows a turning ring before its label and takes
    // no press (it is disabled); the work it started is under way.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    const Options& options() const { return m_options; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter presses it as Space does (QAbstractButton takes only Space).
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onPressed;
    Options m_options;
    // The pointer only: the click, the Space key and the focus are QAbstractButton's.
    Clickable m_pointer;
    bool m_busy = false;
    QVariantAnimation* m_spin = nullptr;
};

// The colours a button draws with, from its type, variant, hover state and overrides.
ButtonColors resolveButtonColors(const CorvaneElevatedButton::Options& options, bool hovered);

// A widget that draws one asset scaled to its size.
class AssetImage : public QWidget {
    Q_OBJECT
public:
    AssetImage(const QString& assetPath, QSize size, QWidget* parent = nullptr);
    void setAsset(const QString& assetPath);
    QString asset() const { return m_asset; }
    // Draws the asset at `scale` × the widget's size, centred (1: filled).
    void setScale(qreal scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_asset;
    qreal m_scale = 1.0;
};

// A 16 × 16 check-mark button with an arrow tooltip.
class CorvaneIconButton : public ArrowTooltip {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/home/check.svg";
    CorvaneIconButton(ArrowDirection direction, const QString& key, std::function<void()> onPressed,
                      const QString& tooltip, QWidget* parent = nullptr);
    QAbstractButton* button() const { return m_button; }

private:
    QAbstractButton* m_button;
};

// A 36 × 20 on/off switch; a click (or Space) reports the negated value. It
// is a check box to a screen reader; its owner names it (setAccessibleName).
class CommonSwitch : public QWidget {
    Q_OBJECT
public:
    CommonSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    void setValue(bool value);
    bool value() const { return m_value; }
    QString image() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    Clickable m_clickable;
};

struct ImageCheckboxImages {
    QString checked = "assets/images/auth/checked.svg";
    QString unchecked = "assets/images/auth/uncheck.svg";
    QString hover = "assets/images/auth/hovercheck.svg";
};

// A 16 × 16 image check box with a 1-pixel margin; a click (or Space)
// reports the negated value. Its owner names it (setAccessibleName).
class ImageCheckbox : public QWidget {
    Q_OBJECT
public:
    using Images = ImageCheckboxImages;
    ImageCheckbox(bool value, std::function<void(bool)> onChanged, Images images = {}, QWidget* parent = nullptr);
    void setValue(bool value);
    bool value() const { return m_value; }
    QString image() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    Images m_images;
    Clickable m_clickable;
};

// An icon that swaps to its hover image under the mouse, runs its action on
// a click and carries an arrow tooltip (white 14 px text on #00040A at 90 %).
class ClickableSvgWidget : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        QString image;
        QString hoverImage;
        qreal width = 32;
        qreal height = 32;
        std::function<void()> onTap;
        QString tooltip;
        ArrowDirection direction = ArrowDirection::top;
        QString name;  // what a screen reader calls it; the tooltip when empty
    };
    explicit ClickableSvgWidget(Spec spec, QWidget* parent = nullptr);
    // The icon is the tab stop; a screen reader hears it as a button called `name`.
    void setName(const QString& name);
    QWidget* control() const { return m_image; }
    // Whether `icon` (any widget, may be null) is such an icon with the keyboard focus.
    static bool hasKeyboardFocus(const QWidget* icon);
    // Takes the keyboard focus now (an icon rebuilt in place of one that had it).
    void takeKeyboardFocus();
    QString image() const;
    ArrowTooltip* tooltip() const { return m_tooltip; }

private:
    Spec m_spec;
    AssetImage* m_image;
    ArrowTooltip* m_tooltip;
    std::unique_ptr<Clickable> m_clickable;  // the image's
};
