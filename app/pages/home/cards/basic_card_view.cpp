/*
 * Builds a home card as one scrolled column: title and start button, chip marquee, recorder mode
 * list, language choice and real-time switch. The controls pass what the user does to
 * HomeBasicCardLogic, and bindings on its values bring changes back to the switch, the chips and
 * the frame. Selection takes the same way round: an application-wide event filter writes
 * selectedCardType, and the binding on it fades the frame. The constructor makes only the bare
 * card; build() adds the content and the fade, and painting copes with the time before it.
 */
#include "app/pages/home/cards/basic_card_view.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/buttons.h"
#include "app/components/common_dropdown.h"
#include "app/components/component_style.h"
#include "app/config/style/home_style.h"
#include "app/config/theme_util.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/home/cards/auto_scroll_container.h"
#include "app/utils/log_util.h"

namespace {

constexpr int kSide = 24;
constexpr int kVertical = 32;
constexpr int kGlow = 2;  // the margin the dropdowns keep around their boxes for the open glow

// "开始" with its arrow: 80 × 32, fully rounded, white on #0571E7 (#2F91EC under the pointer).
class StartButton : public QWidget {
public:
    StartButton(std::function<void()> onPress, QWidget* parent)
        : QWidget(parent),
          m_onPress(std::move(onPress)),
          // The field border's blue is the fill's own: the ring is the
          // text's white, inside the fill.
          m_keys(
              this,
              {.onKey = m_onPress, .focusColor = home_style::kStartButtonText, .focusRadius = 13, .focusInset = 2.5}) {
        setObjectName("cardStartButton");
        setFixedSize(80, 32);
        setCursor(Qt::PointingHandCursor);
    }
    bool hovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_hovered ? home_style::kStartButtonHover : home_style::kStartButton);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        const QString text = AppLocalizations::pick("开始", "action");
        const QFont font = ComponentStyle::appFont(14);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text);
        // Centres the text, a gap of 4 and the 16 wide arrow as one: a 28 wide text gives (80 - 28
        // - 4 - 16) / 2 = 16, with the arrow from 48 to 64.
        const int left = (width() - textWidth - 4 - 16) / 2;
        p.setPen(home_style::kStartButtonText);
        p.setFont(font);
        p.drawText(QRect(left, 0, textWidth, height()), Qt::AlignVCenter | Qt::TextSingleLine, text);
        Assets::paint(p, "assets/icons/home/right.svg", QRectF(left + textWidth + 4, (height() - 16) / 2.0, 16, 16));
    }
    void enterEvent(QEnterEvent*) override {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        m_hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release has to fall inside the button, so dragging off it before letting go cancels
        // the press.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPress) m_onPress();
    }

private:
    // Has to stay declared before m_keys, whose initialiser reads it; members are initialised in
    // the order of declaration.
    std::function<void()> m_onPress;
    Clickable m_keys;  // Space and Enter start, as a click does
    bool m_hovered = false;
};

// The card's height is fixed: its texts get the design's line boxes, not the
// font's, or a font with a taller line (Noto CJK) would push the last row
// past the card's end.
QLabel* caption(const QString& text, QWidget* parent) {
    return ComponentStyle::lineLabel(text, 14, ThemeUtil::getColor(ThemeColor::home_trans_card_recorder_mode_font),
                                     parent, ComponentStyle::lineHeight(14));
}

// A row that lines up with the dropdowns' boxes (which keep a glow margin).
QWidget* inset(QWidget* child) {
    // The holder has no parent until the caller's layout adopts it. Adding the child moves it in
    // here, whatever parent it was made with.
    auto holder = new QWidget;
    auto layout = new QHBoxLayout(holder);
    layout->setContentsMargins(kGlow, 0, kGlow, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    return holder;
}

}  // namespace

BasicCardView::BasicCardView(CardType type, QWidget* parent) : QWidget(parent), m_type(type) {
    setObjectName(cardTypeName() + "Card");
    setFixedSize(kSize);
    m_logic = HomeBasicCardLogic::ensure();
    // A press anywhere on the card, children included, selects it.
    qApp->installEventFilter(this);
}

// Taken off before the base destructors run, so events sent while the children are torn down do
// not reach a card already half gone.
BasicCardView::~BasicCardView() { qApp->removeEventFilter(this); }

// Selection is not stored in the card: it is the logic's one selectedCardType compared with this
// card's name, and false once the logic is gone.
bool BasicCardView::isSelected() const { return m_logic && m_logic->selectedCardType() == cardTypeName(); }

