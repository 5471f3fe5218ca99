/*
 * Couples one row of playback controls to a ReviewLogic in both directions: observables of the
 * state refresh the slider, the time text, the speed image and the play button, and presses call
 * back into the logic. A change the user makes on the slider seeks, the seek sets the play
 * position, and that position returns through the range binding, which writes it with signals
 * blocked so that it does not seek again. The speed menu is an entry on the window's overlay
 * layer, followed by one guarded pointer, so the row closes it itself when it is destroyed.
 */
#include "app/pages/review/playback_toolbar.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/review_style.h"
#include "app/framework/task.h"
#include "app/pages/review/review_logic.h"
#include "app/utils/date_util.h"

using review::Ms;

namespace {

QString icon(const QString& name) { return QStringLiteral("assets/icons/detail_transcribe/") + name; }

// The 4 px track, black where played, and a round 6 px knob without halo.
// A press on the groove jumps to the second under the pointer instead of
// paging, and a drag follows the pointer; both count the whole seconds
// passed, truncated, so a point inside a second belongs to it (QSlider's own
// mapping rounds to the nearest value).
class PositionSlider : public QSlider {
public:
    PositionSlider() : QSlider(Qt::Horizontal) {
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A recording shorter than one second gives the range 0 to 0, where there is nothing to
        // choose; such presses, and those of other buttons, keep QSlider's own handling.
        if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
            QSlider::mousePressEvent(event);
            return;
        }
        event->accept();
        const QPoint at = event->position().toPoint();
        // The knob itself is taken at its own second; the groove at the
        // point pressed.
        m_grabX = at.x();
        // A knob gripped off its centre would jump by a few pixels' worth of time if the point
        // were used, so the grip starts from the value shown.
        m_grabSeconds = handleRect().contains(at) ? double(value()) : secondsAt(at.x());
        // Comes before the position: it emits sliderPressed, so the press is reported ahead of the
        // first seek, and from here on the range binding leaves the knob alone. With QSlider's
        // default tracking, every position set while the knob is down also emits valueChanged.
        setSliderDown(true);
        setSliderPosition(truncated(m_grabSeconds));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!isSliderDown()) {
            QSlider::mouseMoveEvent(event);
            return;
        }
        event->accept();
        const int span = trackSpan();
        // Measured from the press point, not from the last move, so the truncation never adds up.
        // With a span of 300 px and 600 s, a pointer 10 px to the right of a press at 42 s gives
        // 62 s. A groove no wider than the knob leaves the time as it was.
        const double moved = span > 0 ? double(event->position().toPoint().x() - m_grabX) / span : 0;
        setSliderPosition(truncated(m_grabSeconds + moved * (maximum() - minimum())));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only the left button ends the drag; another one let go meanwhile leaves the knob held.
        if (!isSliderDown() || event->button() != Qt::LeftButton) {
            QSlider::mouseReleaseEvent(event);
            return;
        }
        event->accept();
        // Emits sliderReleased, and the next play position may move the knob again.
        setSliderDown(false);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QStyleOptionSlider option;
        initStyleOption(&option);
        // The knob is drawn at the centre of the style's own handle rectangle, the same one the
        // press tests, so what is seen and what can be gripped stay together. The share of the
        // range is used only when the style returns no valid rectangle.
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const double y = height() / 2.0;
        // An inset of one knob radius at both ends, so that the round knob is not cut off at the
        // first and last second.
        const double left = 6, right = width() - 6.0;
        const double span = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
        const double x = handle.isValid() ? handle.center().x() : left + span * (right - left);
        p.setPen(Qt::NoPen);
        p.setBrush(review_style::kSliderTrack);
        p.drawRoundedRect(QRectF(left, y - 2, right - left, 4), 2, 2);
        p.setBrush(review_style::kSliderPlayed);
        // The handle's centre can lie left of the inset, which would give the played part a
        // negative width.
        p.drawRoundedRect(QRectF(left, y - 2, std::max(0.0, x - left), 4), 2, 2);
        p.setBrush(review_style::kSliderKnob);
        p.drawEllipse(QPointF(x, y), 6, 6);
    }

