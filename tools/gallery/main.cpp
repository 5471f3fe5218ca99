// gallery: renders every shared control and dialog of the component into
// PNG files, one scene per file, in a 1100 × 668 window like the main one.
//     gallery <output-folder>
// Run it offscreen (QT_QPA_PLATFORM=offscreen) or under Xvfb. Time comes
// from a fake clock, so tooltips show at once and toasts stay put.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

#include "app/api/service_settings.h"
#include "app/components/account/equity_comparison_dialog.h"
#include "app/components/arrow_tooltip.h"
#include "app/components/buttons.h"
#include "app/components/common_dropdown.h"
#include "app/components/component_style.h"
#include "app/components/dialog_layouts.h"
#include "app/components/dialog_utils.h"
#include "app/components/font_size_selector.h"
#include "app/components/hover_input_field.h"
#include "app/components/language/transcribe_dropdown.h"
#include "app/components/language/translation_dropdown.h"
#include "app/components/overlay_layer.h"
#include "app/components/toast_util.h"
#include "app/components/transcript/transcript_view.h"
#include "app/config/theme_util.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/models/language/trans_language.h"
#include "app/models/update/download_controller.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_selection_bar.h"
#include "app/pages/file/file_time_dropdown.h"
#include "app/pages/home/cards/auto_scroll_container.h"
#include "app/pages/home/cards/feature_chip.h"
#include "app/pages/project_actions/action_menus.h"
#include "app/pages/project_actions/delete_dialog.h"
#include "app/pages/settings/feedback_dialog.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/update_dialog.h"
#include "app/pages/settings/update_dialog_window.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "app/preferences/pref_util.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/waveform_painter.h"
#include "app/services/session/login_session_manager.h"
#include "tools/gallery/gallery_style.h"

namespace {

// The page behind the overlay: the scaffold background of the light theme.
class Page : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), gallery_style::kStage); }
};

class Gallery {
public:
    explicit Gallery(QString folder) : m_folder(std::move(folder)) {
        m_window.resize(1100, 668);
        m_root = new QWidget(&m_window);
        m_root->setGeometry(0, 0, 1100, 668);
        m_window.show();
        m_layer = OverlayLayer::install(m_root);
    }