// Needs a live m_logic, which is used unchecked here, and is meant for one call: a second would
// lay another scroll area, animation and set of bindings over the first.
void BasicCardView::build() {
    m_logic->initTranslationSrcLanguageInfo();
    auto scroll = new QScrollArea(this);
    scroll->setObjectName("cardContent");
    scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: Tab moves through its controls
    // Set once is enough, as the constructor fixed the card's size.
    scroll->setGeometry(rect());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(ComponentStyle::thinScrollAreaSheet(home_style::kCardScrollHandleCss, 6, "12px 2px 12px 0"));
    auto content = new QWidget;
    auto column = new QVBoxLayout(content);
    // The column starts at 24 - 2 = 22 so that a dropdown's box, inside its own glow margin,
    // stands at 24; the other rows get those 2 back from inset().
    column->setContentsMargins(kSide - kGlow, kVertical, kSide - kGlow, kVertical);
    column->setSpacing(0);

    auto top = new QWidget(content);
    auto topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the title the spare width and so keeps the start button at the right edge.
    topRow->addWidget(buildTitle(), 1);
    // The callback holds a guarded pointer and the type instead of the card, so a press after the
    // logic's end does nothing.
    QPointer<HomeBasicCardLogic> logic = m_logic;
    const CardType type = m_type;
    m_start = new StartButton(
        [logic, type] {
            if (logic) logic->pressStart(type);
        },
        top);
    Accessible::describe(m_start, QAccessible::Button, AppLocalizations::pick("开始", "action") + " " + titleText());
    topRow->addWidget(m_start, 0, Qt::AlignVCenter);
    column->addWidget(inset(top));
    column->addSpacing(18);
    column->addWidget(inset(buildAssistantTitle()));
    column->addSpacing(32);
    column->addWidget(inset(caption(AppLocalizations::pick("录音模式", "mode"), content)));
    column->addSpacing(8);
    column->addWidget(buildModeList());
    column->addSpacing(24);
    column->addWidget(inset(caption(languageCaption(), content)));
    column->addSpacing(8);
    column->addWidget(buildLanguageCheckbox());
    column->addWidget(inset(buildMoreContainer()));
    // Takes the height left over, so the rows keep their spacing and stay at the top.
    column->addStretch(1);
    // Comes after the layout is filled: QScrollArea wants the widget's layout in place before it
    // takes the widget over.
    scroll->setWidget(content);

    m_frameFade = new QVariantAnimation(this);
    m_frameFade->setDuration(kFrameFadeMs);
    connect(m_frameFade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    m_frameFade->setStartValue(0.0);
    m_frameFade->setEndValue(isSelected() ? 1.0 : 0.0);
    // Jumps to the end of the fade without running it, so a card that is selected from the start
    // is first painted with its full frame.
    m_frameFade->setCurrentTime(kFrameFadeMs);
    fw::bind(m_logic->selectedCardType, this, [this](const QString&) {
        const double target = isSelected() ? 1.0 : 0.0;
        // Compares with the fade's target, not its present value: a change between two other cards
        // leaves this one alone, and a fade already heading the right way is not restarted.
        if (m_frameFade->endValue().toDouble() == target) return;
        // From wherever a fade in progress stands.
        const double now = m_frameFade->currentValue().toDouble();
        // start() does nothing on a running animation, so it is stopped first. The value was read
        // before this because new start and end values recompute it. A fade in caught at 0.4 thus
        // turns round and runs from 0.4 to 0.
        m_frameFade->stop();
        m_frameFade->setStartValue(now);
        m_frameFade->setEndValue(target);
        m_frameFade->start();
    });
}

// Gives the title label or, when the logic reports a pending automatic restart for this type, an
// empty widget in its place while the restart is put on a timer. Building the card therefore can
// start a recording.
QWidget* BasicCardView::buildTitle() {
    if (m_logic->takeAutoRestart(m_type)) {
        const QString tag = HomeBasicCardLogic::logTag(m_type);
        LogUtil::info(tag, "Auto restart triggered from max duration timeout");
        // The former session's controller goes before the new start is begun.
        HomeBasicCardLogic::removeOldSessionController(m_type);
        // The restart is a start like a press: none other runs meanwhile.
        HomeBasicCardLogic::StartLease lease = m_logic->tryBeginStart();
        // Kept in a member because a local timer would be destroyed on return, before the delay is
        // over.
        m_restart = fw::Clock::instance().createTimer();
        QPointer<HomeBasicCardLogic> logic = m_logic;
        const CardType type = m_type;
        // The callback carries its own copy of the lease, which is thus held through the whole
        // delay and then handed to restartRecord().
        m_restart->start(kRestartDelayMs, false, [logic, type, lease] {
            if (logic) fw::startTask(logic->restartRecord(type, lease), HomeBasicCardLogic::logTag(type));
        });
        // Takes the title's name and its stretched place in the row, so the start button does not
        // move.
        auto empty = new QWidget;
        empty->setObjectName("cardTitle");
        return empty;
    }
    auto title = ComponentStyle::plainLabel(
        titleText(), 24, ThemeUtil::getColor(ThemeColor::home_trans_card_title_font), nullptr, QFont::Medium);
    title->setObjectName("cardTitle");
    // As high as the start button beside it, which sets the row's height.
    title->setFixedHeight(32);
    return title;
}

QWidget* BasicCardView::buildAssistantTitle() {
    // This holder stays while refreshChipLine() exchanges the marquee inside it, so the bindings
    // below are given the holder and not a marquee that may be replaced.
    m_chipPlace = new QWidget;
    m_chipPlace->setObjectName("chipLine");
    m_chipPlace->setFixedHeight(AutoScrollContainer::kHeight);
    auto layout = new QHBoxLayout(m_chipPlace);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the holder's layout, which it adds the marquee to, so it comes after the layout is
    // made.
    refreshChipLine();
    // The chips follow their texts; a change of the key makes a new marquee.
    for (auto* text : chipTexts()) fw::bind(*text, m_chipPlace, [this](const QString&) { refreshChipLine(); });
    fw::bind(m_logic->realTime(m_type), m_chipPlace, [this](bool) { refreshChipLine(); });
    return m_chipPlace;
}

// Brings the chips up to date in one of two ways. With the same key the marquee stays and only its
// children are rebuilt, so the scrolling goes on from where it is; with another key a new marquee
// replaces it and starts at offset 0.
void BasicCardView::refreshChipLine() {
    const QString key = marqueeKey();
    if (m_marquee && key == m_marqueeKey) {
        m_marquee->rebuildChildren();
        return;
    }
    m_marqueeKey = key;
    if (m_marquee) {
        // Deletion waits for the event loop, and a layout leaves out hidden widgets, so hiding
        // keeps the old marquee from sharing the line with the new one until then.
        m_marquee->hide();
        m_marquee->deleteLater();
    }
    const BasicCardView* self = this;
    // The marquee keeps this factory and calls it for every rebuild, twice over when it scrolls,
    // so chips() has to make new widgets each time. The plain pointer holds because the marquee is
    // a descendant of the card.
    m_marquee = new AutoScrollContainer([self](QWidget* parent) { return self->chips(parent); }, m_chipPlace);
    m_marquee->setObjectName("marquee_" + key);
    m_chipPlace->layout()->addWidget(m_marquee);
}

QWidget* BasicCardView::buildModeList() {
    std::vector<DropdownItem> items;
    for (const RecorderModeState& entry : HomeBasicCardLogic::getRecorderModeStateList()) {
        const QString name = recorderModeName(entry.mode);
        // The mode's name is part of the asset path, so each name needs a pair of files: the plain
        // icon and the one ending in "_select".
        const QString icon = "assets/icons/common/recorder-mode-" + name;
        items.push_back({name, entry.label, icon + ".svg", icon + "_select.svg"});
    }
    // Every type other than transcribe reads and writes the translation mode.
    const bool transcribe = m_type == CardType::transcribe;
    QPointer<HomeBasicCardLogic> logic = m_logic;
    auto list = new CommonDropdown(std::move(items),
                                   transcribe ? m_logic->state.transcribeMode() : m_logic->state.translationMode(),
                                   [logic, transcribe](const DropdownItem& item) {
                                       if (!logic) return;
                                       // Mode and label are kept as separate values in the logic;
                                       // both are passed on with each choice so that they stay in
                                       // step.
                                       if (transcribe) {
                                           logic->checkTranscribeRecorderMode(item.value);
                                           logic->checkTranscribeRecorderLabel(item.label);
                                       } else {
                                           logic->checkTranslationRecorderMode(item.value);
                                           logic->checkTranslationRecorderLabel(item.label);
                                       }
                                       HomeBasicCardLogic::report(transcribe ? "FD2504001001" : "FD2505001001",
                                                                  {{"sceneMode", item.label.toStdString()}});
                                   });
    list->setObjectName("modeList");
    list->setLabel(AppLocalizations::pick("录音模式", "mode"));
    return list;
}

QWidget* BasicCardView::buildMoreContainer() {
    auto holder = new QWidget;
    auto column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 24, 0, 0);
    auto row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(caption(QStringLiteral("录音实时转文字"), holder));
    row->addStretch(1);
    QPointer<HomeBasicCardLogic> logic = m_logic;
    const CardType type = m_type;
    // The switch starts from the present value, and a flip starts the switchRealTime() task
    // instead of writing the value here. The binding below sets the switch from the logic, so it
    // also follows changes made elsewhere.
    auto toggle = new CommonSwitch(
        m_logic->realTime(m_type)(),
        [logic, type](bool wanted) {
            if (logic) fw::startTask(logic->switchRealTime(type, wanted), HomeBasicCardLogic::logTag(type));
        },
        holder);
    toggle->setObjectName("realTimeSwitch");
    toggle->setAccessibleName(QStringLiteral("录音实时转文字"));
    fw::bind(m_logic->realTime(m_type), toggle, [toggle](bool on) { toggle->setValue(on); });
    row->addWidget(toggle);
    column->addLayout(row);
    return holder;
}

