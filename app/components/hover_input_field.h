#pragma once
// HoverInputField: the outlined text field of the sign-in and registration
// screens, whose border follows hover, focus and validation, with an error
// line under it and either a show-password eye or a clear button at its end.
// The screen owns the text (read it from lineEdit()). UI thread only; never
// blocks.

#include <QPointer>
#include <QString>
#include <QValidator>
#include <QWidget>

#include "app/components/clickable.h"
#include "app/components/hover_field_rules.h"

class QLabel;
class QLineEdit;

class HoverInputField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString hint;
        QValidator* validator = nullptr;  // taken over by the field
        int maxLength = 0;                // 0: no limit
        bool obscureText = false;
        BorderColorNames colors;
        bool passwordMode = false;
        bool strictRules = false;
    };

    explicit HoverInputField(Options options, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    BorderLook border() const { return m_look; }
    ThemeColor borderColorName() const { return m_options.colors.pick(m_look); }
    QString errorText() const { return m_state.errorText; }
    const HoverFieldState& state() const { return m_state; }
    bool isObscured() const { return m_obscured; }
    // The image of the end button: the eye's in password mode, the clear
    // icon's with text, empty without a button.
    QString trailingImage() const;
    QWidget* trailingButton() const { return m_trailing; }

    // Runs the validation and redraws (the field does so on its own events).
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggleObscured();
    void showTrailingImage();

    Options m_options;
    QWidget* m_box;
    QLineEdit* m_edit;
    QWidget* m_trailing;
    QLabel* m_error;
    HoverFieldState m_state;
    BorderLook m_look = BorderLook::normal;
    bool m_hovered = false;
    bool m_obscured;
    bool m_eyeHovered = false;
};

// HoverContainer: a 300-wide bordered frame around a row that holds a field
// of the owner's; its border follows hover, focus (of anything inside) and
// the owner's error flag once it has had the focus.
class HoverContainer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        BorderColorNames colors;
        int width = 300;
        int radius = 3;
        int minimumHeight = 0;
        QMargins margin;
        bool error = false;
        std::function<void(bool)> onFocusChanged;
    };
    // Takes `row` into the frame.
    HoverContainer(QWidget* row, Options options, QWidget* parent = nullptr);
    ~HoverContainer() override;

    void setError(bool error);
    BorderLook border() const { return m_look; }
    ThemeColor borderColorName() const { return m_options.colors.pick(m_look); }
    bool isTouched() const { return m_touched; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void onFocusMoved();

    Options m_options;
    QWidget* m_frame;
    BorderLook m_look = BorderLook::normal;
    bool m_focused = false;
    bool m_touched = false;
    Clickable m_pointer;
};