    // A fresh page for the next scene: nothing of the last one remains.
    QWidget* page() {
        m_layer->closeAll();
        FontSizeSelectorOverlay::hide();
        m_clock.advance(60'000);  // lets the toasts of the last scene go
        delete m_page;
        m_page = new Page(m_root);
        m_page->setGeometry(m_root->rect());
        m_page->lower();
        m_page->show();
        settle();
        return m_page;
    }

    bool save(const QString& name) {
        settle();
        const QString path = QDir(m_folder).filePath(name + ".png");
        const bool ok = m_window.grab().save(path);
        QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
        m_failures += ok ? 0 : 1;
        return ok;
    }

    // Only the widget, at its own size.
    bool saveWidget(const QString& name, QWidget* widget) {
        settle();
        const QString path = QDir(m_folder).filePath(name + ".png");
        const bool ok = widget->grab().save(path);
        QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
        m_failures += ok ? 0 : 1;
        return ok;
    }

    QWidget* caption(const QString& text, int x, int y) {
        auto label = ComponentStyle::plainLabel(text, 12, gallery_style::kCaption, m_page);
        label->move(x, y);
        label->adjustSize();
        label->show();
        return label;
    }

    template <typename W>
    W* place(W* widget, int x, int y) {
        widget->setParent(m_page);
        widget->move(x, y);
        widget->show();
        return widget;
    }

    static void hover(QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QEnterEvent event(at, w->mapToGlobal(at), w->mapToGlobal(at));
        QApplication::sendEvent(w, &event);
    }

    void advance(int ms) { m_clock.advance(ms); }
    static void flush() { settle(); }
    int failures() const { return m_failures; }

private:
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QString m_folder;
    fw::FakeClock m_clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    fw::FakeClock::Installed m_installed{m_clock};
    QWidget m_window;
    QWidget* m_root = nullptr;
    QWidget* m_page = nullptr;
    OverlayLayer* m_layer = nullptr;
    int m_failures = 0;
};

// Opens a selection field with a click: a press and its release on the field.
void clickOpen(QWidget* field) {
    const QPoint at(field->width() / 2, field->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, field->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(field, &event);
    }
}

void buttons(Gallery& g) {
    g.page();
    const std::pair<CorvaneElevatedButtonType, const char*> types[] = {{CorvaneElevatedButtonType::primary, "primary"},
                                                                       {CorvaneElevatedButtonType::info, "info"},
                                                                       {CorvaneElevatedButtonType::danger, "danger"}};
    const char* columns[] = {"normal", "hovered", "plain", "plain, hovered"};
    for (int c = 0; c < 4; ++c) g.caption(columns[c], 160 + c * 160, 40);
    int y = 80;
    for (const auto& [type, name] : types) {
        g.caption(name, 40, y + 8);
        for (int c = 0; c < 4; ++c) {
            CorvaneElevatedButton::Options options;
            options.type = type;
            options.plain = c >= 2;
            auto b = g.place(new CorvaneElevatedButton(
                                 "继续录音", [] {}, options),
                             160 + c * 160, y);
            if (c % 2 == 1) Gallery::hover(b);
        }
        y += 70;
    }
    g.caption("fixed size 120 × 40", 40, y + 12);
    CorvaneElevatedButton::Options sized;
    sized.type = CorvaneElevatedButtonType::primary;
    sized.style.fixedSize = QSize(120, 40);
    g.place(new CorvaneElevatedButton(
                "立即更新", [] {}, sized),
            160, y);
    g.save("buttons");
}

void smallControls(Gallery& g) {
    g.page();
    g.caption("CommonSwitch on / off", 40, 40);
    g.place(new CommonSwitch(true, {}), 40, 70);
    g.place(new CommonSwitch(false, {}), 100, 70);
    g.caption("ImageCheckbox checked / unchecked / hovered", 300, 40);
    g.place(new ImageCheckbox(true, {}), 300, 70);
    g.place(new ImageCheckbox(false, {}), 340, 70);
    Gallery::hover(g.place(new ImageCheckbox(false, {}), 380, 70));
    g.caption("CorvaneIconButton (tooltip below)", 40, 140);
    auto icon = g.place(new CorvaneIconButton(
                            ArrowDirection::bottom, "check", [] {}, "切换"),
                        40, 170);
    g.caption("ClickableSvgWidget 32 and 24, second hovered", 300, 140);
    auto withTip =
        g.place(new ClickableSvgWidget({"assets/icons/common/icon_info.png", "assets/icons/common/icon_warn.png", 32,
                                        32, [] {}, "信息", ArrowDirection::top}),
                300, 170);
    Gallery::hover(withTip->tooltip());
    auto hovered =
        g.place(new ClickableSvgWidget({"assets/icons/common/icon_info.png", "assets/icons/common/icon_warn.png", 24,
                                        24, [] {}, "下载", ArrowDirection::bottom}),
                350, 174);
    Gallery::hover(hovered->findChild<AssetImage*>());
    Gallery::hover(icon);
    g.advance(ArrowTooltip::kShowDelayMs);
    g.save("small_controls");
}

void tooltips(Gallery& g) {
    g.page();
    const std::pair<ArrowDirection, const char*> directions[] = {{ArrowDirection::top, "top"},
                                                                 {ArrowDirection::bottom, "bottom"},
                                                                 {ArrowDirection::left, "left"},
                                                                 {ArrowDirection::right, "right"}};
    int x = 150;
    for (const auto& [direction, name] : directions) {
        auto target = new AssetImage("assets/icons/common/icon_info.png", QSize(32, 32));
        auto tip = g.place(new ArrowTooltip(direction, target, QString("字体大小 (%1)").arg(name)), x, 300);
        Gallery::hover(tip);
        x += 250;
    }
    g.advance(ArrowTooltip::kShowDelayMs);
    g.save("tooltips");
}

void toasts(Gallery& g) {
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"toast_warning", [] { ToastUtil::showWarning("请先连接设备"); }},
        {"toast_success", [] { ToastUtil::showSuccess("删除成功"); }},
        {"toast_info", [] { ToastUtil::showInfo("已复制到剪贴板"); }},
        {"toast_long", [] { ToastUtil::showWarning(QString("文件传输中，请勿断开设备。").repeated(12)); }}};
    for (const auto& [name, show] : kinds) {
        g.page();
        show();
        g.save(name);
    }
}

void fontSizePicker(Gallery& g) {
    QWidget* page = g.page();
    auto button = g.place(new AssetImage("assets/icons/common/icon_info.png", QSize(24, 24)), 900, 60);
    FontSizeSelectorOverlay::layerLink().attach(button);
    FontSizeSelectorOverlay::show(page, FontSizeMode::medium, [](FontSizeMode) {});
    g.save("font_size_picker");
}

const std::vector<DropdownItem> kModes = {
    {"meeting", "会议模式", "assets/icons/home/check.svg", "assets/icons/home/check.svg"},
    {"media", "音视频模式", "assets/icons/home/down.svg", "assets/icons/home/check.svg"},
    {"call", "通话模式", "assets/icons/home/down.svg", "assets/icons/home/check.svg"}};

void dropdowns(Gallery& g) {
    g.page();
    g.caption("closed", 100, 80);
    g.place(new CommonDropdown(kModes, "meeting", {}), 100, 100);
    g.caption("hovered", 400, 80);
    Gallery::hover(g.place(new CommonDropdown(kModes, "media", {}), 400, 100));
    g.caption("value matching no item", 700, 80);
    g.place(new CommonDropdown(kModes, "unknown", {}), 700, 100);
    g.caption("open, second row hovered", 100, 220);
    auto open = g.place(new CommonDropdown(kModes, "meeting", {}), 100, 240);
    clickOpen(open);
    if (QWidget* row = open->listLayer() ? open->listLayer()->findChild<QWidget*>("dropdownRow_media") : nullptr)
        Gallery::hover(row);
    g.save("dropdowns");
}

