#pragma once
// What every selection field on the window's overlay shares: a box of a given
// size with room around it for the open glow, the hover and open flags, the
// box's border and glow, the arrow, and the list layer: a tap catcher on the
// overlay that closes the list and holds whatever the field puts in it. The
// layer goes when the field closes, hides or is destroyed, and a layer that
// the overlay drops itself (a route reset) closes the field. The field is a
// tab stop: Enter, Space or Alt+Down opens the list, the arrow keys move
// its highlight, Enter or Space chooses it, Escape (or Alt+Up) closes it.
// UI thread only; never blocks.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/components/clickable.h"

class QPainter;

class DropdownField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGlow = 2;  // room around the box for the open glow

    ~DropdownField() override;

    bool isOpen() const { return m_open; }
    bool isHovered() const { return m_pointer.isOver(); }
    // The open list layer (the catcher with what the field put in it), or null.
    QWidget* listLayer() const { return m_list; }
    QString arrowImage() const;
    // The field's box inside the widget.
    QRect box() const { return QRect(QPoint(kGlow, kGlow), m_boxSize); }

    void toggle();
    virtual void close();

protected:
    DropdownField(QSize boxSize, QString layerName, QWidget* parent);

    // Fills the list layer, which is already on the overlay.
    virtual void fillList(QWidget* layer) = 0;
    // The box's border and glow as the hover and open flags ask.
    void paintField(QPainter& painter) const;
    // Closes without the layer going yet (a choice reports first).
    void markClosed();
    void removeList();

    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // While the list is open: the highlight moves by `step` rows; Enter
    // chooses the highlighted row (or just closes the list).
    virtual void moveHighlight(int step) { Q_UNUSED(step); }
    // Left (-1) or Right (1) in the open list: the tabs of a list that has
    // them. False where it has none: the key then closes it as any other.
    virtual bool moveSideways(int step) {
        Q_UNUSED(step);
        return false;
    }
    virtual void chooseHighlighted() { close(); }

private:
    void open();

    QSize m_boxSize;
    QString m_layerName;
    bool m_open = false;
    QPointer<QWidget> m_list;
    Clickable m_pointer;  // a click on the box toggles the list
};

// One row of a selection list: it takes its presses (they never reach the
// catcher under the list), shows the pointing hand and runs `onChoose` on a
// click. The row draws itself; `onHover` hears the pointer come and go.
class DropdownRow : public QWidget {
public:
    // Rows are no tab stops: the field's arrow keys move through them.
    DropdownRow(const QString& objectName, std::function<void()> onChoose, std::function<void(bool over)> onHover = {},
                QWidget* parent = nullptr);
    bool isOver() const { return m_pointer.isOver(); }

private:
    Clickable m_pointer;
};
