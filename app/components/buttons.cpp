/*
 * Builds the controls on Clickable for the mouse, Assets for pictures and ArrowTooltip for
 * bubbles. A click on the switch or check box only runs the owner's callback with the negated
 * value; the picture changes once the owner calls setValue. The text button works out its colours
 * again at each paint, from type, variant, hover and the caller's overrides. The clickable icon
 * nests an image in a tooltip inside itself, and the click, hover, focus and accessible name
 * belong to that inner image, not to the outer widget.
 */
#include "app/components/buttons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/config/style/controls_style.h"
#include "app/config/theme_util.h"

namespace {

constexpr int kButtonPadX = 16;
constexpr int kButtonPadY = 5;
constexpr qreal kButtonRadius = 3;
constexpr int kLabelPx = 14;
// The toolkit's smallest button, for buttons whose style gives no size.
constexpr QSize kDefaultMinimum(64, 36);
constexpr int kSpinner = 14;
constexpr int kSpinnerGap = 8;
constexpr int kSpinMs = 900;

}  // namespace

ButtonColorNames buttonColorNames(CorvaneElevatedButtonType type, bool plain, bool hovered) {
    using C = ThemeColor;
    // Per type, the four states in the order normal, plain, hover, hover plain.
    static constexpr ButtonColorNames kPrimary[] = {
        {C::button_primary_background, C::button_primary_border, C::button_primary_text},
        {C::button_primary_plain_background, C::button_primary_plain_border, C::button_primary_plain_text},
        {C::button_primary_hover_background, C::button_primary_hover_border, C::button_primary_hover_text},
        {C::button_primary_hover_plain_background, C::button_primary_hover_plain_border,
         C::button_primary_hover_plain_text}};
    static constexpr ButtonColorNames kInfo[] = {
        {C::button_info_background, C::button_info_border, C::button_info_text},
        {C::button_info_plain_background, C::button_info_plain_border, C::button_info_plain_text},
        {C::button_info_hover_background, C::button_info_hover_border, C::button_info_hover_text},
        {C::button_info_hover_plain_background, C::button_info_hover_plain_border, C::button_info_hover_plain_text}};
    static constexpr ButtonColorNames kDanger[] = {
        {C::button_danger_background, C::button_danger_border, C::button_danger_text},
        {C::button_danger_plain_background, C::button_danger_plain_border, C::button_danger_plain_text},
        {C::button_danger_hover_background, C::button_danger_hover_border, C::button_danger_hover_text},
        {C::button_danger_hover_plain_background, C::button_danger_hover_plain_border,
         C::button_danger_hover_plain_text}};
    // Indexes the tables above, so their row order must match: a plain button under the mouse
    // gives 2 + 1 = 3, the last row, and a plain one at rest gives 1.
    const int state = (hovered ? 2 : 0) + (plain ? 1 : 0);
    switch (type) {
        case CorvaneElevatedButtonType::primary:
            return kPrimary[state];
        case CorvaneElevatedButtonType::danger:
            return kDanger[state];
        case CorvaneElevatedButtonType::info:
            break;
    }
    // The info case breaks out to here, so a type outside the enum also gets the info look and
    // every path returns a value.
    return kInfo[state];
}

// Overrides depend on the hover state: backgroundColor counts only while the mouse is away, so a
// caller who gives it alone sees the theme's hover background under the mouse. The border can be
// replaced only under hover, the text colour not at all.
ButtonColors resolveButtonColors(const CorvaneElevatedButton::Options& options, bool hovered) {
    const ButtonColorNames names = buttonColorNames(options.type, options.plain, hovered);
    ButtonColors colors{ThemeUtil::getColor(names[0]), ThemeUtil::getColor(names[1]), ThemeUtil::getColor(names[2])};
    if (hovered) {
        if (options.hoverBackgroundColor) colors.background = *options.hoverBackgroundColor;
        if (options.hoverBorderColor) colors.border = *options.hoverBorderColor;
    } else if (options.backgroundColor) {
        colors.background = *options.backgroundColor;
    }
    return colors;
}

// The hand cursor is chosen from the member m_onPressed, since the parameter has been moved from
// by then; m_pointer must therefore stay declared after m_onPressed in the class. It gets no click
// action, because clicks come through QAbstractButton's signal and would otherwise be reported
// twice.
CorvaneElevatedButton::CorvaneElevatedButton(const QString& label, std::function<void()> onPressed, Options options,
                                             QWidget* parent)
    : QAbstractButton(parent),
      m_onPressed(std::move(onPressed)),
      m_options(std::move(options)),
      m_pointer(this, {.pointingCursor = bool(m_onPressed)}) {
    setText(label);
    setFont(ComponentStyle::appFont(kLabelPx, QFont::Medium));
    if (m_options.style.fixedSize) setFixedSize(*m_options.style.fixedSize);
    if (m_options.style.minimumSize) setMinimumSize(*m_options.style.minimumSize);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) m_onPressed();
    });
}