void inputFields(Gallery& g) {
    g.page();
    const auto field = [&](const QString& caption, int x, int y, bool password, bool strict, const QString& text,
                           bool touched) {
        g.caption(caption, x, y - 20);
        HoverInputField::Options options;
        options.hint = password ? "请输入密码" : "请输入手机号";
        options.passwordMode = password;
        options.obscureText = password;
        options.strictRules = strict;
        auto f = g.place(new HoverInputField(options), x, y);
        f->setFixedWidth(300);
        f->lineEdit()->setText(text);
        if (touched) {
            f->lineEdit()->setFocus();
            f->refresh();
            f->lineEdit()->clearFocus();
        }
        f->refresh();
        return f;
    };
    field("phone, never focused", 60, 60, false, false, "", false);
    field("phone, empty after focus", 420, 60, false, false, "", true);
    field("phone, malformed, clear button", 60, 170, false, false, "1381234", true);
    auto hovered = field("phone, hovered", 420, 170, false, false, "13812345678", false);
    Gallery::hover(hovered->findChild<QWidget*>("fieldBox"));
    field("password, obscured", 60, 280, true, false, "abc123", false);
    field("password, strict, letters only", 420, 280, true, true, "abcdef", true);
    g.caption("HoverContainer with a code field", 60, 370);
    auto edit = new QLineEdit;
    edit->setPlaceholderText("请输入验证码");
    edit->setFrame(false);
    edit->setFont(ComponentStyle::appFont(14));
    edit->setMinimumHeight(38);
    edit->setTextMargins(11, 0, 0, 0);
    edit->setStyleSheet("QLineEdit { background: transparent; }");
    g.place(new HoverContainer(edit, {}), 60, 390);
    g.save("input_fields");
}

// The update prompt and the update window in each download status.
void updateDialogs(Gallery& g) {
    AppUpdateData data;
    data.pkgName = "Sonvale_Setup_1.1.0.exe";
    data.newAppVer = "2";
    data.newAppVerName = "1.1.0";
    data.changeLog = "1. 新增实时翻译的语言切换\n2. 修复文件传输偶尔中断的问题\n3. 提升转写稳定性";
    g.page();
    UpdateDialog::show(data.newAppVerName, data.changeLog, {});
    g.save("dialog_update_notice");
    DownloadController* controller = DownloadController::shared();
    const std::pair<const char*, DownloadStatus> windows[] = {
        {"dialog_update_window_init", DownloadStatus::init},
        {"dialog_update_window_downloading", DownloadStatus::downloading},
        {"dialog_update_window_completed", DownloadStatus::completed},
        {"dialog_update_window_error", DownloadStatus::error}};
    for (const auto& [name, status] : windows) {
        g.page();
        controller->updateProgress(0.42);
        controller->updateTimeLeft(std::chrono::seconds(75));
        if (status == DownloadStatus::completed) controller->updateDownLoadFinished();
        controller->updateStatus(status);
        fw::startTask(UpdateDialogWindow::open(data, {}), "gallery");
        g.save(name);
    }
}

void dialogs(Gallery& g) {
    using Show = std::function<void(QWidget*)>;
    const std::pair<const char*, Show> scenes[] = {
        {"dialog_usb_break", [](QWidget* p) { DialogUtils::showUsbBreakDialog(p, {}); }},
        {"dialog_logout", [](QWidget* p) { DialogUtils::showLogoutDialog(p, {}); }},
        {"dialog_agreement", [](QWidget* p) { DialogUtils::showAgreementDialog(p, {}); }},
        {"dialog_name_clash",
         [](QWidget*) {
             fw::startTask(
                 [](QCoro::Task<bool> t)
                     -> QCoro::Task<void> { co_await std::move(t); }(DialogUtils::showCommonDialog(
                         "Ostra设备已存在名为“会议记录 2026-01-05.wav”的文件，你要使用正在传输的文件进行替换吗？", {},
                         {}, {})),
                 "gallery");
         }},
        {"dialog_exit_during_transfer",
         [](QWidget* p) {
             fw::startTask([](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(
                                                       DialogUtils::showAppExitWhenTransFileDialog(p)),
                           "gallery");
         }},
        {"dialog_transfer_expire", [](QWidget* p) { DialogUtils::showTransferExpire(p, {}, {}); }},
        {"dialog_benefits_expire", [](QWidget* p) { DialogUtils::showMembershipBenefitsExpire(p); }},
        {"dialog_no_vip", [](QWidget* p) { DialogUtils::showNoVipDialog(p); }},
        {"dialog_claim_benefits", [](QWidget* p) { DialogUtils::showClaimMembershipBenefits(p, {}); }},
        {"dialog_feedback",
         [](QWidget* p) {
             DialogUtils::showFeedbackDialog(p, FeedbackDialogWidget::factory(QPointer<SettingsLogic>()));
         }},
        {"dialog_equity_comparison", [](QWidget*) { EquityComparisonDialog::show(); }},
        {"dialog_user_guide", [](QWidget*) { DialogUtils::showUserGuideDialog(UserGuideDialog::factory()); }},
        {"common_dialog_without_icon",
         [](QWidget* p) {
             showDialog(p,
                        new CommonDialog("删除文件", "删除后文件将无法恢复，确定删除吗？", DialogIconType::none,
                                         {{"取消", {}, false}, {"删除", {}, true}}),
                        commonDialogLook(), false);
         }},
        {"confirm_dialog_info",
         [](QWidget* p) {
             auto cancel = new CorvaneElevatedButton("取消", [] {}, {});
             CorvaneElevatedButton::Options primary;
             primary.type = CorvaneElevatedButtonType::primary;
             auto ok = new CorvaneElevatedButton(
                 "退出", [] {}, primary);
             showDialog(p, new ConfirmDialog(ConfirmDialogType::info, "退出录音", "确定退出录音吗？", {cancel, ok}),
                        confirmDialogLook(), true);
         }},
        {"confirm_dialog_warning",
         [](QWidget* p) {
             showDialog(p,
                        new ConfirmDialog(ConfirmDialogType::warning, "文件传输中",
                                          "该文件正在传输到录音笔，重命名会中断传输。",
                                          {new CorvaneElevatedButton("知道了", [] {}, {})}),
                        confirmDialogLook(), true);
         }},
        {"confirm_dialog_error",
         [](QWidget* p) {
             CorvaneElevatedButton::Options danger;
             danger.type = CorvaneElevatedButtonType::danger;
             showDialog(p,
                        new ConfirmDialog(ConfirmDialogType::error, "删除文件", "确定删除选中的 3 个文件吗？",
                                          {new CorvaneElevatedButton(
                                              "删除", [] {}, danger)}),
                        confirmDialogLook(), true);
         }},
        {"fore_dialog", [](QWidget* p) { showDialog(p, new ForeDialog([] {}), foreDialogLook(), false); }},
    };
    for (const auto& [name, show] : scenes) {
        show(g.page());
        g.save(name);
    }
    updateDialogs(g);
}

// A white box, optionally with a thin border, that the waveform fills.
class WaveformBox : public QWidget {
public:
    WaveformBox(bool border, QWidget* parent) : QWidget(parent), m_border(border) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), gallery_style::kWaveformBox);
        if (!m_border) return;
        p.setPen(QPen(gallery_style::kWaveformBoxBorder, 1));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    bool m_border;
};

