#include "app/pages/record_transcribe/record_transcribe_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/dialog_layouts.h"
#include "app/components/font_size_selector.h"
#include "app/components/language/transcribe_dropdown.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/components/transcript/transcript_view.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/pages/home/cards/home_basic_card_logic.h"
#include "app/pages/record_transcribe/record_transcribe_logic.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/audio/waveform_painter.h"

namespace {

HomeBasicCardState& cards() { return HomeBasicCardLogic::ensure()->state; }

QString icon(const QString& name) { return QStringLiteral("assets/icons/record_transcribe/") + name; }

QWidget* fixedBox(int w, int h, QWidget* parent = nullptr) {
    auto box = new QWidget(parent);
    box->setFixedSize(w, h);
    return box;
}

QString colorCss(const char* name) { return ThemeUtil::getColor(name).name(); }

}  // namespace

RecordTranscribePage::RecordTranscribePage(QWidget* parent) : QWidget(parent) {
    setObjectName("recordTranscribePage");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#recordTranscribePage { background: white; border-radius: 12px; }");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 16, 20, 16);
    m_logic =
        fw::Registry::instance().put(std::make_unique<RecordTranscribeLogic>(fw::Router::instance().currentArgument()));
    // The first build starts the recording; the content shows once it settles.
    QPointer<RecordTranscribePage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_logic) return;
        auto run = [](QPointer<RecordTranscribePage> page) -> QCoro::Task<void> {
            co_await page->m_logic->initProjectAndJsonInfo();
            if (!page || !page->m_logic) co_return;
            page->buildContent();
        };
        fw::startTask(run(self), RecordTranscribeLogic::kTag);
    });
}

void RecordTranscribePage::installRestartHook() {
    HomeBasicCardLogic::setSessionControllerRemover([](CardType type) {
        if (type == CardType::transcribe) fw::Registry::instance().remove<RecordTranscribeLogic>();
    });
}

void RecordTranscribePage::buildContent() {
    if (m_content) return;
    m_content = new QWidget(this);
    m_content->setObjectName("recordTranscribeContent");
    auto column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildHeader());
    column->addWidget(buildBody(), 1);
    column->addWidget(buildToolbar());
    m_layout->addWidget(m_content);
    m_logic->buildContext = this;
    QTimer::singleShot(0, this, [this] { checkMicrophoneOnce(); });
}

void RecordTranscribePage::checkMicrophoneOnce() {
    if (m_micWarningShown || !m_logic || m_logic->state.mode != "meeting") return;
    QPointer<RecordTranscribePage> self(this);
    auto run = [](QPointer<RecordTranscribePage> page) -> QCoro::Task<void> {
        const auto active = co_await NativeAudioUtil::checkMicActive();
        if (!page || page->m_micWarningShown) co_return;
        if (active.isOk() && active.value()) co_return;
        page->m_micWarningShown = true;
        ToastUtil::showWarning(QStringLiteral("请打开麦克风权限"));
    };
    fw::startTask(run(self), RecordTranscribeLogic::kTag);
}

