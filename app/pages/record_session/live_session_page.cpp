/*
 * Builds the screen of a live recording session and turns its clicks into tasks of the controller.
 * start() waits one turn of the event loop, runs the controller's start flow, and buildContent()
 * then makes the header, the body and the toolbar once. After that the toolbar follows the
 * session's observables: the elapsed time changes its text in place, while the mute and pause
 * buttons are deleted and made again. The page or the controller can go while a task waits or a
 * dialog is open, so the callbacks hold QPointers and test them before use. The back button and
 * the window's close share one exit dialog, whose choices start the save or the discard.
 */
#include "app/pages/record_session/live_session_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/dialog_layouts.h"
#include "app/components/font_size_selector.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/config/style/session_style.h"
#include "app/config/theme_util.h"
#include "app/framework/task.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/audio/waveform_painter.h"

namespace live {

namespace {

// Takes the file name with its extension: icon("end.svg") gives
// "assets/icons/record_transcribe/end.svg".
QString icon(const QString& name) { return QStringLiteral("assets/icons/record_transcribe/") + name; }

}  // namespace

// Without a parent the box belongs to the caller until a layout in a widget takes it, as the mute
// slot does in media mode.
QWidget* fixedBox(int w, int h, QWidget* parent) {
    auto box = new QWidget(parent);
    box->setFixedSize(w, h);
    return box;
}

// Makes the empty frame only; the content comes from buildContent() after the session has started.
// `texts` is moved from in the initialiser list, so the body must read m_texts.
LiveSessionPage::LiveSessionPage(PageTexts texts, QWidget* parent) : QWidget(parent), m_texts(std::move(texts)) {
    setObjectName(m_texts.objectName);
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the panel colour would not show.
    setAttribute(Qt::WA_StyledBackground);
    // The rule is tied to the object name so that the background and the radius do not spread to
    // the child widgets. The name set above and the one in the selector must stay the same.
    setStyleSheet(
        QString("#%1 { background: %2; border-radius: 12px; }").arg(m_texts.objectName, session_style::kPanelCss));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 16, 20, 16);
}

// The page keeps only a pointer to `state`, so the state has to outlive every use the page makes
// of it; the controller is held by a QPointer and may go first.
void LiveSessionPage::start(LiveSessionLogic* logic, SessionState& state) {
    m_session = logic;
    m_sessionState = &state;
    // The first build starts the recording; the content shows once it settles.
    QPointer<LiveSessionPage> self(this);
    logic->setExitQuestion([self] { return askExit(self); });
    // The delay lets the flavour's constructor finish first: buildContent() calls the pure virtual
    // buildHeaderEnd() and buildLiveBody(), which can't be reached while the base is still being
    // built.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_session) return;
        // The coroutine takes the page as a parameter and captures nothing. Parameters are copied
        // into the coroutine's frame, but captures stay in the lambda object, which is gone when
        // this block ends, long before the wait is over.
        auto run = [](QPointer<LiveSessionPage> page) -> QCoro::Task<void> {
            co_await page->m_session->initProjectAndJsonInfo();
            // Either object may have been destroyed during the wait, so both are tested again
            // before the page is touched.
            if (!page || !page->m_session) co_return;
            page->buildContent();
        };
        fw::startTask(run(self), self->m_session->flavour().tag);
    });
}

// The loaded project's mode wins over the route's: with "media" from the route and "meeting" in
// the project the answer is true. The route's mode counts only while there is no project info.
bool LiveSessionPage::meeting() const {
    return m_sessionState->projectInfo ? m_sessionState->projectInfo->mode == "meeting"
                                       : m_sessionState->mode == "meeting";
}

// Runs to its end once; m_content is both the guard against a second build and what contentShown()
// answers from.
void LiveSessionPage::buildContent() {
    if (m_content) return;
    m_content = new QWidget(this);
    m_content->setObjectName(m_texts.objectName + "Content");
    auto column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addSpacing(12);
    if (m_sessionState->enableTrans) {
        // With live text the body has the only stretch in the column, so it takes all the height
        // the header and the toolbar leave.
        column->addWidget(buildBody(), 1);
    } else {
        // The waveform's box keeps its height above the toolbar; the header
        // keeps its own, and the space between them takes the rest.
        column->addStretch(1);
        column->addWidget(buildBody());
    }
    column->addSpacing(m_sessionState->enableTrans ? m_texts.liveToolbarGap : m_texts.plainToolbarGap);
    column->addWidget(buildToolbar());
    m_layout->addWidget(m_content);
    // This has to follow the addWidget() above: until the content is in the page, orderTabStops()
    // finds the rows outside it and does nothing.
    orderTabStops();
    m_session->buildContext = this;
    // The page is the timer's context object, so the call is dropped if the page is destroyed
    // first; that is why a plain `this` is enough here.
    QTimer::singleShot(0, this, [this] { checkMicrophoneOnce(); });
}

