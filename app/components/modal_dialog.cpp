#include "app/components/modal_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/controls_style.h"
#include "app/framework/callback_awaiter.h"

namespace {

class Card : public QWidget {
public:
    explicit Card(DialogLook look) : m_look(std::move(look)) {
        setObjectName("dialogCard");
        if (m_look.shadow) {
            auto shadow = new QGraphicsDropShadowEffect(this);
            shadow->setBlurRadius(24);
            shadow->setOffset(0, 4);
            shadow->setColor(controls_style::kDialogShadow);
            setGraphicsEffect(shadow);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_look.border)
            p.setPen(QPen(*m_look.border, 0.5));
        else
            p.setPen(Qt::NoPen);
        p.setBrush(controls_style::kDialogSurface);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), m_look.radius, m_look.radius);
    }
    // Taps on the card stay on the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    DialogLook m_look;
};

}  // namespace

ModalDialog::ModalDialog(QWidget* content, DialogLook look, bool barrierDismissible)
    : m_content(content), m_look(std::move(look)), m_barrierDismissible(barrierDismissible) {
    setObjectName("modalDialog");
    m_card = new Card(m_look);
    m_card->setParent(this);
    auto layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (m_look.fixedSize) {
        m_card->setFixedSize(*m_look.fixedSize);
    } else {
        if (m_look.width > 0) m_card->setFixedWidth(m_look.width);
        m_card->adjustSize();
    }
}

ModalDialog* ModalDialog::show(OverlayLayer* layer, QWidget* content, DialogLook look, bool barrierDismissible) {
    if (!layer || !layer->rootWidget()) {
        delete content;
        return nullptr;
    }
    auto dialog = new ModalDialog(content, std::move(look), barrierDismissible);
    // A dialog whose only control is its close icon holds the keys itself:
    // a reader hears it as a dialog called by its title, the first text it
    // shows.
    QString title = content->accessibleName();
    if (title.isEmpty())
        for (const QLabel* label : content->findChildren<QLabel*>())
            if (!label->text().isEmpty() && label->textFormat() != Qt::RichText) {
                title = label->text();
                break;
            }
    Accessible::describe(dialog, QAccessible::Dialog, title);
    layer->insert(dialog, OverlayLayer::Kind::dialog, true);
    return dialog;
}

ModalDialog::~ModalDialog() {
    // Answered already, or about to be by the close that runs an action.
    if (m_state->value || m_state->closing) return;
    // Torn down without an answer: false, on the next turn, so no awaiting
    // code runs inside a destructor.
    m_state->value = false;
    QMetaObject::invokeMethod(
        qApp,
        [waiters = std::move(m_state->waiters)] {
            for (auto& waiter : waiters) waiter(false);
        },
        Qt::QueuedConnection);
}

void ModalDialog::State::resolve(bool answer) {
    if (value) return;
    value = answer;
    auto pending = std::move(waiters);
    for (auto& waiter : pending) waiter(answer);
}

void ModalDialog::close(bool result, const std::function<void()>& then) {
    if (isClosed()) return;
    m_state->closing = true;
    // The answer comes last, even when the action throws or deletes the
    // dialog; the state outlives both.
    struct Answer {
        std::shared_ptr<State> state;
        bool value;
        ~Answer() { state->resolve(value); }
    } answer{m_state, result};
    QPointer<ModalDialog> self(this);
    hide();
    emit closed(result);
    // Later: the close usually comes from a button inside the dialog.
    if (self) deleteLater();
    if (then) then();
}

ModalDialog* ModalDialog::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto dialog = qobject_cast<ModalDialog*>(w)) return dialog;
    return nullptr;
}

void ModalDialog::closeFrom(QWidget* inside, bool result, const std::function<void()>& then) {
    if (auto dialog = of(inside))
        dialog->close(result, then);
    else if (then)
        then();
}

QCoro::Task<bool> ModalDialog::result() {
    // Named, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice, which dropped a reference to the state too many.
    std::function<void(std::function<void(bool)>)> start = [state = m_state](std::function<void(bool)> resolve) {
        if (state->value)
            resolve(*state->value);
        else
            state->waiters.push_back(std::move(resolve));
    };
    co_return co_await fw::awaitCallback<bool>(std::move(start));
}

QCoro::Task<bool> ModalDialog::resultOf(ModalDialog* dialog) {
    if (!dialog) co_return false;
    co_return co_await dialog->result();
}

void ModalDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBarrier);
}

void ModalDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_barrierDismissible) close(false);
}

QAbstractButton* ModalDialog::primaryButton() const {
    std::vector<QAbstractButton*> actions;
    QAbstractButton* primary = nullptr;
    for (QAbstractButton* b : m_card->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || !b->isEnabled()) continue;
        if (auto* e = qobject_cast<CorvaneElevatedButton*>(b)) {
            actions.push_back(b);
            // The filled button of the row; the last one where there are more.
            if (!e->options().plain && e->options().type != CorvaneElevatedButtonType::info) primary = b;
        } else if (b->objectName().startsWith(QLatin1String("dialogButton_"))) {
            actions.push_back(b);
        }
    }
    if (primary) return primary;
    return actions.size() == 1 ? actions.front() : nullptr;
}

void ModalDialog::dismiss() {
    if (auto icon = m_card->findChild<HoverCloseButton*>("closeIcon"); icon && icon->isVisible()) return icon->click();
    // No close icon: the one other button of a two-button row (its cancel).
    std::vector<QAbstractButton*> others;
    QAbstractButton* primary = primaryButton();
    for (QAbstractButton* b : m_card->findChildren<QAbstractButton*>())
        if (b != primary && b->isVisible() && b->isEnabled() && qobject_cast<CorvaneElevatedButton*>(b))
            others.push_back(b);
    if (primary && others.size() == 1) others.front()->click();
}

void ModalDialog::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Escape does what the close icon (or the cancel) does; a dialog that
    // must be answered has neither and stays.
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        dismiss();
        event->accept();
        return;
    }
    // Enter runs the focused button, else the primary one. A field with its own Enter rule (the
    // rename box) takes the key first; a multi-line field keeps it for its
    // new lines, so only what the fields let through comes here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        // The button that shows the focus is the one Enter presses.
        auto* focused = qobject_cast<QAbstractButton*>(window()->focusWidget());
        if (focused && m_card->isAncestorOf(focused) && focused->isEnabled())
            focused->click();
        else if (QAbstractButton* primary = primaryButton())
            primary->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

bool ModalDialog::focusNextPrevChild(bool next) {
    // Tab never leaves the dialog: it wraps around its own controls. (Qt
    // also asks a widget that is being hidden; that is Qt's to answer.)
    if (isHidden()) return QWidget::focusNextPrevChild(next);
    const std::vector<QWidget*> stops = OverlayLayer::tabStops(this);
    if (stops.empty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    const QWidget* current = window()->focusWidget();
    const auto at = std::find(stops.begin(), stops.end(), current);
    std::size_t index = 0;
    if (at == stops.end())
        index = next ? 0 : stops.size() - 1;
    else if (next)
        index = (std::size_t(at - stops.begin()) + 1) % stops.size();
    else
        index = (std::size_t(at - stops.begin()) + stops.size() - 1) % stops.size();
    stops[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

#include "moc_modal_dialog.cpp"
