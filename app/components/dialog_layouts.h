#pragma once
// The three dialog layouts that screens fill in: CommonDialog (title, icon,
// message, a right-aligned row of DialogActionButton), ConfirmDialog (the
// caller's own action widgets) and ForeDialog (the forced-update prompt).
// Each is the content of a ModalDialog; show them with showDialog (or the
// DialogUtils entries). UI thread only; never blocks.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/components/modal_dialog.h"

enum class DialogIconType { info, warn, none };
enum class DialogActionAlign { right };

QString dialogIconAsset(DialogIconType type);

struct DialogActionButton {
    QString text;
    std::function<void()> action;
    bool primary = false;
    bool result = false;  // what the dialog answers when this button closes it
};

class CommonDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 408;
    // A button closes the dialog, runs its action, then the dialog answers
    // its result; the close icon runs `onClose`, then closes with false.
    CommonDialog(const QString& title, const QString& message, DialogIconType iconType,
                 std::vector<DialogActionButton> actions, DialogActionAlign align = DialogActionAlign::right,
                 std::function<void()> onClose = {}, QWidget* parent = nullptr);
};

enum class ConfirmDialogType { info, warning, error };

class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    // `actions` are the caller's widgets (buttons, gaps); they close the
    // dialog with ModalDialog::closeFrom(button, result, action), so the
    // answer comes after their action.
    ConfirmDialog(ConfirmDialogType type, const QString& title, const QString& message, std::vector<QWidget*> actions,
                  bool showIcon = true, std::function<void()> onClose = {}, QWidget* parent = nullptr);
};

class ForeDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    // "安装" runs `onInstall`; the prompt never closes itself.
    explicit ForeDialog(std::function<void()> onInstall, QWidget* parent = nullptr);
};

// The card look each layout is shown with.
DialogLook commonDialogLook();
DialogLook confirmDialogLook();
DialogLook foreDialogLook();

// Shows a layout over `context`'s window (null: the root window); answers
// the dialog, or null when there is no window yet.
ModalDialog* showDialog(QWidget* context, QWidget* content, DialogLook look, bool barrierDismissible);

namespace DialogParts {
// A title row: icon (if any) and gap 8, the title taking the rest, and room
// for the close icon. Shared by the layouts and the DialogUtils entries.
QWidget* titleRow(const QString& iconAsset, int iconSize, const QString& title, int pixelSize, QFont::Weight weight,
                  const QColor& color, int trailingGap);
// The close icon's 24 × 24 area, `right` from the content's right edge and
// `top` from its top, kept there as the content resizes.
QWidget* placeCloseIcon(QWidget* content, int right, int top, std::function<void()> onClick);
// A right-aligned row of widgets with `gap` between them.
QWidget* actionRow(const std::vector<QWidget*>& widgets, int gap);
}  // namespace DialogParts