// Shows the microphone warning at most once for a page, and only in meeting mode. A check that
// fails counts like an inactive microphone: only a successful answer of true stays silent.
void LiveSessionPage::checkMicrophoneOnce() {
    if (m_micWarningShown || !m_session || m_sessionState->mode != "meeting") return;
    QPointer<LiveSessionPage> self(this);
    auto run = [](QPointer<LiveSessionPage> page) -> QCoro::Task<void> {
        const auto active = co_await NativeAudioUtil::checkMicActive();
        // The flag is tested again because a second check could have shown the warning during the
        // wait.
        if (!page || page->m_micWarningShown) co_return;
        if (active.isOk() && active.value()) co_return;
        page->m_micWarningShown = true;
        ToastUtil::showWarning(QStringLiteral("请打开麦克风权限"));
    };
    fw::startTask(run(self), m_session->flavour().tag);
}

// The header is made without a parent and gets one when buildContent() adds it to the column. Its
// row is kept in m_headerRow for the tab order.
QWidget* LiveSessionPage::buildHeader() {
    auto header = new QWidget;
    header->setObjectName("recordHeader");
    auto row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_headerRow = row;

    QPointer<LiveSessionPage> self(this);
    auto back = new ClickableSvgWidget({"assets/icons/common/back.svg", "assets/icons/common/back_hover.svg", 24, 24,
                                        [self] {
                                            if (self) self->openExitDialog();
                                        },
                                        QStringLiteral("返回"), ArrowDirection::bottom});
    back->setObjectName("backButton");
    row->addWidget(back);

    auto title = new QLabel(m_texts.title);
    title->setObjectName("recordTitle");
    title->setStyleSheet(QStringLiteral("font-family: misans; font-size: 16px; font-weight: 600; color: %1;")
                             .arg(session_style::kTitleTextCss));
    row->addWidget(title);

    // The mode is read once and the chip is bound to nothing, so the header must be built after
    // the project has loaded.
    const bool meetingMode = meeting();
    auto chip = new QWidget;
    chip->setObjectName("modeChip");
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setStyleSheet(QString("#modeChip { background: %1; border-radius: 4px; }")
                            .arg(ThemeUtil::getColor(ThemeColor::record_record_mode_background).name()));
    auto chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(6, 2, 6, 2);
    chipRow->setSpacing(4);
    chipRow->addWidget(new AssetImage(
        meetingMode ? "assets/icons/common/recorder-mode-meeting.svg" : "assets/icons/common/recorder-mode-media.svg",
        QSize(12, 12)));
    auto chipLabel = new QLabel(meetingMode ? QStringLiteral("会议模式") : QStringLiteral("音视频模式"));
    chipLabel->setObjectName("modeChipLabel");
    chipLabel->setStyleSheet(
        QStringLiteral("font-family: misans; font-size: 12px; color: %1;").arg(session_style::kModeChipTextCss));
    chipRow->addWidget(chipLabel);
    row->addWidget(chip);
    row->addStretch(1);
    if (m_sessionState->enableTrans) buildHeaderEnd(row);
    return header;
}

// The button is made by this page but placed by the flavour, which adds it to its own row. A press
// opens the picker only while the page, the controller and the button all still exist.
QWidget* LiveSessionPage::fontSizeButton(const QString& event) {
    QPointer<LiveSessionPage> self(this);
    // The picker opens at the button, which exists only after its action is made.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    auto open = [self, anchor, event] {
        if (!self || !self->m_session || !*anchor) return;
        // The picker is drawn where the link is: this page's button.
        FontSizeSelectorOverlay::layerLink().attach(*anchor);
        FontSizeSelectorOverlay::show(*anchor, self->m_sessionState->fontSizeMode(), [self, event](FontSizeMode mode) {
            if (!self || !self->m_session) return;
            // The new size is applied and stored by the controller's task; the report below does
            // not wait for the task to finish.
            fw::startTask(self->m_session->setFontSizeMode(mode), self->m_session->flavour().tag);
            // The two false values switch off hasPlatform and withAudioId, which are on by default
            // in settingReport().
            self->m_session->settingReport(event, {{"fontSize", fontSizeModeLabel(mode).toStdString()}}, false, false);
        });
    };
    auto button = new ClickableSvgWidget({"assets/icons/detail_transcribe/font-size.svg",
                                          "assets/icons/detail_transcribe/font-size_hover.svg", 24, 24, open,
                                          QStringLiteral("字体大小"), ArrowDirection::bottom});
    button->setObjectName("fontSizeButton");
    *anchor = button;
    return button;
}