private:
    QRect subControl(QStyle::SubControl control) const {
        // The geometry is asked of the style each time, so it follows the current width, range and
        // position without a cache to keep up to date.
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, control, this);
    }
    QRect handleRect() const { return subControl(QStyle::SC_SliderHandle); }
    // The pixels the knob's centre travels from the first second to the last.
    int trackSpan() const { return subControl(QStyle::SC_SliderGroove).width() - handleRect().width(); }
    // The time at the centre of pixel column `x`, in seconds from the start.
    double secondsAt(int x) const {
        const int span = trackSpan();
        if (span <= 0) return minimum();
        // At the first second the knob's centre stands half a knob inside the groove, so the scale
        // starts there and not at the groove's edge.
        const double start = subControl(QStyle::SC_SliderGroove).x() + handleRect().width() / 2.0;
        // With a groove of 312 px from 0, a knob of 12 px and 600 s, the span is 300 and the start
        // 6; column 156 gives (156.5 - 6) / 300 * 600 = 301 s.
        return minimum() + (x + 0.5 - start) / span * (maximum() - minimum());
    }
    // The tiny addition keeps a result that should be exactly 301 but comes out as 300.999… from
    // falling to 300. Points beyond the ends are clamped to the first or last second.
    int truncated(double seconds) const { return std::clamp(int(std::floor(seconds + 1e-9)), minimum(), maximum()); }

    int m_grabX = 0;             // where the drag began
    double m_grabSeconds = 0.0;  // and the time there
};

}  // namespace