QWidget* RecordTranscribePage::buildHeader() {
    RecordTranscribeLogic* logic = m_logic;
    auto header = new QWidget;
    header->setObjectName("recordHeader");
    auto row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    QPointer<RecordTranscribePage> self(this);
    auto back = new ClickableSvgWidget({"assets/icons/common/back.svg", "assets/icons/common/back_hover.svg", 24, 24,
                                        [self] {
                                            if (self) self->openExitDialog();
                                        },
                                        QStringLiteral("返回"), ArrowDirection::bottom});
    back->setObjectName("backButton");
    row->addWidget(back);

    auto title = new QLabel(QStringLiteral("录音转写"));
    title->setObjectName("recordTitle");
    title->setStyleSheet("font-family: misans; font-size: 16px; font-weight: 600; color: #00040A;");
    row->addWidget(title);

    const bool meeting =
        logic->state.projectInfo ? logic->state.projectInfo->mode == "meeting" : logic->state.mode == "meeting";
    auto chip = new QWidget;
    chip->setObjectName("modeChip");
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setStyleSheet(
        QString("#modeChip { background: %1; border-radius: 4px; }").arg(colorCss("record_record_mode_background")));
    auto chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(6, 2, 6, 2);
    chipRow->setSpacing(4);
    chipRow->addWidget(new AssetImage(
        meeting ? "assets/icons/common/recorder-mode-meeting.svg" : "assets/icons/common/recorder-mode-media.svg",
        QSize(12, 12)));
    auto chipLabel = new QLabel(meeting ? QStringLiteral("会议模式") : QStringLiteral("音视频模式"));
    chipLabel->setObjectName("modeChipLabel");
    chipLabel->setStyleSheet("font-family: misans; font-size: 12px; color: #5C6370;");
    chipRow->addWidget(chipLabel);
    row->addWidget(chip);
    row->addStretch(1);

    if (logic->state.enableTrans) {
        HomeBasicCardState& card = cards();
        auto picker = new TranscribeDropdown(
            card.transcribeLanguageGroup(), card.transcribeLanguageCode(), card.transcribeLanguageType, 6,
            [self](const TransLanguage& language) {
                HomeBasicCardState& state = cards();
                state.transcribeLanguageCode.set(language.code);
                state.transcribeLanguageLabel.set(language.label);
                state.transcribeLanguageGroup.set(language.group);
                state.transcribeLanguageType = language.languageType;
                if (!self || !self->m_logic) return;
                fw::startTask(self->m_logic->changeLanguage(language), RecordTranscribeLogic::kTag);
                self->m_logic->settingReport("FD2504005001", {{"language", language.label.toStdString()}}, true, false);
            },
            135);
        picker->setObjectName("languagePicker");
        auto pickerBox = fixedBox(135, 32);
        pickerBox->setObjectName("languagePickerBox");
        auto pickerLayout = new QHBoxLayout(pickerBox);
        pickerLayout->setContentsMargins(0, 0, 0, 0);
        pickerLayout->addWidget(picker);
        row->addWidget(pickerBox);

        // The picker opens at the button, which exists only after its action is made.
        auto anchor = std::make_shared<QPointer<QWidget>>();
        auto open = [self, anchor] {
            if (!self || !self->m_logic || !*anchor) return;
            FontSizeSelectorOverlay::show(*anchor, self->m_logic->state.fontSizeMode(), [self](FontSizeMode mode) {
                if (!self || !self->m_logic) return;
                fw::startTask(self->m_logic->setFontSizeMode(mode), RecordTranscribeLogic::kTag);
                self->m_logic->settingReport("FD2504004001", {{"fontSize", fontSizeModeLabel(mode).toStdString()}},
                                             false, false);
            });
        };
        auto openButton = new ClickableSvgWidget({"assets/icons/detail_transcribe/font-size.svg",
                                                  "assets/icons/detail_transcribe/font-size_hover.svg", 24, 24, open,
                                                  QStringLiteral("字体大小"), ArrowDirection::bottom});
        openButton->setObjectName("fontSizeButton");
        *anchor = openButton;
        row->addWidget(openButton);
    }
    return header;
}

QWidget* RecordTranscribePage::buildBody() {
    RecordTranscribeLogic* logic = m_logic;
    auto body = new QWidget;
    body->setObjectName("recordBody");
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(
        QString("#recordBody { background: %1; border-radius: 8px; }").arg(colorCss("record_record_body_background")));
    auto layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 12, 12, 12);
    if (logic->state.enableTrans) {
        auto view = new TranscribeView(logic->state.fontSizeMode(), std::nullopt, false);
        view->setObjectName("liveTranscript");
        layout->addWidget(view);
        fw::bind(logic->state.fontSizeMode, view, [view](FontSizeMode mode) { view->setFontSizeMode(mode); });
    } else {
        body->setFixedHeight(240);
        auto waveform = new WaveformPainterView(208, 8, 8);
        waveform->setObjectName("largeWaveform");
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(waveform);
    }
    return body;
}

QWidget* RecordTranscribePage::buildToolbar() {
    RecordTranscribeLogic* logic = m_logic;
    auto bar = new QWidget;
    bar->setObjectName("recordToolbar");
    bar->setFixedHeight(32);
    auto row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto time = new QLabel(logic->getFormattedTime());
    time->setObjectName("recordDuration");
    time->setStyleSheet(
        QString("font-family: misans; font-size: 14px; color: %1;").arg(colorCss("common_duration_text_color")));
    QPointer<RecordTranscribeLogic> guarded(logic);
    fw::bind(logic->recordDuration, time, [time, guarded](std::int64_t) {
        if (guarded) time->setText(guarded->getFormattedTime());
    });
    row->addWidget(time);
    if (logic->state.enableTrans) {
        auto box = new QWidget;
        box->setObjectName("smallWaveformBox");
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet("#smallWaveformBox { background: white; border: 1px solid #E5E6EB; border-radius: 4px; }");
        box->setFixedHeight(32);
        auto inner = new QHBoxLayout(box);
        inner->setContentsMargins(4, 0, 4, 0);
        inner->addWidget(new WaveformPainterView(20, 1));
        row->addWidget(box, 1);
    } else {
        row->addStretch(1);
    }
    m_muteSlot = new QHBoxLayout;
    m_muteSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_muteSlot);
    auto divider = new QWidget;
    divider->setObjectName("toolbarDivider");
    divider->setFixedSize(1, 16);
    divider->setStyleSheet("background: #E5E6EB;");
    row->addWidget(divider);
    m_pauseSlot = new QHBoxLayout;
    m_pauseSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_pauseSlot);
    QPointer<RecordTranscribePage> self(this);
    auto end = new ClickableSvgWidget({icon("end.svg"), icon("end_hover.svg"), 32, 32,
                                       [self] {
                                           if (self && self->m_logic)
                                               fw::startTask(self->m_logic->onEndClick(QStringLiteral("FD2504002002")),
                                                             RecordTranscribeLogic::kTag);
                                       },
                                       QStringLiteral("结束录音"), ArrowDirection::top});
    end->setObjectName("endButton");
    row->addWidget(end);

    fw::bind(logic->state.isMute, bar, [self](bool) {
        if (self) self->rebuildMuteButton();
    });
    fw::bind(logic->state.isRecording, bar, [self](bool) {
        if (self) self->rebuildPauseButton();
    });
    return bar;
}