// Gives one of two bodies under the same object name: the flavour's live text, or the large
// waveform alone.
QWidget* LiveSessionPage::buildBody() {
    auto body = new QWidget;
    body->setObjectName("recordBody");
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(QString("#recordBody { background: %1; border-radius: 8px; }")
                            .arg(ThemeUtil::getColor(ThemeColor::record_record_body_background).name()));
    auto layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 12, 12, 12);
    if (m_sessionState->enableTrans) {
        buildLiveBody(layout);
    } else {
        // The fixed height is what keeps this box from growing, as the column's stretch lies above
        // it.
        body->setFixedHeight(240);
        auto waveform = new WaveformPainterView(208, 8, 8);
        waveform->setObjectName("largeWaveform");
        // The same theme colour as the body's style sheet above; the two must change together or
        // the waveform stands out as a patch.
        waveform->setBackdrop(ThemeUtil::getColor(ThemeColor::record_record_body_background));
        // Replaces the 12 px margins set above, which are meant for live text, so that the
        // waveform fills the box to its edges.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(waveform);
    }
    return body;
}

// The row runs from left to right: time, small waveform or empty space, mute, divider, pause, end.
// Only the end button and the fixed parts are made directly here.
QWidget* LiveSessionPage::buildToolbar() {
    LiveSessionLogic* logic = m_session;
    auto bar = new QWidget;
    bar->setObjectName("recordToolbar");
    bar->setFixedHeight(32);
    auto row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_toolbarRow = row;
    auto time = new QLabel(logic->getFormattedTime());
    time->setObjectName("recordDuration");
    time->setStyleSheet(QString("font-family: misans; font-size: 14px; color: %1;")
                            .arg(ThemeUtil::getColor(ThemeColor::common_duration_text_color).name()));
    QPointer<LiveSessionLogic> guarded(logic);
    // The duration grows with every 40 ms chunk; its text once a second.
    // (A listener is copied for each call: the second shown is shared.)
    fw::bind(logic->recordDuration, time, [time, guarded, shown = std::make_shared<std::int64_t>(-1)](std::int64_t ms) {
        // Starting from -1 lets the first value through: 0 ms is second 0 and is written, 40 to
        // 999 ms are still second 0 and return early, and 1000 ms writes again.
        if (!guarded || ms / 1000 == *shown) return;
        *shown = ms / 1000;
        time->setText(guarded->getFormattedTime());
    });
    row->addWidget(time);
    if (m_sessionState->enableTrans) {
        auto box = new QWidget;
        box->setObjectName("smallWaveformBox");
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(
            QStringLiteral("#smallWaveformBox { background: %1; border: 1px solid %2; border-radius: 4px; }")
                .arg(session_style::kWaveformBoxBackgroundCss, session_style::kWaveformBoxBorderCss));
        box->setFixedHeight(32);
        auto inner = new QHBoxLayout(box);
        inner->setContentsMargins(4, 0, 4, 0);
        auto waveform = new WaveformPainterView(20, 1);
        waveform->setBackdrop(session_style::kWaveformBoxBackdrop);
        inner->addWidget(waveform);
        // The stretch pushes the buttons to the right edge; without live text the empty stretch in
        // the other branch does the same.
        row->addWidget(box, 1);
    } else {
        row->addStretch(1);
    }
    // Each changing button has a small layout of its own, so that a new one lands in the same
    // place in the row and not after the end button.
    m_muteSlot = new QHBoxLayout;
    m_muteSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_muteSlot);
    auto divider = new QWidget;
    divider->setObjectName("toolbarDivider");
    divider->setFixedSize(1, 16);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(session_style::kDividerCss));
    row->addWidget(divider);
    m_pauseSlot = new QHBoxLayout;
    m_pauseSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_pauseSlot);
    QPointer<LiveSessionPage> self(this);
    const QString endEvent = m_texts.endEvent;
    auto end = new ClickableSvgWidget({icon("end.svg"), icon("end_hover.svg"), 32, 32,
                                       [self, endEvent] {
                                           if (self && self->m_session)
                                               fw::startTask(self->m_session->onEndClick(endEvent),
                                                             self->m_session->flavour().tag);
                                       },
                                       QStringLiteral("结束录音"), ArrowDirection::top});
    end->setObjectName("endButton");
    row->addWidget(end);

    // Both buttons come only from these listeners. They are bound after the slots are set, because
    // a rebuild that finds no slot returns without making a button.
    fw::bind(m_sessionState->isMute, bar, [self](bool) {
        if (self) self->rebuildMuteButton();
    });
    fw::bind(m_sessionState->isRecording, bar, [self](bool) {
        if (self) self->rebuildPauseButton();
    });
    return bar;
}