void BasicCardView::paintEvent(QPaintEvent*) {
    const QRectF card = QRectF(rect());
    const qreal ratio = devicePixelRatioF();
    // The face, with its rounded shape and picture, is drawn once and reused, so a frame fade
    // repaints only a pixmap and an outline. It is drawn again when its pixel size no longer fits,
    // as on a move from a screen of ratio 1 to one of ratio 2.
    if (m_face.isNull() || m_face.size() != size() * ratio) {
        m_face = QPixmap(size() * ratio);
        m_face.setDevicePixelRatio(ratio);
        m_face.fill(Qt::transparent);
        QPainter face(&m_face);
        face.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(card, 12, 12);
        face.fillPath(shape, home_style::kCardFace);
        // Without the clip the picture's square upper corners would show outside the rounding.
        face.setClipPath(shape);
        Assets::paint(face, "assets/images/home/background.png", QRectF(0, 0, width(), 130));
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_face);
    p.setRenderHint(QPainter::Antialiasing);
    // t runs from 0 (idle) to 1 (selected). Before build() there is no animation, so the selection
    // itself decides.
    const qreal t = m_frameFade ? m_frameFade->currentValue().toDouble() : (isSelected() ? 1.0 : 0.0);
    // The frame grows from 0.5 to 1 wide along with its colour; halfway, it is 0.75.
    const qreal pen = 0.5 + 0.5 * t;
    // Blends one colour channel: from 200 to 100 at t = 0.25 gives 175.
    const auto mix = [t](int a, int b) { return qRound(a + (b - a) * t); };
    constexpr QColor idle = home_style::kCardIdleFrame, selected = home_style::kCardSelectedFrame;
    const QColor frame(mix(idle.red(), selected.red()), mix(idle.green(), selected.green()),
                       mix(idle.blue(), selected.blue()), mix(idle.alpha(), selected.alpha()));
    p.setPen(QPen(frame, pen));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path is drawn in by half the width: a pen of 1 on a
    // path 0.5 inside stays within the widget instead of losing its outer half.
    p.drawRoundedRect(card.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 12, 12);
}

// Installed on the application, so it sees events for all its widgets and has to pick out its own.
// It only watches: the result is false throughout, and the controls still get their presses and
// focus.
bool BasicCardView::eventFilter(QObject* watched, QEvent* event) {
    // The keyboard's way in selects it too: Tab onto one of its controls.
    const bool tabbedIn =
        event->type() == QEvent::FocusIn && (static_cast<QFocusEvent*>(event)->reason() == Qt::TabFocusReason ||
                                             static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason);
    if ((event->type() == QEvent::MouseButtonPress || tabbedIn) && m_logic) {
        auto widget = qobject_cast<QWidget*>(watched);
        // A press that a child leaves unhandled comes by again for its parents; that merely sets
        // the same name once more.
        if (widget && (widget == this || isAncestorOf(widget))) m_logic->selectedCardType.set(cardTypeName());
    }
    return false;
}

#include "moc_basic_card_view.cpp"
