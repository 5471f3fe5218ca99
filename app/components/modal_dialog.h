#pragma once
// A modal dialog on the overlay layer: a barrier over the whole window and a
// white card centred on it that holds the dialog's content. It closes with a
// result exactly once (a button, its close icon, a barrier tap when allowed,
// or being torn down, which answers false), and result() completes then, so
// nothing that awaits it hangs. No nested event loop is run. While it is up
// it has the window's keyboard (the overlay layer keeps keys from what lies
// behind): Tab and Shift+Tab cycle through its own controls, Enter presses
// its primary button and Escape its close icon (or cancel). UI thread only.

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/config/style/controls_style.h"

class OverlayLayer;
class QAbstractButton;

struct DialogLook {
    int radius = 9;
    std::optional<QColor> border;  // 0.5 wide
    bool shadow = true;
    std::optional<QSize> fixedSize;
    int width = 0;  // 0: the content's own width
};

class ModalDialog : public QWidget {
    Q_OBJECT
public:
    // The toolkit's standard barrier tint.
    static constexpr QColor kBarrier = controls_style::kDialogBarrier;

    // Shows `content` over `layer` (null: nothing is shown and the returned
    // dialog is null; see resultOf).
    static ModalDialog* show(OverlayLayer* layer, QWidget* content, DialogLook look = {},
                             bool barrierDismissible = false);
    ~ModalDialog() override;

    // Closes with `result`: the dialog is hidden, then `then` runs (a
    // button's action), and only then the result is answered, so whoever
    // awaits it sees what the action left. Later calls do nothing.
    void close(bool result, const std::function<void()>& then = {});
    // Closes the dialog that holds `inside` (a button of its content) as
    // above; without such a dialog only `then` runs.
    static void closeFrom(QWidget* inside, bool result, const std::function<void()>& then = {});
    static ModalDialog* of(QWidget* inside);

    // Completes with the result, at once when closed already.
    QCoro::Task<bool> result();
    bool isClosed() const { return m_state->closing || m_state->value.has_value(); }
    QWidget* card() const { return m_card; }
    QWidget* content() const { return m_content; }
    // What Enter presses: the row's filled button (primary or danger), or
    // the only action there is. Null when there is none to press.
    QAbstractButton* primaryButton() const;

    // Completes with the dialog's result, or false for no dialog.
    static QCoro::Task<bool> resultOf(ModalDialog* dialog);

signals:
    void closed(bool result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Escape: the close icon, or the cancel of a two-button row without one;
    // nothing for a dialog that must be answered.
    void dismiss();
    ModalDialog(QWidget* content, DialogLook look, bool barrierDismissible);

    struct State {
        bool closing = false;  // closed, its action still running
        std::optional<bool> value;
        std::vector<std::function<void(bool)>> waiters;
        void resolve(bool answer);
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QWidget* m_card;
    QWidget* m_content;
    DialogLook m_look;
    bool m_barrierDismissible;
};