// A PCM buffer whose peak is `level` of full scale.
QByteArray pcmWithPeak(double level) {
    const auto sample = static_cast<int16_t>(level * 32767);
    QByteArray pcm(640, '\0');
    pcm[0] = char(sample & 0xff);
    pcm[1] = char((sample >> 8) & 0xff);
    return pcm;
}

void waveforms(Gallery& g) {
    struct Scene {
        const char* name;
        QSize size;
        double maxBar, minBar, spacing;
        bool border;
    };
    const Scene scenes[] = {{"waveform_toolbar", {600, 32}, 20, 1, 6, true},
                            {"waveform_body", {1000, 240}, 208, 8, 8, false}};
    for (const Scene& s : scenes) {
        g.page();
        auto* box = g.place(new WaveformBox(s.border, nullptr), 40, 40);
        box->resize(s.size);
        auto* view = new WaveformPainterView(s.maxBar, s.minBar, s.spacing, box);
        view->setBackdrop(gallery_style::kWaveformBox);
        view->setGeometry(box->rect());
        view->show();
        // A rising and falling voice over 70 slots, then 8 silent ones.
        for (int slot = 0; slot < 78; ++slot) {
            const double phase = slot < 70 ? std::sin(3.14159265 * slot / 70.0) : 0.0;
            const double level = phase * (0.55 + 0.45 * std::abs(std::sin(slot * 0.9)));
            EventUtil::publishEvent(PcmDataEvent{pcmWithPeak(level * level)});
            Gallery::flush();
            g.advance(waveform::kTickMs * 16);
        }
        g.advance(waveform::kTickMs * 5);  // part way into a slot
        g.saveWidget(s.name, box);
        fw::Registry::instance().remove<WaveformPainterLogic>();
        EventUtil::clearLastEventsForTesting();
    }
}

// The transcription picker open on each tab (6 and 10 rows, and a narrow
// field), and the translation picker in both directions.
void languagePickers(Gallery& g) {
    if (!TransLanguageUtil::instance().load()) QTextStream(stderr) << "the language lists do not load\n";
    for (const QString& tab : TranscribeDropdown::kTabs) {
        g.page();
        g.caption("closed", 100, 60);
        g.place(new TranscribeDropdown("", "", std::nullopt, 6, {}), 100, 80);
        g.caption("narrow field (135)", 100, 160);
        g.place(new TranscribeDropdown("foreign", "ja", std::nullopt, 6, {}, 135), 100, 180);
        g.caption("open on \"" + tab + "\", 6 rows", 500, 60);
        auto six = g.place(new TranscribeDropdown("", "", std::nullopt, 6, {}), 500, 80);
        g.caption("10 rows", 820, 60);
        auto ten = g.place(new TranscribeDropdown("chinese", "cn", 1, 10, {}), 820, 80);
        Gallery::flush();
        clickOpen(six);
        six->showTab(tab);
        g.save("language_picker_" + tab);
        six->close();
        clickOpen(ten);
        ten->showTab(tab);
        g.save("language_picker_" + tab + "_10_rows");
    }
    for (bool srcFirst : {true, false}) {
        g.page();
        g.caption(srcFirst ? "source first: the list's right edge under the field's"
                           : "source second: the list's left edge under the field's",
                  400, 60);
        auto picker = g.place(new TranslationDropdown("ja", 90, srcFirst, {}), 500, 80);
        Gallery::flush();
        clickOpen(picker);
        g.save(srcFirst ? "translation_picker_src_first" : "translation_picker_src_second");
    }
}

