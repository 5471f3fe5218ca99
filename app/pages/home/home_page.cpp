/*
 * Switches the home page between a connect notice and a row of cards, following HomeLogic's flag.
 * Both pages of the stack are built once, but the two feature cards are created in fixed slots
 * when a recorder connects and removed when none is left. The usage guide button belongs to no
 * layout: it floats over the stack and is placed again on each resize. Its dialog body is
 * installed separately through a static slot.
 */
#include "app/pages/home/home_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/api/report/log_report_utils.h"
#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/config/style/home_style.h"
#include "app/config/theme_util.h"
#include "app/framework/hook_slot.h"
#include "app/framework/registry.h"
#include "app/l10n/app_localizations.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/home/cards/basic_card_view.h"
#include "app/pages/home/device/device_info_card.h"
#include "app/pages/home/home_logic.h"
#include "app/utils/log_util.h"

namespace {

constexpr int kNoticeWidth = 653;
constexpr int kCardsLeft = 80;
constexpr int kColumnGap = 24;
constexpr int kColumnTop = 60;
constexpr QSize kDeviceImage{410, 362};

// A function-local static is created on first use, so a body can be installed before any page
// exists. All pages share it.
fw::HookSlot<DialogUtils::BodyFactory>& userGuideBody() {
    static fw::HookSlot<DialogUtils::BodyFactory> slot("HomePage::setUserGuideBody");
    return slot;
}

ThemeData theme() { return ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark()); }

// The notice stands straight on the scaffold colour, and both themes keep
// light brightness, so no theme text colour would read on the dark one:
// the near-black inks on a light scaffold, white on a dark one.
QColor noticeInk(const QColor& lightInk) {
    // Lightness runs from 0 to 255, and 128 splits light from dark. On a dark scaffold only the
    // alpha of the given ink survives: an ink with alpha 230 becomes white with alpha 230.
    const QColor scaffold = theme().scaffoldBackground;
    if (scaffold.lightness() >= 128) return lightInk;
    QColor white = home_style::kNoticeDarkInk;
    white.setAlpha(lightInk.alpha());
    return white;
}

// A fixed-size placeholder holds a card's place while there is no card, so the columns keep their
// measure whether or not a recorder is connected.
QWidget* emptySlot(const char* name, QSize size, QWidget* parent) {
    auto slot = new QWidget(parent);
    slot->setObjectName(name);
    slot->setFixedSize(size);
    return slot;
}

}  // namespace

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
    setObjectName("homePage");
    auto& registry = fw::Registry::instance();
    // A HomeLogic already in the registry is reused, so pages that exist together share one flag.
    m_logic = registry.find<HomeLogic>();
    if (!m_logic) m_logic = registry.put(std::make_unique<HomeLogic>());

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_notice = buildNotice();
    m_cards = buildCards();
    m_stack->addWidget(m_notice);
    m_stack->addWidget(m_cards);
    layout->addWidget(m_stack);

    CorvaneElevatedButton::Options guide;
    guide.type = CorvaneElevatedButtonType::primary;
    guide.plain = true;
    guide.backgroundColor = Qt::transparent;
    // resizeEvent places the button by this same constant, so the size set here and the position
    // there must change together.
    guide.style.fixedSize = kUsageGuideSize;
    m_usageGuide = new CorvaneElevatedButton(
        AppLocalizations::pick("使用指南", "Usage Guide"), [this] { openUsageGuide(); }, guide, this);
    m_usageGuide->setObjectName("usageGuide");
    m_usageGuide->raise();

    // Bound last, because showCards uses the slots, the stack and the guide button, and all of
    // them must exist by then.
    fw::bind(m_logic->hasDevice, this, [this](bool connected) { showCards(connected); });
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    orderTabStops();
}

void HomePage::orderTabStops() {
    // The guide floats at the top right, above the cards: Tab reads it
    // first, then the recorder's card and the feature cards, which are made
    // anew each time they appear. (Qt cannot order the chain of a page that
    // is not yet in its window; the show does it then.)
    if (isVisible()) Accessible::orderTabStops(std::vector<QWidget*>{m_usageGuide, m_stack});
}

void HomePage::showCards(bool connected) {
    // Each appearance of the card area makes new cards, so their pickers
    // report and the restart check runs with a recorder selected.
    for (QPointer<QWidget>* card : {&m_transcribeCard, &m_translationCard}) {
        // Nothing to remove on the first call, or after a call without a recorder.
        if (!*card) continue;
        (*card)->hide();
        (*card)->deleteLater();
        *card = nullptr;
    }
    if (connected) {
        m_transcribeCard = new TranscribeCard(m_transcribeSlot);
        m_translationCard = new TranslationCard(m_translationSlot);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_transcribeCard->show();
        m_translationCard->show();
    }
    orderTabStops();
    m_stack->setCurrentWidget(connected ? m_cards : m_notice);
}

