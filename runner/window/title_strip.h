#pragma once
// The 32-px title strip across the top of the frameless window and its three
// painted buttons (minimise, maximise/restore, hide). The buttons are tab
// stops named for a screen reader by what they do, in the interface's
// language once the component names it (the system's before). Plain widgets; GUI thread only. Dragging and resizing are
// the window's job (host_window.h).

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QIcon;

namespace title_colors {
inline const QColor kStrip(184, 192, 210);  // strip and idle button background
inline const QColor kHover(240, 240, 240);  // button background under the pointer
}  // namespace title_colors

class TitleButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Minimise, Maximise, Restore, Hide };

    TitleButton(Glyph glyph, QWidget* parent);
    Glyph glyph() const { return m_glyph; }
    void setGlyph(Glyph glyph);
    // Names the button in Chinese, or else in English.
    void setChinese(bool chinese);
    bool hovered() const { return m_hovered; }
    // Draws the idle look until the pointer is seen over the button again.
    void clearHover();
    // Moves the glyph 3 px down, as a maximised window's strip sits higher.
    void setZoomed(bool zoomed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);

    Glyph m_glyph;
    bool m_hovered = false;
    bool m_keyboardFocus = false;  // the ring shows for Tab, not for the window's first focus
    bool m_zoomed = false;
    bool m_chinese;
};

class TitleStrip : public QWidget {
    Q_OBJECT
public:
    explicit TitleStrip(QWidget* parent);

    TitleButton* minimiseButton() const { return m_minimise; }
    TitleButton* maximiseButton() const { return m_maximise; }
    TitleButton* hideButton() const { return m_hide; }
    // Shows the restore glyph while maximised, the maximise glyph otherwise.
    void setMaximised(bool maximised);
    // Names the buttons in the interface's language, `code` as the
    // component gives it ("zh", "en"): Chinese for a Chinese code, English
    // for any other.
    void setInterfaceLanguage(const QString& code);
    void clearHover();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TitleButton* m_minimise;
    TitleButton* m_maximise;
    TitleButton* m_hide;
};

// The application's icon (window and tray), drawn rather than loaded so the
// host needs no image files.
QIcon applicationIcon();