// The chips, and a chip line wider than its strip half-way through a round.
void chipsAndMarquee(Gallery& g) {
    g.page();
    g.caption("feature chips", 100, 60);
    g.place(new FeatureChip("会议模式"), 100, 80);
    g.place(new FeatureChip("普通话"), 190, 80);
    g.place(new FeatureChip("实时转写"), 270, 80);
    g.place(new LanguagePairChip("普通话", "英语"), 360, 80);
    const auto chips = [](QWidget* parent) {
        return std::vector<QWidget*>{new FeatureChip("音视频模式", parent),
                                     new LanguagePairChip("维吾尔语", "阿拉伯语", parent),
                                     new FeatureChip("实时转译", parent)};
    };
    g.caption("marquee that fits (still)", 100, 140);
    auto still = g.place(
        new AutoScrollContainer([](QWidget* parent) {
            return std::vector<QWidget*>{new FeatureChip("会议模式", parent), new FeatureChip("普通话", parent)};
        }),
        100, 160);
    still->resize(220, AutoScrollContainer::kHeight);
    g.caption("marquee wider than its 220 px strip, scrolled", 100, 220);
    auto moving = g.place(new AutoScrollContainer(chips), 100, 240);
    moving->resize(220, AutoScrollContainer::kHeight);
    Gallery::flush();
    g.advance(16 * 150);  // 2.4 s at 40 px/s
    g.save("chips_and_marquee");
}

// The white body panel of a session or review page, the transcript view
// inside its 24 px padding.
class BodyPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::record_record_body_background));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// A page in the theme's scaffold colour holding only the body panel.
class ThemedPage : public QWidget {
public:
    ThemedPage(QColor background, QWidget* parent) : QWidget(parent), m_background(background) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_background); }

private:
    QColor m_background;
};

AstResultResponse recognised(const QString& text, bool final, bool lineEnd, qint64 bg) {
    AstResultResponse r;
    r.type = final ? 0 : 1;
    r.bg = bg;
    r.ed = bg + 2000;
    AstStructCwResponse word;
    word.w = text;
    word.wp = lineEnd ? "g" : "n";
    r.ws = std::vector<AstStructWsResponse>{AstStructWsResponse{{word}, 0, 0}};
    return r;
}

const QString kMeeting[] = {
    "大家好，今天的会议主要讨论下个季度的产品计划。",
    "首先，我们回顾一下上个季度的销售数据，整体增长了百分之十二，其中线上渠道的表现最为突出。",
    "其次是新产品的研发进度，目前硬件部分已经完成了第二轮样机测试，",
    "软件部分还需要两周时间完成联调。",
    "最后，关于市场推广的预算，我们需要在本周五之前确定具体的分配方案。",
    "接下来请各部门负责人分别汇报一下各自的工作安排和遇到的问题。",
};

class TranscriptScenes {
public:
    explicit TranscriptScenes(Gallery& g) : m_g(g) {}

    void all() {
        live("transcript_live_light", ThemeUtil::getThemeData().first.scaffoldBackground);
        live("transcript_live_dark", ThemeUtil::getThemeData().second.scaffoldBackground);
        review();
        const std::pair<const char*, FontSizeMode> sizes[] = {{"transcript_font_small", FontSizeMode::small},
                                                              {"transcript_font_medium", FontSizeMode::medium},
                                                              {"transcript_font_large", FontSizeMode::large}};
        for (const auto& [name, mode] : sizes) fontSize(name, mode);
        rightToLeft();
    }

private:
    // The page with its panel; the view goes into the panel's padding.
    QWidget* panel(QColor background) {
        QWidget* page = m_g.page();
        auto* themed = new ThemedPage(background, page);
        themed->setGeometry(page->rect());
        themed->show();
        auto* body = new BodyPanel(themed);
        body->setGeometry(50, 64, 1000, 540);
        body->show();
        return body;
    }
    template <typename View>
    View* place(View* view, QWidget* body) {
        view->setParent(body);
        view->setGeometry(body->rect().adjusted(24, 24, -24, -24));
        view->show();
        Gallery::flush();
        return view;
    }
    void finish(const QString& name) {
        m_g.advance(1000);  // scrolls and animations come to rest
        Gallery::flush();
        m_g.save(name);
        fw::Registry::instance().remove<TranscribeLogic>();
        fw::Registry::instance().remove<TranslationLogic>();
        Gallery::flush();
    }