bool HomePage::showsCards() const { return m_stack->currentWidget() == m_cards; }

void HomePage::setUserGuideBody(DialogUtils::BodyFactory body) { userGuideBody().install(std::move(body)); }

// At the minimum width the text column gets 653 - 43 - 278 = 332 px, after the gap and the
// picture.
QWidget* HomePage::buildNotice() {
    auto page = new QWidget(this);
    auto outer = new QVBoxLayout(page);
    auto notice = new QWidget(page);
    notice->setObjectName("connectNotice");
    // 653 wide; a text wider than its column (other fonts) widens it
    // rather than breaking the line.
    notice->setMinimumWidth(kNoticeWidth);
    auto row = new QHBoxLayout(notice);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto column = new QVBoxLayout();
    column->setSpacing(0);
    auto heading = new QHBoxLayout();
    heading->setSpacing(8);
    heading->addWidget(new AssetImage("assets/icons/home/small-icon.png", QSize(30, 30), notice));
    // The same two texts in both UI languages.
    auto title =
        ComponentStyle::plainLabel("Corvane录音笔", 22, noticeInk(home_style::kNoticeTitle), notice, QFont::DemiBold);
    title->setObjectName("connectNoticeTitle");
    heading->addWidget(title);
    heading->addStretch(1);
    column->addLayout(heading);
    column->addSpacing(20);
    auto text = ComponentStyle::plainLabel("开启内录功能，需要先连接CorvaneAI录音笔Ostra", 16,
                                           noticeInk(home_style::kNoticeText), notice);
    text->setObjectName("connectNoticeText");
    column->addWidget(text);
    row->addLayout(column, 1);
    row->addSpacing(43);
    row->addWidget(new AssetImage("assets/icons/home/device-pc.png", QSize(278, 120), notice), 0, Qt::AlignVCenter);
    outer->addWidget(notice, 0, Qt::AlignCenter);
    return page;
}

QWidget* HomePage::buildCards() {
    auto scroll = new QScrollArea(this);
    scroll->setObjectName("homeCards");
    scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: Tab moves through the cards
    scroll->setFrameShape(QFrame::NoFrame);
    // The content keeps its own size instead of being squeezed: a narrower page scrolls it
    // sideways, and a wider one centres it.
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0 12px 2px 12px; }"
                       "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
            .arg(home_style::kCardRowScrollHandleCss));

    auto content = new QWidget();
    auto row = new QHBoxLayout(content);
    // The left margin is part of the content, so it scrolls away with the cards.
    row->setContentsMargins(kCardsLeft, 0, 0, 0);
    row->setSpacing(kColumnGap);

    auto first = new QVBoxLayout();
    first->setSpacing(0);
    first->addWidget(new DeviceInfoCard(content));
    first->addSpacing(24);
    // Kept as a member because showCards puts the card in later.
    m_transcribeSlot = emptySlot("transcribeCardSlot", kFeatureCardSize, content);
    first->addWidget(m_transcribeSlot);
    first->addStretch(1);
    row->addLayout(first);

    auto second = new QVBoxLayout();
    second->setSpacing(0);
    // The second and third columns start 60 px down, while the first begins at the top with the
    // device card.
    second->addSpacing(kColumnTop);
    m_translationSlot = emptySlot("translationCardSlot", kFeatureCardSize, content);
    second->addWidget(m_translationSlot);
    second->addStretch(1);
    row->addLayout(second);

    auto third = new QVBoxLayout();
    third->setSpacing(0);
    third->addSpacing(kColumnTop);
    auto images = new AssetImage("assets/images/home/device-info.png", kDeviceImage, content);
    images->setObjectName("deviceImages");
    third->addWidget(images, 0, Qt::AlignHCenter);
    third->addStretch(1);
    row->addLayout(third);

    // With resizing off, the scroll area does not size the content, so this has to run once all
    // the columns are in. The slots' fixed sizes make the result hold when cards are added later.
    content->adjustSize();
    // The scroll area takes ownership of the content, which had no parent until now.
    scroll->setWidget(content);
    return scroll;
}

// The tap is reported before the body is looked up, so it counts even when no dialog opens.
void HomePage::openUsageGuide() {
    LogReportUtils::authReportLog("FD2503001001", UserInfo::instance().phone);
    const DialogUtils::BodyFactory* body = userGuideBody().get();
    // Until a body is installed, a tap only leaves a log line.
    if (!body) {
        LogUtil::info("homePage", "the usage guide has no body yet");
        return;
    }
    DialogUtils::showUserGuideDialog(*body);
}

void HomePage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The theme is looked up on every paint, so a repaint is enough for the background to follow a
    // theme change.
    p.setBrush(theme().scaffoldBackground);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the button's right edge and its top the same margin away from the page's edges.
    m_usageGuide->move(width() - kUsageGuideMargin - kUsageGuideSize.width(), kUsageGuideMargin);
    m_usageGuide->raise();
}

#include "moc_home_page.cpp"
