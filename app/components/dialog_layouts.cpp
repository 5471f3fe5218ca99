/*
 * Builds the content widgets of three dialogs from shared parts: a title row, a wrapping message,
 * a right-aligned row of actions and a close icon that floats outside the layout. The content does
 * not show itself; showDialog() hands it, with a look, to a ModalDialog on the overlay of the
 * context widget. The buttons of CommonDialog and the close icons end the dialog through
 * ModalDialog::closeFrom, passing the content widget. Their callbacks hold it in a QPointer,
 * because it may be gone by the time they run or after a caller's function returns.
 */
#include "app/components/dialog_layouts.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/controls_style.h"
#include "app/config/theme_util.h"

namespace {

// Keeps a floating child at a fixed distance from its parent's top-right corner.
class CornerPlacer : public QObject {
public:
    // The child owns the placer, so nobody has to delete it. The child must already have a parent,
    // whose events are watched from here on; the first placing is done at once and does not wait
    // for one of them.
    CornerPlacer(QWidget* child, int right, int top) : QObject(child), m_child(child), m_right(right), m_top(top) {
        child->parentWidget()->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The events are only observed and carry on to the parent as usual.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
        return QObject::eventFilter(watched, event);
    }

private:
    void place() {
        // The placer is deleted along with the child's other children, so it can outlast the
        // widget for a moment.
        if (!m_child) return;
        // In a parent 400 wide, a child 24 wide with a right distance of 16 goes to x = 400 - 16 -
        // 24 = 360.
        m_child->move(m_child->parentWidget()->width() - m_right - m_child->width(), m_top);
        // Widgets that the layout adds later would otherwise lie above the child and take its
        // clicks.
        m_child->raise();
    }
    QPointer<QWidget> m_child;
    int m_right;
    int m_top;
};

// A plain text button in the feedback dialog's colours (the forced-update prompt's).
class FlatTextButton : public QAbstractButton {
public:
    FlatTextButton(const QString& text, std::function<void()> onClick) {
        setText(text);
        setFont(ComponentStyle::appFont(14, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, [onClick = std::move(onClick)] {
            if (onClick) onClick();
        });
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The padding comes first, then the minimum: text 20 wide gives 52 and is raised to 64,
        // while text 60 wide gives 92 and stays.
        return QSize(metrics.horizontalAdvance(text()) + 32, metrics.height() + 10).expandedTo(QSize(64, 36));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::feedback_dialog_sure_btn_bg));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        // Drawn after the fill, which would cover it, and in the text colour so that it stands
        // out; it draws nothing unless the button shows keyboard focus.
        ComponentStyle::paintFocusRing(p, this, QRectF(rect()),
                                       ThemeUtil::getColor(ThemeColor::feedback_dialog_sure_btn_text), 3);
        p.setPen(ThemeUtil::getColor(ThemeColor::feedback_dialog_sure_btn_text));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QVBoxLayout* contentColumn(QWidget* content, QMargins margins) {
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(margins);
    // The gaps differ from part to part, so each dialog adds its own with addSpacing.
    column->setSpacing(0);
    // Keeps the dialog from being made smaller than its parts need.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    return column;
}

QLabel* messageLabel(const QString& text, const QColor& color, QWidget* parent) {
    // The text is shown literally, so markup in a message appears as typed.
    auto label = ComponentStyle::plainLabel(text, 14, color, parent);
    label->setObjectName("dialogMessage");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QString confirmIcon(ConfirmDialogType type) {
    switch (type) {
        case ConfirmDialogType::warning:
            return "assets/icons/common/icon_warn.png";
        case ConfirmDialogType::error:
            return "assets/icons/common/icon_error.png";
        // Leaves the switch for the info icon below, which also serves a value outside the enum.
        // Without a default case, compilers can warn about a type that is added but not handled.
        case ConfirmDialogType::info:
            break;
    }
    return "assets/icons/common/icon_info.png";
}

}  // namespace

QString dialogIconAsset(DialogIconType type) {
    switch (type) {
        case DialogIconType::info:
            return "assets/icons/common/icon_info.png";
        case DialogIconType::warn:
            return "assets/icons/common/icon_warn.png";
        case DialogIconType::none:
            // The empty result makes titleRow leave out the icon together with its gap.
            break;
    }
    return {};
}

namespace DialogParts {

QWidget* titleRow(const QString& iconAsset, int iconSize, const QString& title, int pixelSize, QFont::Weight weight,
                  const QColor& color, int trailingGap) {
    auto row = new QWidget;
    row->setObjectName("dialogTitleRow");
    auto layout = new QHBoxLayout(row);
    // The trailing gap keeps a long title clear of the close icon, which is not part of this
    // layout and so takes no room in it.
    layout->setContentsMargins(0, 0, trailingGap, 0);
    layout->setSpacing(0);
    if (!iconAsset.isEmpty()) {
        auto icon = new AssetImage(iconAsset, QSize(iconSize, iconSize), row);
        icon->setObjectName("dialogIcon");
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        layout->addSpacing(8);
    }
    auto label = ComponentStyle::plainLabel(title, pixelSize, color, row, weight);
    label->setObjectName("dialogTitle");
    label->setWordWrap(true);
    // The title gets all the width the icon leaves, and wraps within it.
    layout->addWidget(label, 1);
    return row;
}

QWidget* placeCloseIcon(QWidget* content, int right, int top, std::function<void()> onClick) {
    // The icon must be a direct child of the content, because CornerPlacer measures from the
    // icon's parent.
    auto close = new HoverCloseButton(std::move(onClick), content);
    new CornerPlacer(close, right, top);
    return close;
}

QWidget* actionRow(const std::vector<QWidget*>& widgets, int gap) {
    auto row = new QWidget;
    row->setObjectName("dialogActions");
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    // The stretch before the widgets takes the spare width and pushes them to the right. Adding
    // them to the layout makes the row their parent, so they are deleted with it.
    layout->addStretch(1);
    for (QWidget* w : widgets) layout->addWidget(w);
    return row;
}

}  // namespace DialogParts

CommonDialog::CommonDialog(const QString& title, const QString& message, DialogIconType iconType,
                           std::vector<DialogActionButton> actions, DialogActionAlign, std::function<void()> onClose,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName("commonDialog");
    setFixedWidth(kWidth);
    auto column = contentColumn(this, QMargins(32, 28, 32, 32));
    const QString icon = dialogIconAsset(iconType);
    column->addWidget(DialogParts::titleRow(icon, 24, title, 16, QFont::Bold, controls_style::kDialogTitle, 24));
    column->addSpacing(16);
    auto message_ = messageLabel(message, ThemeUtil::getColor(ThemeColor::auth_page_gray), this);
    // Lines the message up with the title text, which starts after the 24 wide icon and its gap of
    // 8. Without an icon both start at the left margin.
    if (!icon.isEmpty()) message_->setContentsMargins(32, 0, 0, 0);
    column->addWidget(message_);
    column->addSpacing(24);

    std::vector<QWidget*> buttons;
    for (auto& action : actions) {
        CorvaneElevatedButton::Options options;
        // A button that is not primary is always of the info type. A primary one is of the danger
        // type in a dialog without an icon, and of the primary type in one with an icon.
        options.type = !action.primary                    ? CorvaneElevatedButtonType::info
                       : iconType == DialogIconType::none ? CorvaneElevatedButtonType::danger
                                                          : CorvaneElevatedButtonType::primary;
        QPointer<CommonDialog> self(this);
        // Copied out because `action` refers into the constructor's parameter, which is gone long
        // before a click.
        auto run = action.action;
        const bool result = action.result;
        auto button = new CorvaneElevatedButton(
            action.text,
            [self, run, result] {
                // The action is handed over together with the result and is not run here, so
                // closeFrom decides when it runs.
                if (self) ModalDialog::closeFrom(self, result, run);
            },
            options);
        button->setObjectName("dialogButton_" + action.text);
        buttons.push_back(button);
    }
    auto row = DialogParts::actionRow(buttons, 8);
    // Replaces the zero margins set by actionRow: with the column's 32, the last button ends 36
    // from the dialog's edge.
    row->layout()->setContentsMargins(0, 0, 4, 0);
    column->addWidget(row);

    QPointer<CommonDialog> self(this);
    DialogParts::placeCloseIcon(this, 16, 16, [self, onClose] {
        // Runs before the closing and may itself delete the dialog, so `self` is tested only
        // afterwards.
        if (onClose) onClose();
        if (self) ModalDialog::closeFrom(self, false);
    });
}

// The action widgets come ready made and are only laid out here; unlike the buttons of
// CommonDialog, they get no closing behaviour from this class, so the caller has to connect it.
ConfirmDialog::ConfirmDialog(ConfirmDialogType type, const QString& title, const QString& message,
                             std::vector<QWidget*> actions, bool showIcon, std::function<void()> onClose,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName("confirmDialog");
    setFixedWidth(kWidth);
    auto column = contentColumn(this, QMargins(32, 28, 32, 32));
    column->addWidget(DialogParts::titleRow(showIcon ? confirmIcon(type) : QString(), 24, title, 16, QFont::DemiBold,
                                            controls_style::kDialogTitle, 24));
    column->addSpacing(16);
    column->addWidget(messageLabel(message, controls_style::kDialogMessage, this));
    column->addSpacing(24);
    column->addWidget(DialogParts::actionRow(actions, 8));
    QPointer<ConfirmDialog> self(this);
    // 12 beyond the title row's top-right corner.
    DialogParts::placeCloseIcon(this, 32 - 12, 28 - 12, [self, onClose] {
        // Here onClose goes along to closeFrom, so it is skipped when the dialog is already gone;
        // CommonDialog calls its own in either case.
        if (self) ModalDialog::closeFrom(self, false, onClose);
    });
}

// This dialog has no close icon, and its one button only calls onInstall. Nothing here closes it,
// so that is left to the caller.
ForeDialog::ForeDialog(std::function<void()> onInstall, QWidget* parent) : QWidget(parent) {
    setObjectName("foreDialog");
    setFixedWidth(kWidth);
    auto column = contentColumn(this, QMargins(20, 20, 20, 20));
    column->addWidget(DialogParts::titleRow(dialogIconAsset(DialogIconType::info), 20, QStringLiteral("升级提示"), 16,
                                            QFont::Bold, controls_style::kDialogTitle, 0));
    column->addSpacing(16);
    column->addWidget(messageLabel(QStringLiteral("为不影响功能正常使用"), controls_style::kForeDialogMessage, this));
    column->addSpacing(24);
    auto install = new FlatTextButton(QStringLiteral("安装"), std::move(onInstall));
    install->setObjectName("dialogButton_安装");
    column->addWidget(DialogParts::actionRow({install}, 0));
}

// Fields that are not named keep the defaults of DialogLook; the names must follow the order in
// which the struct declares them.
DialogLook commonDialogLook() { return DialogLook{.radius = 9}; }

DialogLook confirmDialogLook() {
    return DialogLook{.radius = 9, .border = controls_style::kConfirmDialogBorder, .shadow = false};
}

DialogLook foreDialogLook() { return DialogLook{.radius = 12}; }

// The context only serves to find the overlay, so any widget that OverlayLayer::of accepts will
// do; it does not become the content's parent here.
ModalDialog* showDialog(QWidget* context, QWidget* content, DialogLook look, bool barrierDismissible) {
    return ModalDialog::show(OverlayLayer::of(context), content, std::move(look), barrierDismissible);
}

#include "moc_dialog_layouts.cpp"
