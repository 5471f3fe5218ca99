/*
 * Builds a bordered line edit with an end button and an error line, and keeps all three in step
 * with the input state. Events of the box, the edit and the button arrive through one
 * eventFilter(), which records hover and then calls refresh() or just showTrailingImage().
 * refresh() gathers the inputs, lets evaluateHoverField() update m_state, and pushes the result
 * into the border, the error line and the button. The child widgets must exist before the first
 * refresh(), which is why the constructor ends with it.
 */
#include "app/components/hover_input_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/config/theme_util.h"

namespace {

// Paints the outlined border of the field's box in the colour it is told.
class FieldBox : public QWidget {
public:
    using QWidget::QWidget;
    // The box holds no rules of its own: it repaints in the last colour refresh() gave it.
    void setBorder(const QColor& color) {
        m_border = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    QColor m_border;
};

}  // namespace

// m_obscured can read m_options because members are initialised in declaration order and m_options
// comes first; the parameter itself has been moved from by then.
HoverInputField::HoverInputField(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_obscured(m_options.obscureText) {
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_box = new FieldBox(this);
    m_box->setObjectName("fieldBox");
    m_box->setMinimumHeight(40);
    m_box->setAttribute(Qt::WA_Hover);
    m_box->installEventFilter(this);
    auto row = new QHBoxLayout(m_box);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(4);

    m_edit = new QLineEdit(m_box);
    m_edit->setFrame(false);
    m_edit->setFont(ComponentStyle::appFont(14));
    m_edit->setPlaceholderText(m_options.hint);
    m_edit->setAccessibleName(m_options.hint);
    m_edit->setTextMargins(0, 14 - 2, 0, 14 - 2);
    m_edit->setStyleSheet(QString("QLineEdit { background: transparent; lineedit-password-character: 8226; }"));
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::PlaceholderText, ThemeUtil::getColor(ThemeColor::auth_page_hint));
    m_edit->setPalette(palette);
    if (m_options.validator) {
        // QLineEdit does not take ownership of a validator, so the reparenting is what ties its
        // lifetime to the edit.
        m_options.validator->setParent(m_edit);
        m_edit->setValidator(m_options.validator);
    }
    if (m_options.maxLength > 0) m_edit->setMaxLength(m_options.maxLength);
    m_edit->setEchoMode(m_obscured ? QLineEdit::Password : QLineEdit::Normal);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);

    auto trailing = new AssetImage({}, QSize(24, 24), m_box);
    trailing->setObjectName("trailingButton");
    // Without focus of its own the button leaves the caret in the edit; otherwise a click on the
    // eye would end the focus look and start showing errors.
    trailing->setFocusPolicy(Qt::NoFocus);
    trailing->setCursor(Qt::PointingHandCursor);
    trailing->setAttribute(Qt::WA_Hover);
    trailing->installEventFilter(this);
    m_trailing = trailing;
    row->addWidget(trailing);

    m_error = ComponentStyle::plainLabel({}, 12, ThemeUtil::getColor(ThemeColor::auth_page_input_error), this);
    m_error->setObjectName("errorLine");
    m_error->setMinimumHeight(20);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    column->addWidget(m_box);
    column->addWidget(m_error);

    // textEdited comes from the user's edits only, while textChanged also follows setText() and
    // clear().
    connect(m_edit, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        // Programmatic changes move the end button, not the validation.
        showTrailingImage();
    });
    // The field is untouched, unhovered and unfocused here, so this gives the normal border, an
    // empty error line and the right end button.
    refresh();
}

QString HoverInputField::trailingImage() const {
    if (m_options.passwordMode) {
        if (m_obscured)
            return m_eyeHovered ? "assets/images/auth/close_eye_hover.png" : "assets/images/auth/close_eye.png";
        return m_eyeHovered ? "assets/images/auth/open_eye_hover.png" : "assets/images/auth/open_eye.png";
    }
    return m_edit->text().isEmpty() ? QString() : QStringLiteral("assets/icons/common/icon_close.png");
}

void HoverInputField::showTrailingImage() {
    // The cast holds because the constructor stores an AssetImage in m_trailing and nothing
    // reassigns it.
    auto image = static_cast<AssetImage*>(m_trailing);
    const QString asset = trailingImage();
    image->setAsset(asset);
    // The clear icon at 16 in its 24 area, like every close icon; the eye fills it.
    image->setScale(m_options.passwordMode ? 1.0 : 2.0 / 3.0);
    // An empty path means there is nothing to clear, so the button goes away; in password mode the
    // path is never empty and the eye stays.
    m_trailing->setVisible(!asset.isEmpty());
}

void HoverInputField::refresh() {
    HoverFieldInput input;
    // Focus is read from the edit and not from the event: Qt has already moved it by the time
    // FocusIn or FocusOut is delivered.
    input.focused = m_edit->hasFocus();
    input.hovered = m_hovered;
    input.passwordMode = m_options.passwordMode;
    input.strictRules = m_options.strictRules;
    input.text = m_edit->text();
    m_look = evaluateHoverField(m_state, input);
    static_cast<FieldBox*>(m_box)->setBorder(ThemeUtil::getColor(borderColorName()));
    // The label still holds the previous message here, so this comparison must come before
    // setText(). A new message is announced once; a repeated or cleared one stays silent.
    if (m_error->text() != m_state.errorText && !m_state.errorText.isEmpty())
        Accessible::announce(this, m_state.errorText);
    m_error->setText(m_state.errorText);
    showTrailingImage();
}

void HoverInputField::toggleObscured() {
    m_obscured = !m_obscured;
    m_edit->setEchoMode(m_obscured ? QLineEdit::Password : QLineEdit::Normal);
    refresh();
}

bool HoverInputField::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_edit && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        refresh();
    } else if (watched == m_box && (type == QEvent::Enter || type == QEvent::Leave)) {
        // Moving from the box onto the edit or the button inside it sends the box no Leave, so
        // hover lasts across the whole field.
        m_hovered = type == QEvent::Enter;
        refresh();
    } else if (watched == m_trailing) {
        if (type == QEvent::Enter || type == QEvent::Leave) {
            // Only the eye has hover images; with the clear icon the flag stays false.
            m_eyeHovered = type == QEvent::Enter && m_options.passwordMode;
            showTrailingImage();
        } else if (type == QEvent::MouseButtonRelease) {
            auto mouse = static_cast<QMouseEvent*>(event);
            // A press dragged off the button and released outside does nothing, though the release
            // is still consumed below.
            if (mouse->button() == Qt::LeftButton && m_trailing->rect().contains(mouse->position().toPoint())) {
                if (m_options.passwordMode) {
                    toggleObscured();
                } else {
                    m_edit->clear();
                    // clear() emits textChanged but not textEdited, so the button hides by itself
                    // while the validation needs this call.
                    refresh();
                }
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_hover_input_field.cpp"