    void live(const QString& name, QColor background) {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        QWidget* body = panel(background);
        place(new TranscribeView(FontSizeMode::small, std::nullopt, false), body);
        qint64 at = 0;
        for (int i = 0; i < 6; ++i) {
            const QString& text = kMeeting[i];
            logic->handleAstTranscribeStructEvent(recognised(text.left(text.size() / 2), false, false, at), "zh");
            logic->handleAstTranscribeStructEvent(recognised(text, true, i == 1 || i == 3, at), "zh");
            at += 4000;
        }
        logic->handleAstTranscribeStructEvent(recognised("好的，那我先来说一下市场部这边的", false, false, at), "zh");
        finish(name);
    }

    void review() {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        std::vector<tovmar::Segment> stored;
        qint64 at = 0;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 6; ++i) {
                tovmar::Segment s;
                s.insert = kMeeting[i] + (i == 2 || i == 5 ? "\n" : "");
                s.attributes.shorthandStart = at;
                s.attributes.color = "#0571E7";  // stored colours are not drawn
                stored.push_back(s);
                at += 4000;
            }
        }
        logic->handleSegmentsStructEvent(stored);
        quarn::ProjectInfo project;
        project.fileId = "gallery";
        project.scene = "transcribe";
        place(new TranscribeView(FontSizeMode::small, project, true), panel(gallery_style::kStage));
        fw::startTask(logic->scrollToSegment(4), "gallery");
        finish("transcript_review");
    }

    void fontSize(const QString& name, FontSizeMode mode) {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>());
        QString text;
        for (int i = 0; text.size() < 500; ++i) text += kMeeting[i % 6];
        tovmar::Segment s;
        s.insert = text.left(500);
        logic->handleSegmentsStructEvent({s});
        place(new TranscribeView(mode, std::nullopt, false), panel(gallery_style::kStage));
        finish(name);
    }

    void rightToLeft() {
        auto* logic = fw::Registry::instance().putPermanent(std::make_unique<TranslationLogic>());
        tovmar::Segment arabic;
        arabic.insert = u"مرحبا بكم في اجتماع اليوم.\n"_qs;
        arabic.attributes.shorthandLanguage = "ar";
        tovmar::Segment english;
        english.insert = "Welcome to today's meeting.";
        english.attributes.shorthandLanguage = "en";
        logic->handleTranslationStructEvent({arabic, english});
        place(new TranslationView(FontSizeMode::medium, false), panel(gallery_style::kStage));
        finish("translation_rtl");
    }

    Gallery& m_g;
};
// The file library's menus, sort list, dialogs and selection bar over a
// controller holding three listed projects (no database).
quarn::ProjectInfo galleryProject(std::int64_t id, const QString& name, const QString& summary) {
    quarn::ProjectInfo p;
    p.id = id;
    p.fileName = name;
    p.fileId = QString("gallery-%1").arg(id);
    p.summary = summary;
    p.scene = "transcribe";
    return p;
}

QWidget* rowMenuItems(CustomPopupMenu::Close close) {
    auto column = new QWidget;
    auto layout = new QVBoxLayout(column);
    layout->setContentsMargins(file_menu::kEntryMargin, 0, file_menu::kEntryMargin, 0);
    layout->setSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
    layout->addSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
    layout->addWidget(new HoverSubMenuItem("assets/icons/file/download.svg", "下载", {"音频+文档", "音频", "文档"},
                                           {"download_all", "download_audio", "download_doc"}, {}, close));
    layout->addWidget(new HoverMenuItem("重命名", "assets/icons/file/rename.svg", close));
    layout->addWidget(new HoverMenuItem("音频导入录音笔", "assets/icons/file/import.svg", close));
    layout->addWidget(new HoverMenuItem("删除", "assets/icons/file/delete.svg", close));
    return column;
}