// `logic` must not be null here, as its state is read at once; later callbacks go through guarded
// pointers and do nothing once it is gone.
PlaybackToolbar::PlaybackToolbar(ReviewLogic* logic, QWidget* parent) : QWidget(parent), m_logic(logic) {
    setObjectName("playbackToolbar");
    setFixedHeight(32);
    DetailTranscribeState& s = logic->reviewState();
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_slider = new PositionSlider;
    m_slider->setObjectName("positionSlider");
    m_slider->setAccessibleName(QStringLiteral("播放进度"));
    QPointer<ReviewLogic> guarded(logic);
    // Bound to both the duration and the position, so it ignores its argument and reads the two
    // afresh: 65 400 ms of 200 900 ms become 65 of 200.
    auto range = [this, guarded](Ms) {
        if (!guarded) return;
        const int maximum = int(guarded->reviewState().audioDuration().count() / 1000);
        const int value = int(guarded->reviewState().playPosition().count() / 1000);
        // The position comes about 20 times a second; the slider shows whole seconds.
        if (maximum == m_slider->maximum() && (value == m_slider->value() || m_slider->isSliderDown())) return;
        // Stands before setRange as well, because a shorter range can clamp the value and emit
        // valueChanged, which would seek. The slider still repaints, since that does not depend on
        // signals.
        const QSignalBlocker quiet(m_slider);
        m_slider->setRange(0, maximum);
        // While the user holds the knob, the position does not pull it away.
        if (!m_slider->isSliderDown()) m_slider->setValue(value);
    };
    fw::bind(s.audioDuration, m_slider, range);
    fw::bind(s.playPosition, m_slider, range);
    // Only the user's changes seek; values from the position come in with signals blocked.
    connect(m_slider, &QSlider::valueChanged, this, [guarded](int seconds) {
        // Widened before the multiplication, which would overflow an int above 2 147 483 seconds.
        if (guarded) guarded->seekTo(Ms(qint64(seconds) * 1000));
    });
    // PositionSlider handles the press itself, so this signal and sliderReleased come from its
    // setSliderDown calls; they frame a drag in the reports.
    connect(m_slider, &QSlider::sliderPressed, this, [guarded] {
        if (guarded) guarded->report("FD2507002001");
    });
    connect(m_slider, &QSlider::sliderReleased, this, [guarded] {
        if (guarded) guarded->report("FD2507002002");
    });
    row->addWidget(m_slider, 1);
    row->addSpacing(16);

    m_time = new QLabel;
    m_time->setObjectName("timeText");
    m_time->setStyleSheet(QStringLiteral("font-family: misans; font-size: 14px; font-weight: 400; color: %1;")
                              .arg(review_style::kTimeTextCss));
    fw::bind(s.playPosition, m_time, [this, guarded](Ms position) {
        if (!guarded) return;
        // The text shows whole seconds: it is built again only when one
        // passes (or the project's duration arrives).
        const auto& project = guarded->reviewState().projectInfo;
        // No binding follows projectInfo, so a project that loads later is noticed at the next
        // position update. An absent project stays distinct from a duration of zero.
        const std::optional<qint64> duration = project ? std::optional<qint64>(project->duration) : std::nullopt;
        // Clamped before the comparison, so positions past the end all fall on the same last
        // second.
        position = guarded->withinDuration(position);
        const qint64 second = position.count() / 1000;
        // The shown second starts at -1 and a clamped position is never negative, so the first
        // call gets past this test and writes the text.
        if (second == m_shownSecond && duration == m_shownDuration) return;
        m_shownSecond = second;
        m_shownDuration = duration;
        m_time->setText(DurationUtil::formatDuration(position) + " / " + DurationUtil::formatMilliseconds(duration));
    });
    row->addWidget(m_time);
    row->addSpacing(44);

    m_speedButton = new QWidget;
    m_speedButton->setObjectName("speedButton");
    m_speedButton->setFixedSize(45, 22);
    m_speedButton->setAttribute(Qt::WA_StyledBackground);
    // The hover flag is kept in the logic, and the button changes through the binding on it below,
    // not from here.
    const auto hoverSpeed = [this](bool over) {
        if (m_logic) m_logic->speedHover.set(over);
    };
    // The helper captures this row and is a member of it, so it is destroyed before the base class
    // deletes the button it watches.
    m_speedPointer = std::make_unique<Clickable>(
        m_speedButton,
        Clickable::Options{.onPress = [this] { showSpeedOverlay(); }, .onHover = hoverSpeed, .pointingCursor = true});
    auto speedRow = new QHBoxLayout(m_speedButton);
    speedRow->setContentsMargins(4, 0, 4, 0);
    m_speedImage = new AssetImage(icon("triple-speed-v1.0.svg"), QSize(36, 22));
    // The image covers most of the button; without this it would take the presses and hovers meant
    // for the button.
    m_speedImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    speedRow->addWidget(m_speedImage, 0, Qt::AlignCenter);
    fw::bind(s.currentSpeed, m_speedButton, [this](double) { updateSpeedButton(); });
    fw::bind(logic->speedHover, m_speedButton, [this](bool) { updateSpeedButton(); });
    row->addWidget(m_speedButton);
    row->addSpacing(16);

    auto back = new ClickableSvgWidget({icon("quick-retreat.svg"), icon("quick-retreat_hover.svg"), 32, 32,
                                        [guarded] {
                                            if (guarded) guarded->rewind();
                                        },
                                        QStringLiteral("快退"), ArrowDirection::top});
    back->setObjectName("rewindButton");
    row->addWidget(back);
    row->addSpacing(16);
    // A layout of its own holds the place in the row while rebuildPlayButton swaps the widget
    // inside, so it has to exist before isPlaying is bound.
    m_playSlot = new QHBoxLayout;
    m_playSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_playSlot);
    fw::bind(s.isPlaying, this, [this](bool playing) { rebuildPlayButton(playing); });
    row->addSpacing(16);
    auto forward = new ClickableSvgWidget({icon("quick-forward.svg"), icon("quick-forward_hover.svg"), 32, 32,
                                           [guarded] {
                                               if (guarded) guarded->fastForward();
                                           },
                                           QStringLiteral("快进"), ArrowDirection::top});
    forward->setObjectName("forwardButton");
    row->addWidget(forward);
}

// The menu does not hang under this widget and would outlive it. The speed button that closing
// looks at still exists, as children are deleted later, in the base destructor.
PlaybackToolbar::~PlaybackToolbar() { closeSpeedOverlay(); }