void CorvaneElevatedButton::keyPressEvent(QKeyEvent* event) {
    // The Enter key of the number pad carries KeypadModifier, which must not count as a modifier
    // here. With a real one, such as Ctrl, the key goes to the base class.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        // A held key repeats; the repeats are accepted but do nothing, so one long press runs the
        // action once.
        if (!event->isAutoRepeat()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CorvaneElevatedButton::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    // Leaving the busy state enables the button whatever it was before, so an owner that wants it
    // disabled must say so again afterwards.
    setEnabled(!busy);
    if (busy) {
        // Made at the first busy spell and kept for later ones; the button owns it as its QObject
        // parent. It loops until stopped, and each new value asks for a repaint, where paintEvent
        // reads the angle.
        if (!m_spin) {
            m_spin = new QVariantAnimation(this);
            m_spin->setStartValue(0.0);
            m_spin->setEndValue(360.0);
            m_spin->setDuration(kSpinMs);
            m_spin->setLoopCount(-1);
            connect(m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        }
        m_spin->start();
    } else if (m_spin) {
        m_spin->stop();
    }
    update();
}

ButtonColors CorvaneElevatedButton::colors() const { return resolveButtonColors(m_options, m_pointer.isOver()); }

// A fixed size wins outright. Otherwise the padded label is raised to the minimum: a label 80 wide
// and 17 high gives 112 × 27, which the default minimum makes 112 × 36. A minimum from the style
// replaces 64 × 36 rather than adding to it, so it may also allow a smaller button.
QSize CorvaneElevatedButton::sizeHint() const {
    if (m_options.style.fixedSize) return *m_options.style.fixedSize;
    const QFontMetrics metrics(font());
    QSize size(metrics.horizontalAdvance(text()) + 2 * kButtonPadX, metrics.height() + 2 * kButtonPadY);
    return size.expandedTo(m_options.style.minimumSize.value_or(kDefaultMinimum));
}

void CorvaneElevatedButton::paintEvent(QPaintEvent*) {
    const ButtonColors c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.background);
    // The pen is 1 px wide and centred on its path, so the half-pixel inset puts the border on
    // whole pixels and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius, kButtonRadius);
    ComponentStyle::paintFocusRing(p, this, QRectF(rect()), c.text, kButtonRadius);
    p.setPen(c.text);
    p.setFont(font());
    QRect label = rect().adjusted(kButtonPadX, kButtonPadY, -kButtonPadX, -kButtonPadY);
    if (m_busy) {
        // The ring and the label, centred together.
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
        // With a width of 120 and a text of 50, left is (120 - 14 - 8 - 50) / 2 = 24; the label
        // then runs from 46 to 96, leaving 24 on the right too.
        const int left = (width() - kSpinner - kSpinnerGap - textWidth) / 2;
        const QRectF spinner(left, (height() - kSpinner) / 2.0, kSpinner, kSpinner);
        const qreal angle = m_spin ? m_spin->currentValue().toDouble() : 0.0;
        p.save();
        p.setPen(QPen(c.text, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise, so the negated angle turns the
        // ring clockwise; the span of 270 leaves a quarter open. The inset of 1 keeps the 2 px pen
        // inside the box.
        p.drawArc(spinner.adjusted(1, 1, -1, -1), int(-angle * 16), 270 * 16);
        p.restore();
        label = QRect(left + kSpinner + kSpinnerGap, 0, textWidth, height());
    }
    // A label wider than its padded box runs into the padding rather than
    // being cut (fixed-size buttons with long English labels).
    p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text());
}

AssetImage::AssetImage(const QString& assetPath, QSize size, QWidget* parent) : QWidget(parent), m_asset(assetPath) {
    setFixedSize(size);
}

void AssetImage::setAsset(const QString& assetPath) {
    if (m_asset == assetPath) return;
    m_asset = assetPath;
    update();
}

void AssetImage::setScale(qreal scale) {
    m_scale = scale;
    update();
}

void AssetImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 32 px widget at scale 0.5 draws 16 px at offset 8. Above 1 the offset turns negative and
    // the widget's edges cut the picture.
    const QSizeF size = QSizeF(this->size()) * m_scale;
    Assets::paint(p, m_asset, QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

namespace {

// The bare 16 × 16 icon button inside CorvaneIconButton's tooltip.
class CheckIconButton : public QAbstractButton {
public:
    explicit CheckIconButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Assets::paint(p, CorvaneIconButton::kIcon, QRectF(rect()));
        ComponentStyle::paintFocusRing(p, this, QRectF(rect()), ThemeUtil::getColor(ThemeColor::input_hover_border), 8,
                                       0);
    }
};

}  // namespace

CorvaneIconButton::CorvaneIconButton(ArrowDirection direction, const QString& key, std::function<void()> onPressed,
                                     const QString& tooltip, QWidget* parent)
    : ArrowTooltip(direction, new CheckIconButton(nullptr), tooltip, {}, parent) {
    setObjectName(key);
    // The button was created inside the base class call, so it has to be looked up again; this
    // relies on the wrapper holding no other QAbstractButton.
    m_button = findChild<QAbstractButton*>();
    // An icon without text: a reader hears what its tooltip says.
    m_button->setAccessibleName(tooltip);
    connect(m_button, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
}

CommonSwitch::CommonSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent),
      m_value(value),
      m_onChanged(std::move(onChanged)),
      m_clickable(this,
                  [this] {
                      // m_value is read at the click and not changed here: two clicks on an off
                      // switch with no setValue between them both report true.
                      if (m_onChanged) m_onChanged(!m_value);
                  },
                  {.pointingCursor = true, .focusRadius = 10}) {
    setFixedSize(36, 20);
    Accessible::describe(this, QAccessible::CheckBox, {});
    Accessible::setChecked(this, m_value);
}

// Does not call m_onChanged, so the owner can call it from within that callback without a loop.
void CommonSwitch::setValue(bool value) {
    m_value = value;
    Accessible::setChecked(this, value);
    update();
}

QString CommonSwitch::image() const {
    return m_value ? "assets/icons/common/switch-on.svg" : "assets/icons/common/switch-off.svg";
}

void CommonSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Assets::paint(p, image(), QRectF(rect()));
}

ImageCheckbox::ImageCheckbox(bool value, std::function<void(bool)> onChanged, Images images, QWidget* parent)
    : QWidget(parent),
      m_value(value),
      m_onChanged(std::move(onChanged)),
      m_images(std::move(images)),
      m_clickable(this, [this] {
          if (m_onChanged) m_onChanged(!m_value);
      }) {
    setFixedSize(18, 18);
    Accessible::describe(this, QAccessible::CheckBox, {});
    Accessible::setChecked(this, m_value);
}

// Updates the screen reader's state along with the picture, so the two cannot disagree.
void ImageCheckbox::setValue(bool value) {
    m_value = value;
    Accessible::setChecked(this, value);
    update();
}

// Checked wins over hover, so the mouse changes only an unchecked box.
QString ImageCheckbox::image() const {
    if (m_value) return m_images.checked;
    return m_clickable.isOver() ? m_images.hover : m_images.unchecked;
}

void ImageCheckbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Assets::paint(p, image(), QRectF(1, 1, 16, 16));
}