void fileLibrary(Gallery& g) {
    auto& registry = fw::Registry::instance();
    auto* logic = registry.put(std::make_unique<FileLogic>());
    Gallery::flush();  // its first load finds no database and lists nothing
    const std::vector<quarn::ProjectInfo> listed = {
        galleryProject(1, "周会纪要 产品评审", "产品评审：交互稿第三版通过。"),
        galleryProject(2, "2026_12_14 16:05_内录_音视频模式_录音", ""),
        galleryProject(3, "客户访谈 上海", "Customer interview.")};
    const auto menuAt = [&](const char* name, int top, bool hoverDownload) {
        auto menu = g.place(new CustomPopupMenu(new AssetImage("assets/icons/file/more_open.svg", QSize(28, 28)),
                                                rowMenuItems, 4, false),
                            900, top);
        g.caption(QString("CustomPopupMenu, button at y %1").arg(top), 40, 40);
        menu->showPopupMenu();
        if (hoverDownload)
            if (auto item = menu->panel()->findChild<HoverSubMenuItem*>()) {
                Gallery::hover(item);
                if (item->subMenu())
                    if (auto entry = item->subMenu()->findChild<HoverMenuItem*>()) Gallery::hover(entry);
            }
        g.save(name);
    };
    g.page();
    menuAt("file_row_menu", 160, false);
    g.page();
    menuAt("file_row_menu_submenu", 160, true);
    g.page();
    menuAt("file_row_menu_upwards", 560, true);

    g.page();
    g.caption("FileDownloadOverlayMenu (with a transcript / without)", 40, 40);
    auto review = g.place(new FileDownloadOverlayMenu({}, false), 700, 100);
    g.place(new FileDownloadOverlayMenu({}, true), 1000, 100);
    review->showOverlay();
    g.save("file_review_download_menu");

    g.page();
    g.caption("FileTimeDropdown closed, hovered, open", 40, 40);
    g.place(new FileTimeDropdown({}, logic->getFileTimeList(), 1), 100, 100);
    Gallery::hover(g.place(new FileTimeDropdown({}, logic->getFileTimeList(), 0), 300, 100));
    auto open = g.place(new FileTimeDropdown({}, logic->getFileTimeList(), 1), 500, 100);
    open->toggle();
    g.save("file_sort_dropdown");

    const auto bar = [&](const char* name, std::vector<quarn::ProjectInfo> selected) {
        QWidget* page = g.page();
        logic->state.setRows({listed.begin(), listed.end()});
        logic->state.selectedProjects.set({selected.begin(), selected.end()});
        auto b = g.place(new FileSelectionBar(nullptr, logic), 0, 668 - FileSelectionBar::kHeight);
        b->resize(page->width(), FileSelectionBar::kHeight);
        b->setVisible(true);
        if (b->downloadMenu()) b->downloadMenu()->showPopupMenu();
        g.save(name);
        logic->state.selectedProjects.set({});
    };
    bar("file_selection_bar_one", {listed[0]});
    bar("file_selection_bar_two", {listed[0], listed[1]});

    const std::pair<const char*, std::function<void(QWidget*)>> dialogs[] = {
        {"file_rename_dialog", [&](QWidget* p) { file_dialogs::showRenameDialog(p, logic, listed[0]); }},
        {"file_rename_dialog_error",
         [&](QWidget* p) {
             if (auto d = file_dialogs::showRenameDialog(p, logic, listed[0]))
                 d->findChild<RenameDialogContent*>()->edit()->clear();
         }},
        {"file_delete_confirm",
         [&](QWidget* p) { file_dialogs::showDeleteConfirmDialog(p, 1, listed[0].fileName, {}); }},
        {"file_delete_confirm_many", [&](QWidget* p) { file_dialogs::showDeleteConfirmDialog(p, 3, {}, {}); }},
        {"file_transferring_rename_notice",
         [&](QWidget* p) { file_dialogs::showTransferringRenameDialog(p, logic, listed[0]); }},
        {"file_transferring_delete_notice",
         [&](QWidget* p) { file_dialogs::showTransferringDeleteDialog(p, logic, listed[0], false); }},
        {"file_transferring_delete_multiple_notice",
         [&](QWidget* p) {
             file_dialogs::showTransferringDeleteMultipleDialog(p, logic, {FileRow(listed[0]), FileRow(listed[1])});
         }},
    };
    for (const auto& [name, show] : dialogs) {
        QWidget* page = g.page();
        logic->state.setRows({listed.begin(), listed.end()});
        show(page);
        g.save(name);
    }
    g.page();
    registry.remove<FileLogic>();
}

// The settings page on the frame's panel, as "/settings" shows it to a
// signed-in member: the page at the top in both themes, after a tap on the
// last section, with a link and a box hovered; then the account section in
// each membership variant and the update section in each version status.
class SettingsScenes {
public:
    explicit SettingsScenes(Gallery& g) : m_g(g) {}

    void all() {
        // The theme mode is a preference: keep the preferences in the scene's
        // own folder, never in the user's.
        qputenv("XDG_DATA_HOME", m_folder.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_folder.path().toLocal8Bit());
        PrefUtil::initPref();
        // The hotline comes from the services file; this one holds only it.
        const QString config = m_folder.filePath("services.json");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) file.write(R"({"serviceHotline": "400-000-0000"})");
        file.close();
        qputenv("SONVALE_CONFIG", config.toLocal8Bit());
        ServiceSettings::reload();
        UserInfo::instance().phone = QStringLiteral("13800138000");
        LoginSessionManager::setMemberData(member(1, false, std::nullopt));

        open(false);
        m_g.save("settings_page");
        open(true);
        m_g.save("settings_page_dark");

        SettingsPage* p = open(false);
        p->_scrollToSection(QStringLiteral("关于我们"));
        waitReal(SettingsPage::kScrollMs + 150);
        m_g.save("settings_page_about");

        p = open(false);
        Gallery::hover(p->findChild<QWidget*>("sendToDeviceBox"));
        Gallery::hover(p->findChild<QWidget*>("guideLink"));
        m_g.save("settings_page_hovered");

        memberships();
        versions();
        dialogStates();
        LoginSessionManager::setMemberData(std::nullopt);
        UserInfo::instance().phone.reset();
        m_g.page();
        fw::Registry::instance().remove<SettingsLogic>();
    }

