/*
 * Builds short-lived notices and puts them on the root overlay layer as toast entries, which the
 * layer stacks above dialogs and leaves alone when it closes the rest. Each public call picks an
 * icon or a bar, inserts the widget, positions it, starts its expiry and announces the text for
 * accessibility. The order matters: the layer reparents the widget on insertion, so the position
 * is set afterwards. Without a root layer the call does nothing.
 */
#include "app/components/toast_util.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/config/style/controls_style.h"
#include "app/config/theme_util.h"
#include "app/framework/clock.h"

namespace {

constexpr int kTop = 100;
constexpr int kToastPadX = 16;
constexpr int kToastPadY = 14;
constexpr int kIcon = 20;
constexpr int kGap = 8;
constexpr qreal kToastRadius = 6;

// A notice that removes itself at once after its time, without fading; the
// timer dies with the notice.
class Notice : public QWidget {
public:
    void expireAfter(std::chrono::milliseconds duration) {
        m_timer = fw::Clock::instance().createTimer();
        // Guarded, so a callback that runs after the notice has gone finds null and does nothing.
        QPointer<QWidget> self(this);
        m_timer->start(int(duration.count()), false, [self] {
            if (!self) return;
            self->hide();
            // Deferred because this runs inside the callback of a timer the notice owns; deleting
            // at once would destroy that timer during its own call. Hiding first makes the notice
            // vanish without waiting for the event loop.
            self->deleteLater();
        });
    }

private:
    std::unique_ptr<fw::ClockTimer> m_timer;
};

class Toast : public Notice {
public:
    Toast(const QString& icon, const QString& text) : m_icon(icon), m_text(text) {
        setObjectName("toast");
        setProperty("text", text);
        setProperty("icon", icon);
        // Clicks pass through to whatever lies under the toast.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QFontMetricsF metrics(ComponentStyle::appFont(14));
        // Measured with the same font that paintEvent draws with; the two must stay equal or the
        // text no longer fits its box. Rounding up keeps a fractional width from losing its last
        // pixel.
        const int textWidth = int(std::ceil(metrics.horizontalAdvance(text)));
        const int height = std::max<int>(kIcon, int(std::ceil(metrics.height()))) + 2 * kToastPadY;
        // Text 100 px wide gives 100 + 20 + 8 + 32 = 160 px. The height is at least 20 + 28 = 48
        // px, more if the font is taller than the icon.
        resize(textWidth + kIcon + kGap + 2 * kToastPadX, height);
        auto shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(6);
        shadow->setOffset(0, 0);
        shadow->setColor(controls_style::kToastShadow);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(controls_style::kToastSurface);
        p.drawRoundedRect(QRectF(rect()), kToastRadius, kToastRadius);
        Assets::paint(p, m_icon, QRectF(kToastPadX, (height() - kIcon) / 2.0, kIcon, kIcon));
        p.setPen(ThemeUtil::getColor(ThemeColor::auth_page_black));
        p.setFont(ComponentStyle::appFont(14));
        // Starts at 16 + 20 + 8 = 44 px and runs to the right edge, so the right padding serves as
        // slack for the text.
        const QRect textBox(kToastPadX + kIcon + kGap, 0, width() - (kToastPadX + kIcon + kGap), height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextDontClip, m_text);
    }

private:
    QString m_icon;
    QString m_text;
};

constexpr int kBarPad = 16;
constexpr int kBarLineGap = 4;

class MessageBar : public Notice {
public:
    MessageBar(const QString& title, const QString& message, int width) {
        setObjectName("messageBar");
        setProperty("title", title);
        setProperty("message", message);
        // A plain QWidget subclass paints its style sheet background only with this attribute set.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#messageBar { background: %1; }").arg(controls_style::kMessageBarBackgroundCss));
        auto column = new QVBoxLayout(this);
        column->setContentsMargins(kBarPad, kBarPad, kBarPad, kBarPad);
        column->setSpacing(kBarLineGap);
        column->addWidget(ComponentStyle::plainLabel(title, 16, controls_style::kMessageBarText, this, QFont::Bold));
        column->addWidget(ComponentStyle::plainLabel(message, 14, controls_style::kMessageBarText, this));
        // The width is fixed first, so that adjustSize() then settles the height around the two
        // labels.
        setFixedWidth(width);
        adjustSize();
    }
};

enum class Place { top, middle };

void show(const QString& icon, const QString& text, std::chrono::milliseconds duration, Place place = Place::top) {
    OverlayLayer* layer = OverlayLayer::rootLayer();
    if (!layer || !layer->rootWidget()) return;  // no window yet: nowhere to show it
    auto toast = new Toast(icon, text);
    layer->insert(toast, OverlayLayer::Kind::toast);
    const QWidget* root = layer->rootWidget();
    const int y = place == Place::top ? kTop : (root->height() - toast->height()) / 2;
    // Centred from the sizes at this moment: a 160 px toast in a 1000 px root lands at x = 420. A
    // later resize of the root does not move it.
    toast->move((root->width() - toast->width()) / 2, y);
    toast->expireAfter(duration);
    Accessible::announce(layer->rootWidget(), text);
}

QString iconOf(ToastUtil::Look look) {
    switch (look) {
        case ToastUtil::Look::warning:
            return "assets/icons/common/icon_warn.png";
        case ToastUtil::Look::success:
            return "assets/icons/common/icon_success.png";
        case ToastUtil::Look::info:
            // Info shares the return after the switch, which also gives the function a result for
            // a value outside the enum.
            break;
    }
    return "assets/icons/common/icon_info.png";
}

}  // namespace

void ToastUtil::showWarning(const QString& text, std::chrono::milliseconds duration) {
    show(iconOf(Look::warning), text, duration);
}

void ToastUtil::showSuccess(const QString& text, std::chrono::milliseconds duration) {
    show(iconOf(Look::success), text, duration);
}

void ToastUtil::showInfo(const QString& text) { show(iconOf(Look::info), text, std::chrono::seconds(1)); }

void ToastUtil::showInMiddle(Look look, const QString& text, std::chrono::milliseconds duration) {
    show(iconOf(look), text, duration, Place::middle);
}

void ToastUtil::showMessageBar(const QString& title, const QString& message, std::chrono::milliseconds duration) {
    OverlayLayer* layer = OverlayLayer::rootLayer();
    if (!layer || !layer->rootWidget()) return;
    // The bar takes the root's width once; it is not inserted as a window-filling entry, so it
    // keeps that width if the root is resized.
    auto bar = new MessageBar(title, message, layer->rootWidget()->width());
    // On the toasts' level: above every dialog, living its own time.
    layer->insert(bar, OverlayLayer::Kind::toast);
    bar->move(0, 0);
    bar->expireAfter(duration);
    Accessible::announce(layer->rootWidget(), title + QStringLiteral(": ") + message);
}