void RecordTranscribePage::rebuildMuteButton() {
    if (!m_logic || !m_muteSlot) return;
    delete m_muteButton;
    const bool meeting =
        m_logic->state.projectInfo ? m_logic->state.projectInfo->mode == "meeting" : m_logic->state.mode == "meeting";
    if (!meeting) {
        // Media mode: an empty slot of the same size, nothing to click.
        m_muteButton = fixedBox(32, 32);
        m_muteButton->setObjectName("muteSlot");
    } else {
        const bool muted = m_logic->state.isMute();
        QPointer<RecordTranscribePage> self(this);
        m_muteButton =
            new ClickableSvgWidget({icon(muted ? "audio-mute-continue.svg" : "audio-mute.svg"),
                                    icon(muted ? "audio-mute-continue_hover.svg" : "audio-mute_hover.svg"), 32, 32,
                                    [self] {
                                        if (self && self->m_logic)
                                            fw::startTask(self->m_logic->onMuteClick(), RecordTranscribeLogic::kTag);
                                    },
                                    muted ? QStringLiteral("取消静音") : QStringLiteral("静音"), ArrowDirection::top});
        m_muteButton->setObjectName(muted ? "record_translation_page__unmute_button_key"
                                          : "record_translation_page__mute_button_key");
    }
    m_muteSlot->addWidget(m_muteButton);
}

void RecordTranscribePage::rebuildPauseButton() {
    if (!m_logic || !m_pauseSlot) return;
    delete m_pauseButton;
    const bool recording = m_logic->state.isRecording();
    QPointer<RecordTranscribePage> self(this);
    m_pauseButton = new ClickableSvgWidget(
        {icon(recording ? "restore.svg" : "continue.svg"), icon(recording ? "restore_hover.svg" : "continue_hover.svg"),
         32, 32,
         [self] {
             if (self && self->m_logic) fw::startTask(self->m_logic->onRestoreClick(), RecordTranscribeLogic::kTag);
         },
         recording ? QStringLiteral("暂停录音") : QStringLiteral("继续录音"), ArrowDirection::top});
    m_pauseButton->setObjectName(recording ? "record_transcribe_page__restore_button_key"
                                           : "record_transcribe_page__continue_button_key");
    m_pauseSlot->addWidget(m_pauseButton);
}

ModalDialog* RecordTranscribePage::openExitDialog() {
    if (!m_logic) return nullptr;
    QPointer<RecordTranscribeLogic> logic(m_logic);
    auto reportRec = [logic](const char* id) {
        if (logic) logic->report(id, cards().transcribeModeLabel());
    };
    reportRec("FD2504003001");
    auto button = [](const QString& text, bool primary, std::function<void(QWidget*)> press) {
        CorvaneElevatedButton::Options options;
        options.type = primary ? CorvaneElevatedButtonType::primary : CorvaneElevatedButtonType::info;
        options.plain = !primary;
        auto b = new CorvaneElevatedButton(text, {}, options);
        QObject::connect(b, &QAbstractButton::clicked, b, [b, press] { press(b); });
        b->setObjectName("dialogButton_" + text);
        return b;
    };
    std::vector<QWidget*> actions{
        button(
            QStringLiteral("取消"), false,
            [reportRec](QWidget* b) { ModalDialog::closeFrom(b, false, [reportRec] { reportRec("FD2504003002"); }); }),
        button(QStringLiteral("退出"), false,
               [logic, reportRec](QWidget* b) {
                   ModalDialog::closeFrom(b, true, [logic, reportRec] {
                       reportRec("FD2504003004");
                       if (logic) fw::startTask(logic->onExist(), RecordTranscribeLogic::kTag);
                   });
               }),
        button(QStringLiteral("保存并退出"), true, [logic](QWidget* b) {
            ModalDialog::closeFrom(b, true, [logic] {
                if (logic)
                    fw::startTask(logic->onEndClick(QStringLiteral("FD2504003005")), RecordTranscribeLogic::kTag);
            });
        })};
    auto content =
        new ConfirmDialog(ConfirmDialogType::info, QStringLiteral("退出录音"), QStringLiteral("确定退出录音吗？"),
                          actions, true, [reportRec] { reportRec("FD2504003003"); });
    return showDialog(this, content, confirmDialogLook(), true);
}
