#pragma once
// The feedback dialog's body (408 wide in its dialog): four question-type
// chips, the content field (five lines), the contact field and "取消" /
// "提交". It checks the input and the network in that order, then hands the
// three texts to `onSubmit` (the settings controller's feedback) and closes
// when that answers true. One submission at a time: "提交" pressed while
// one is pending does nothing. Nothing typed is logged. UI thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/components/clickable.h"
#include "app/components/dialog_utils.h"
#include "app/config/style/theme_colors.h"

class QLineEdit;
class QPlainTextEdit;
class SettingsLogic;

// One question-type chip, 80 wide: selected, hovered or plain.
class SelectableHoverItem : public QWidget {
    Q_OBJECT
public:
    SelectableHoverItem(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_pointer.isOver(); }
    QString label() const { return m_label; }
    // The background colour name of the current look.
    ThemeColor backgroundName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_selected;
    Clickable m_pointer;
};

// The outline of a feedback field: "settings_page_blue_border" while hovered,
// "auth_page_blue" with a glow while focused, else "auth_page_input_border".
class FeedbackFieldFrame : public QWidget {
    Q_OBJECT
public:
    FeedbackFieldFrame(QWidget* field, QWidget* parent = nullptr);
    ThemeColor borderName() const;
    bool hasFieldFocus() const { return m_focused; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void repaintWithGlow();

    QWidget* m_field;
    bool m_focused = false;
    Clickable m_pointer;
};

class FeedbackDialogWidget : public QWidget {
    Q_OBJECT
public:
    using Submit = std::function<QCoro::Task<bool>(QString type, QString content, QString contact)>;

    explicit FeedbackDialogWidget(Submit onSubmit, QWidget* parent = nullptr);
    // The body factory for DialogUtils::showFeedbackDialog, submitting
    // through `logic` while it lives (false once it is gone).
    static DialogUtils::BodyFactory factory(QPointer<SettingsLogic> logic);

    static const QStringList& questionTypes();
    int selectedIndex() const { return m_selected; }
    SelectableHoverItem* chip(int index) const { return m_chips.at(index); }
    QPlainTextEdit* contentField() const { return m_content; }
    QLineEdit* contactField() const { return m_contact; }
    bool isSubmitting() const { return m_submitting; }

    void select(int index);
    void submit();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> runSubmit();

    Submit m_onSubmit;
    int m_selected = 0;
    std::vector<SelectableHoverItem*> m_chips;
    QPlainTextEdit* m_content;
    QLineEdit* m_contact;
    bool m_submitting = false;
};