private:
    static MemberData member(qint64 level, bool expired, std::optional<qint64> expireTime) {
        MemberData m;
        m.level = level;
        m.isExpire = expired;
        m.expireTime = expireTime;
        m.privilegeName = QStringLiteral("专业版");
        return m;
    }

    // A fresh page in the panel beside the navigation bar's place.
    SettingsPage* open(bool dark) {
        PrefUtil::setValue<int>(QStringLiteral("themeMode"), dark ? 2 : 1);
        QWidget* page = m_g.page();
        const auto themes = ThemeUtil::getThemeData();
        auto* frame = new ThemedPage(dark ? themes.second.primary : themes.first.primary, page);
        frame->setGeometry(page->rect());
        frame->show();
        fw::Registry::instance().remove<SettingsLogic>();
        auto* settings = new SettingsPage(frame);
        // The frame's 72-wide navigation bar on the left, 8-pixel margins right and below.
        settings->setGeometry(72, 0, page->width() - 72 - 8, page->height() - 8);
        settings->show();
        Gallery::flush();
        settings->_updateCurrentSection();
        return settings;
    }

    void memberships() {
        const std::pair<const char*, std::optional<MemberData>> variants[] = {
            {"settings_account_none", std::nullopt},
            {"settings_account_visitor", member(0, false, std::nullopt)},
            {"settings_account_expired", member(1, true, 1767225600000)},
            {"settings_account_member", member(1, false, 1798761600000)},
        };
        SettingsPage* p = open(false);
        for (const auto& [name, data] : variants) {
            LoginSessionManager::setMemberData(data);
            Gallery::flush();
            m_g.saveWidget(name, p->section(SettingsPage::sectionNames()[0]));
        }
        LoginSessionManager::setMemberData(member(1, false, std::nullopt));
    }

    void versions() {
        SettingsPage* p = open(false);
        SettingsLogic* logic = p->logic();
        logic->versionName.set(QStringLiteral("1.0.3"));
        AppUpdateData data;
        data.pkgName = QStringLiteral("Sonvale_Setup_1.1.0.exe");
        data.newAppVer = QStringLiteral("7");
        data.newAppVerName = QStringLiteral("1.1.0");
        AppUpdateResponse response;
        response.code = QStringLiteral("000000");
        response.data = std::vector<AppUpdateData>{data};
        logic->latestResponse = response;
        const std::pair<const char*, VersionStatus> statuses[] = {
            {"settings_version_normal", VersionStatus::normal},
            {"settings_version_check", VersionStatus::check},
            {"settings_version_check_fail", VersionStatus::checkFail},
            {"settings_version_no_update", VersionStatus::noUpdate},
            {"settings_version_has_update", VersionStatus::hasUpdate},
            {"settings_version_downloaded", VersionStatus::downloaded},
        };
        for (const auto& [name, status] : statuses) {
            logic->versionStatus.set(status);
            Gallery::flush();
            m_g.saveWidget(name, p->section(SettingsPage::sectionNames()[4]));
        }
    }

    // The feedback dialog with a chip hovered and the contact field focused;
    // the usage guide scrolled to its second section.
    void dialogStates() {
        QWidget* page = m_g.page();
        DialogUtils::showFeedbackDialog(page, FeedbackDialogWidget::factory(QPointer<SettingsLogic>()));
        Gallery::flush();
        if (auto body = page->window()->findChild<FeedbackDialogWidget*>()) {
            Gallery::hover(body->chip(2));
            // Focus goes only to a field of the active window.
            QApplication::setActiveWindow(body->window());
            body->contactField()->setFocus();
            body->contactField()->setText(QStringLiteral("user@example.com"));
        }
        m_g.save("settings_feedback_hovered_focused");

        // A fresh page: the one above is deleted now.
        page = m_g.page();
        DialogUtils::showUserGuideDialog(UserGuideDialog::factory());
        Gallery::flush();
        if (auto guide = page->window()->findChild<UserGuideDialog*>()) {
            QWidget* heading = guide->heading(1);
            guide->scrollArea()->verticalScrollBar()->setValue(
                heading->mapTo(guide->scrollArea()->widget(), QPoint(0, 0)).y() - 40);
        }
        m_g.save("settings_user_guide_scrolled");
    }

    // Animations run on the real clock, not the gallery's fake one.
    static void waitReal(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    Gallery& m_g;
    QTemporaryDir m_folder;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: gallery <output-folder>\n";
        return 2;
    }
    if (!QDir().mkpath(args[1])) {
        QTextStream(stderr) << "cannot create " << args[1] << '\n';
        return 1;
    }
    ThemeUtil::buildTheme();
    // The layouts are looked at with each CJK font a desktop may have.
    ComponentStyle::preferCjkFamily(qEnvironmentVariable("SV_GALLERY_CJK_FONT"));
    Gallery gallery(args[1]);
    buttons(gallery);
    smallControls(gallery);
    tooltips(gallery);
    toasts(gallery);
    fontSizePicker(gallery);
    dropdowns(gallery);
    inputFields(gallery);
    dialogs(gallery);
    waveforms(gallery);
    languagePickers(gallery);
    chipsAndMarquee(gallery);
    TranscriptScenes(gallery).all();
    fileLibrary(gallery);
    SettingsScenes(gallery).all();
    // Controllers go on the event loop, which has no later turn here: the
    // last ones (the settings pages') must go before the process ends.
    fw::Registry::instance().clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gallery.failures() == 0 ? 0 : 1;
}