// Replaces the button as a whole, since its icons, its spoken text and its object name all depend
// on the state. On the first call m_muteButton is null and the delete does nothing.
void LiveSessionPage::rebuildMuteButton() {
    if (!m_session || !m_muteSlot) return;
    // Space on the button swaps it: the keyboard stays on the new one.
    const bool hadFocus = ClickableSvgWidget::hasKeyboardFocus(m_muteButton);
    delete m_muteButton;
    if (!meeting()) {
        // Media mode: an empty slot of the same size, nothing to click.
        m_muteButton = fixedBox(32, 32);
        m_muteButton->setObjectName("muteSlot");
    } else {
        // The button shows what a press will do, not the present state: while muted it offers
        // "取消静音".
        const bool muted = m_sessionState->isMute();
        QPointer<LiveSessionPage> self(this);
        m_muteButton = new ClickableSvgWidget(
            {icon(muted ? "audio-mute-continue.svg" : "audio-mute.svg"),
             icon(muted ? "audio-mute-continue_hover.svg" : "audio-mute_hover.svg"), 32, 32,
             [self] {
                 if (self && self->m_session)
                     fw::startTask(self->m_session->onMuteClick(), self->m_session->flavour().tag);
             },
             muted ? QStringLiteral("取消静音") : QStringLiteral("静音"), ArrowDirection::top});
        m_muteButton->setObjectName(muted ? "record_translation_page__unmute_button_key"
                                          : "record_translation_page__mute_button_key");
    }
    m_muteSlot->addWidget(m_muteButton);
    // Qt puts a new widget at the end of its window's tab chain, so the order is set again after
    // each swap.
    orderTabStops();
    // In media mode the cast gives null, as the slot is a plain box, and the focus is not passed
    // on.
    if (auto* icon = qobject_cast<ClickableSvgWidget*>(m_muteButton); icon && hadFocus) icon->takeKeyboardFocus();
}

// Works as the mute button's swap does, but in both modes. The focus has to be read before the
// delete, while the old button can still answer.
void LiveSessionPage::rebuildPauseButton() {
    if (!m_session || !m_pauseSlot) return;
    const bool hadFocus = ClickableSvgWidget::hasKeyboardFocus(m_pauseButton);
    delete m_pauseButton;
    // While recording the button takes the "restore" icons and restoreKey and offers the pause;
    // while paused it takes the "continue" ones. Both faces call onRestoreClick().
    const bool recording = m_sessionState->isRecording();
    QPointer<LiveSessionPage> self(this);
    m_pauseButton = new ClickableSvgWidget(
        {icon(recording ? "restore.svg" : "continue.svg"), icon(recording ? "restore_hover.svg" : "continue_hover.svg"),
         32, 32,
         [self] {
             if (self && self->m_session)
                 fw::startTask(self->m_session->onRestoreClick(), self->m_session->flavour().tag);
         },
         recording ? QStringLiteral("暂停录音") : QStringLiteral("继续录音"), ArrowDirection::top});
    m_pauseButton->setObjectName(recording ? m_texts.restoreKey : m_texts.continueKey);
    m_pauseSlot->addWidget(m_pauseButton);
    orderTabStops();
    if (auto* icon = qobject_cast<ClickableSvgWidget*>(m_pauseButton); icon && hadFocus) icon->takeKeyboardFocus();
}