void PlaybackToolbar::updateSpeedButton() {
    if (!m_logic) return;
    const QString speed = review::speedText(m_logic->reviewState().currentSpeed());
    // The rate's text is part of the asset name, as in triple-speed-v1.0.svg, so a rate added to
    // review::kSpeeds needs an image named this way.
    m_speedImage->setAsset(icon("triple-speed-v" + speed + ".svg"));
    Accessible::describe(m_speedButton, QAccessible::ButtonMenu, QStringLiteral("倍速 ") + speed + "x");
    // The style is tied to the object name, so it does not spread to the image inside the button.
    m_speedButton->setStyleSheet(m_logic->speedHover()
                                     ? QStringLiteral("#speedButton { background: %1; border-radius: 2px; }")
                                           .arg(review_style::kSpeedButtonHoverCss)
                                     : QStringLiteral("#speedButton { background: transparent; }"));
}

void PlaybackToolbar::rebuildPlayButton(bool playing) {
    // Space on the button swaps it: the keyboard stays on the new one.
    const bool hadFocus = ClickableSvgWidget::hasKeyboardFocus(m_playButton);
    // Not deleted at once: a press on this very button can lead here through the player's state,
    // and its handler may still be running.
    if (m_playButton) m_playButton->deleteLater();
    QPointer<ReviewLogic> guarded(m_logic);
    ClickableSvgWidget::Spec spec;
    // A press only asks the player. The button changes when the player's new state comes back
    // through isPlaying, so a request that fails leaves it as it was.
    if (playing) {
        spec = {icon("resume.svg"),
                icon("resume_hover.svg"),
                32,
                32,
                [guarded] {
                    if (guarded) fw::startTask(guarded->pauseAudio(), "playbackToolbar");
                },
                QStringLiteral("暂停"),
                ArrowDirection::top};
    } else {
        spec = {icon("play.svg"),
                icon("play_hover.svg"),
                32,
                32,
                [guarded] {
                    if (guarded) fw::startTask(guarded->playAudio(), "playbackToolbar");
                },
                QStringLiteral("播放"),
                ArrowDirection::top};
    }
    m_playButton = new ClickableSvgWidget(spec);
    m_playButton->setObjectName(playing ? "pauseButton" : "playButton");
    m_playSlot->addWidget(m_playButton);
    // Only after addWidget, which gives the new button its parent and so its place in the window.
    if (hadFocus) static_cast<ClickableSvgWidget*>(m_playButton)->takeKeyboardFocus();
}

QPoint PlaybackToolbar::speedMenuPlace(const QRect& button) {
    // A 45 by 22 button at (500, 700) gives left 500 + 22 - 48 = 474 and top 700 - 15 - 214 = 471.
    // At y 100 the top would be -129, so the menu goes below, at 100 + 22 + 8 = 130.
    const int left = button.x() + button.width() / 2 - kMenuWidth / 2;
    int top = button.y() - 15 - 214;
    if (top < 0) top = button.y() + button.height() + 8;
    return {left, top};
}

void PlaybackToolbar::closeSpeedOverlay() {
    // The keyboard that was in the menu goes back to its button.
    QWidget* focus = QApplication::focusWidget();
    // Asked before the menu is let go, as the focus is lost with it. With no menu open the whole
    // method does nothing.
    const bool hadFocus = m_speedMenu && focus && m_speedMenu->isAncestorOf(focus);
    // Deleted later, because a tap on one of the menu's own entries leads here. The pointer is
    // cleared at once, so the next press opens a new menu instead of closing the dying one.
    if (m_speedMenu) m_speedMenu->deleteLater();
    m_speedMenu = nullptr;
    if (hadFocus && m_speedButton->isVisible()) m_speedButton->setFocus(Qt::OtherFocusReason);
}