ClickableSvgWidget::ClickableSvgWidget(Spec spec, QWidget* parent) : QWidget(parent), m_spec(std::move(spec)) {
    const QSize size(qRound(m_spec.width), qRound(m_spec.height));
    // Has no parent yet: the tooltip built below takes it in, and the layout then places that
    // tooltip with no margins, so all three share one size.
    m_image = new AssetImage(m_spec.image, size);
    // The image takes its own taps, as a button inside a tooltip does.
    m_clickable = std::make_unique<Clickable>(
        m_image, m_spec.onTap,
        Clickable::Options{.onHover = [this](bool) { m_image->setAsset(image()); }, .takesPress = true});
    ArrowTooltip::Options options;
    options.backgroundColor = controls_style::kTooltipBackground;
    options.textColor = controls_style::kTooltipText;
    options.textPixelSize = 14;
    m_tooltip = new ArrowTooltip(m_spec.direction, m_image, m_spec.tooltip, options, this);
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tooltip);
    setFixedSize(size);
    setName(m_spec.name.isEmpty() ? m_spec.tooltip : m_spec.name);
}

bool ClickableSvgWidget::hasKeyboardFocus(const QWidget* icon) {
    auto* svg = qobject_cast<const ClickableSvgWidget*>(icon);
    // The cast gives null for a null pointer or another kind of widget, and the answer is then
    // false.
    return svg && svg->m_image->hasFocus();
}

void ClickableSvgWidget::takeKeyboardFocus() {
    // Shown first, because Qt gives the focus at once only to a visible widget.
    show();
    m_image->setFocus(Qt::TabFocusReason);
}

void ClickableSvgWidget::setName(const QString& name) { Accessible::describe(m_image, QAccessible::Button, name); }

// m_clickable is null until the constructor has assigned it; the plain image stands in until then.
QString ClickableSvgWidget::image() const {
    return m_clickable && m_clickable->isOver() ? m_spec.hoverImage : m_spec.image;
}

#include "moc_buttons.cpp"