void LiveSessionPage::orderTabStops() {
    // Qt cannot order the chain reliably before the rows are in the page's
    // window (a row being built is a window of its own); the show or the
    // content's arrival does it then.
    const auto inPage = [this](QLayout* row) { return row && isAncestorOf(row->parentWidget()); };
    // Both rows have to be in the page and the page visible; otherwise the chain is left as it is
    // and a later call sets it.
    if (isVisible() && inPage(m_headerRow) && inPage(m_toolbarRow))
        Accessible::orderTabStops({m_headerRow, m_toolbarRow});
}

// Covers content that was built while the page was hidden: Qt already counts the widget as visible
// when this event arrives, so the test in orderTabStops() can pass.
void LiveSessionPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    orderTabStops();
}

// Static and given a QPointer, so the question can still be put after the page has gone. It then
// answers true, since a false would stand for a cancel by the user.
QCoro::Task<bool> LiveSessionPage::askExit(QPointer<LiveSessionPage> page) {
    if (!page) co_return true;
    // The window's close is no click on the back arrow: its event is not reported.
    co_return co_await ModalDialog::resultOf(page->showExitDialog());
}

// Reports the click on the back arrow before the dialog shows. Like showExitDialog(), it answers
// null when the controller has gone, and callers must allow for that.
ModalDialog* LiveSessionPage::openExitDialog() {
    if (m_session) m_session->report(m_texts.backEvent, exitSceneMode());
    return showExitDialog();
}

// Everything the dialog's callbacks need is copied or held by a QPointer here, because the page
// may be destroyed while the dialog is open.
ModalDialog* LiveSessionPage::showExitDialog() {
    if (!m_session) return nullptr;
    QPointer<LiveSessionLogic> logic(m_session);
    QPointer<LiveSessionPage> self(this);
    // Needs both objects: the controller sends the report, and the scene mode comes from the
    // page's virtual exitSceneMode(). If one has gone, the report is dropped.
    auto reportRec = [logic, self](const QString& id) {
        if (logic && self) logic->report(id, self->exitSceneMode());
    };
    const PageTexts t = m_texts;
    // Hands the pressed button itself to `press`, as closeFrom() starts from a widget inside the
    // dialog. All but the primary button are drawn plain.
    auto button = [](const QString& text, bool primary, std::function<void(QWidget*)> press) {
        CorvaneElevatedButton::Options options;
        options.type = primary ? CorvaneElevatedButtonType::primary : CorvaneElevatedButtonType::info;
        options.plain = !primary;
        auto b = new CorvaneElevatedButton(text, {}, options);
        QObject::connect(b, &QAbstractButton::clicked, b, [b, press] { press(b); });
        b->setObjectName("dialogButton_" + text);
        return b;
    };
    const char* tag = m_session->flavour().tag;
    // The bool given to closeFrom() is the dialog's result, which askExit() passes on: false for
    // "取消", true for the two ways out. The function given with it reports or starts the end. "退出"
    // reports its event and then discards through onExist().
    std::vector<QWidget*> actions{button(QStringLiteral("取消"), false,
                                         [reportRec, t](QWidget* b) {
                                             ModalDialog::closeFrom(b, false,
                                                                    [reportRec, t] { reportRec(t.cancelEvent); });
                                         }),
                                  button(QStringLiteral("退出"), false,
                                         [logic, reportRec, t, tag](QWidget* b) {
                                             ModalDialog::closeFrom(b, true, [logic, reportRec, t, tag] {
                                                 reportRec(t.exitEvent);
                                                 if (logic) fw::startTask(logic->onExist(), tag);
                                             });
                                         }),
                                  button(QStringLiteral("保存并退出"), true, [logic, t, tag](QWidget* b) {
                                      // Nothing is reported here: the save event's id goes along
                                      // to onEndClick(), which reports it itself after a saved
                                      // end.
                                      ModalDialog::closeFrom(b, true, [logic, t, tag] {
                                          if (logic) fw::startTask(logic->onEndClick(t.saveEvent), tag);
                                      });
                                  })};
    // The close icon has an event of its own, apart from "取消", and starts no end either, so the
    // recording goes on.
    auto content = new ConfirmDialog(ConfirmDialogType::info, QStringLiteral("退出录音"), t.exitMessage, actions, true,
                                     [reportRec, t] { reportRec(t.closeEvent); });
    return showDialog(this, content, confirmDialogLook(), true);
}

}  // namespace live

#include "moc_live_session_page.cpp"
