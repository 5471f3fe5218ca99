#include "app/components/modal_dialog.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/overlay_layer.h"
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
            shadow->setColor(QColor(0, 0, 0, 50));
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
        p.setBrush(Qt::white);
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
    layer->insert(dialog, OverlayLayer::Kind::dialog, true);
    return dialog;
}

ModalDialog::~ModalDialog() {
    if (m_state->value) return;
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

void ModalDialog::resolve(bool value) {
    if (m_state->value) return;
    m_state->value = value;
    auto waiters = std::move(m_state->waiters);
    for (auto& waiter : waiters) waiter(value);
}

void ModalDialog::close(bool result) {
    if (m_state->value) return;
    resolve(result);
    hide();
    emit closed(result);
    // Later: the close usually comes from a button inside the dialog.
    deleteLater();
}

ModalDialog* ModalDialog::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto dialog = qobject_cast<ModalDialog*>(w)) return dialog;
    return nullptr;
}

void ModalDialog::closeFrom(QWidget* inside, bool result) {
    if (auto dialog = of(inside)) dialog->close(result);
}

QCoro::Task<bool> ModalDialog::result() {
    auto state = m_state;
    // A named callable: g++ 12 destroys a lambda temporary of a co_await a
    // second time, which would release `state` once too often.
    std::function<void(std::function<void(bool)>)> start = [state](std::function<void(bool)> resolve) {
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

void ModalDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}