void PlaybackToolbar::showSpeedOverlay() {
    if (m_speedMenu) {
        closeSpeedOverlay();
        return;
    }
    if (!m_logic || !m_speedButton->isVisible()) return;
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget()) return;
    QWidget* root = layer->rootWidget();
    // The card is placed in the root widget's coordinates, so the button's place is translated to
    // them first.
    const QRect button(m_speedButton->mapTo(root, QPoint(0, 0)), m_speedButton->size());
    QPointer<PlaybackToolbar> self(this);
    auto entry = new TapCatcher([self] {
        if (self) self->closeSpeedOverlay();
    });
    entry->setObjectName("speedMenuEntry");
    auto card = new QWidget(entry);
    card->setObjectName("speedMenu");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#speedMenu { background: %1; border: 1px solid %2; border-radius: 6px; }")
                            .arg(review_style::kSpeedMenuBackgroundCss, review_style::kSpeedMenuBorderCss));
    card->setGeometry(QRect(speedMenuPlace(button), QSize(kMenuWidth, kMenuHeight)));
    auto shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 1);
    shadow->setColor(review_style::kSpeedMenuShadow);
    card->setGraphicsEffect(shadow);
    auto column = new QVBoxLayout(card);
    column->setContentsMargins(6, 6, 6, 4);
    column->setSpacing(2);
    const double current = m_logic->reviewState().currentSpeed();
    // Read while the button still holds the focus, before the menu goes in.
    const bool byKeyboard = m_speedButton->hasFocus();
    QWidget* currentItem = nullptr;
    for (const double rate : review::kSpeeds) {
        // Exact comparison of doubles works here because setPlaybackSpeed stores the rate as it
        // was passed, without arithmetic on it.
        auto item = new SpeedMenuItem(rate, rate == current, [self, rate] {
            if (!self) return;
            // Closed first, so the menu is gone even while the player is still taking the new
            // rate.
            self->closeSpeedOverlay();
            if (self->m_logic) fw::startTask(self->m_logic->setPlaybackSpeed(rate), "playbackToolbar");
        });
        item->setObjectName("speedItem" + review::speedText(rate));
        Accessible::describe(item, QAccessible::MenuItem, review::speedText(rate) + "x");
        if (rate == current) currentItem = item;
        // The entries become direct children of the card in the order of kSpeeds, which the arrow
        // keys rely on.
        column->addWidget(item);
    }
    column->addSpacing(2);
    layer->insert(entry, OverlayLayer::Kind::popup, true);
    m_speedMenu = entry;
    // Opened from the keyboard: the keys go on in the menu, at the current rate.
    if (byKeyboard && currentItem) currentItem->setFocus(Qt::TabFocusReason);
}

SpeedMenuItem::SpeedMenuItem(double rate, bool isSelected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_rate(rate),
      m_isSelected(isSelected),
      // (The tap may delete this entry with its menu: the helper runs a copy.)
      m_pointer(this, std::move(onTap), {.takesPress = true, .pointingCursor = true}) {
    setFixedHeight(32);
}

void SpeedMenuItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Arrow keys carry the keypad modifier on some platforms, macOS among them, so it is ignored;
    // with any other modifier the key is left to QWidget.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || (key != Qt::Key_Down && key != Qt::Key_Up))
        return QWidget::keyPressEvent(event);
    event->accept();
    const auto rates = parentWidget()->findChildren<SpeedMenuItem*>(Qt::FindDirectChildrenOnly);
    // There is no wrapping: Up on the first entry gives -1 and the focus stays, though the key
    // still counts as handled.
    const qsizetype at = rates.indexOf(this) + (key == Qt::Key_Down ? 1 : -1);
    if (at >= 0 && at < rates.size()) rates[at]->setFocus(Qt::TabFocusReason);
}

void SpeedMenuItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor field = review_style::kSpeedRowBackground;
    QColor text = review_style::kSpeedRowText;
    // Selection wins over hover, so the current rate keeps its colours under the pointer.
    if (m_isSelected) {
        field = review_style::kSpeedRowSelected;
        text = review_style::kSpeedRowSelectedText;
    } else if (isHovered()) {
        field = review_style::kSpeedRowHovered;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(field);
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    QFont font(QStringLiteral("misans"));
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(text);
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, review::speedText(m_rate) + "X");
}

#include "moc_playback_toolbar.cpp"
