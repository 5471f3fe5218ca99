#include "app/pages/settings/settings_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/components/account/equity_comparison_dialog.h"
#include "app/components/account/policy_dialog.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_utils.h"
#include "app/config/style/settings_style.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/settings/feedback_dialog.h"
#include "app/pages/settings/section_highlight.h"
#include "app/pages/settings/update_dialog_window.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/store/store.h"

namespace {

const char* kPageTag = SettingsLogic::kTag;

void report(const char* id) { LogReportUtils::settingReportLog(QString::fromLatin1(id)); }

bool darkTheme() { return ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark()).dark; }

QWidget* divider(QWidget* parent) {
    auto line = new QWidget(parent);
    line->setFixedSize(SettingsPage::kDividerWidth, 1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ThemeUtil::getColor(ThemeColor::settings_page_divider));
    line->setPalette(palette);
    return line;
}

// The check mark in a circle of the "newest" row.
class CheckMark : public QWidget {
public:
    CheckMark(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::settings_page_blue));
        p.drawEllipse(rect());
        QPen pen(settings_style::kCheckTick, width() / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const double w = width();
        p.drawPolyline(
            QPolygonF({QPointF(w * 0.28, w * 0.52), QPointF(w * 0.44, w * 0.67), QPointF(w * 0.72, w * 0.36)}));
    }
};

// The small spinner of a running check.
class Spinner : public QWidget {
public:
    Spinner(int size, QWidget* parent) : QWidget(parent) {
        setFixedSize(size, size);
        auto timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        timer->start(80);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::getColor(ThemeColor::settings_page_blue), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(rect().adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

}  // namespace

// ---- SettingsLink ----

SettingsLink::SettingsLink(const QString& text, std::function<void()> onClick, int pixelSize, QWidget* parent)
    : QWidget(parent),
      m_pointer(this, std::move(onClick), {.onHover = [this](bool) { restyle(); }, .pointingCursor = true}) {
    setObjectName("settingsLink");
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label =
        ComponentStyle::plainLabel(text, pixelSize, ThemeUtil::getColor(ThemeColor::settings_page_blue_text), this);
    row->addWidget(m_label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SettingsLink::text() const { return m_label->text(); }

void SettingsLink::restyle() {
    if (!m_tintsOnHover) return;
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText,
                     isHovered() ? settings_style::kLinkHover : ThemeUtil::getColor(ThemeColor::settings_page_blue_text));
    m_label->setPalette(palette);
}

// ---- SettingsNavigator ----

SettingsNavigator::SettingsNavigator(const QStringList& names, double scale, std::function<void(const QString&)> onTap,
                                     QWidget* parent)
    : QWidget(parent), m_scale(scale) {
    setObjectName("settingsNavigator");
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const QString& name : names) {
        auto entry = new SettingsLink(
            name, [onTap, name] { onTap(name); }, 12, this);
        entry->setObjectName("navEntry");
        // Only the current section is highlighted; the pointer adds no colour.
        entry->setTintsOnHover(false);
        auto bar = new QWidget(entry);
        bar->setObjectName("navBar");
        bar->setFixedSize(qRound(2 * scale), qRound(26 * scale));
        bar->setAutoFillBackground(true);
        auto row = static_cast<QHBoxLayout*>(entry->layout());
        row->insertWidget(0, bar);
        row->setSpacing(8);
        column->addWidget(entry);
        m_entries.emplace_back(name, entry);
    }
    restyle();
}

QWidget* SettingsNavigator::entry(const QString& name) const {
    for (const auto& [n, w] : m_entries)
        if (n == name) return w;
    return nullptr;
}

void SettingsNavigator::setCurrent(const QString& name) {
    if (m_current == name) return;
    m_current = name;
    restyle();
}

void SettingsNavigator::restyle() {
    for (const auto& [name, entry] : m_entries) {
        const bool current = name == m_current;
        auto bar = entry->findChild<QWidget*>("navBar");
        QPalette barPalette = bar->palette();
        barPalette.setColor(QPalette::Window, current ? ThemeUtil::getColor(ThemeColor::settings_page_nav_select_text)
                                                      : ThemeUtil::getColor(ThemeColor::settings_page_divider));
        bar->setPalette(barPalette);
        auto label = entry->findChild<QLabel*>();
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, current ? ThemeUtil::getColor(ThemeColor::settings_page_nav_select_text)
                                                       : ThemeUtil::getColor(ThemeColor::settings_page_nav_text));
        label->setPalette(palette);
        entry->setProperty("current", current);
    }
}

// ---- SettingsPage ----

const QStringList& SettingsPage::sectionNames() {
    static const QStringList names{QStringLiteral("我的账号"), QStringLiteral("传输设置"), QStringLiteral("使用帮助"),
                                   QStringLiteral("信息反馈"), QStringLiteral("软件更新"), QStringLiteral("关于我们")};
    return names;
}

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("settingsPage");
    m_logic = fw::Registry::instance().put(std::make_unique<SettingsLogic>());
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kScrollMs);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_scroll->verticalScrollBar()->setValue(v.toInt()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] { m_scrollingToSection = false; });
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (auto scale = fw::Registry::instance().find<ScaleController>()) {
        m_scale = scale->scale();
        QPointer<SettingsPage> self(this);
        m_scaleListener = scale->scale.listen([self](double value) {
            if (!self || qFuzzyCompare(self->m_scale, value)) return;
            self->m_scale = value;
            self->build();
        });
    }
    build();
    QTimer::singleShot(0, this, [this] { _updateCurrentSection(); });
}

SettingsPage::~SettingsPage() {
    if (auto scale = fw::Registry::instance().find<ScaleController>()) scale->scale.unlisten(m_scaleListener);
}

int SettingsPage::px(int logical) const { return qRound(logical * m_scale); }

QWidget* SettingsPage::section(const QString& name) const {
    for (const auto& [n, w] : m_sections)
        if (n == name) return w;
    return nullptr;
}

void SettingsPage::build() {
    m_animation->stop();
    m_scrollingToSection = false;
    const int position = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    delete m_scroll;
    delete m_navigator;
    m_sections.clear();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("settingsScroll");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(ComponentStyle::thinScrollAreaSheet(
        ComponentStyle::css(ThemeUtil::getColor(ThemeColor::settings_page_divider)), 4, "0 2px 0 0"));
    auto column = new QWidget;
    column->setObjectName("settingsColumn");
    column->setAttribute(Qt::WA_TranslucentBackground);
    auto layout = new QVBoxLayout(column);
    layout->setContentsMargins(px(40), px(32), px(40), px(32));
    layout->setSpacing(0);
    const std::vector<std::pair<QString, QWidget*>> built{
        {sectionNames()[0], accountSection()}, {sectionNames()[1], transferSection()},
        {sectionNames()[2], helpSection()},    {sectionNames()[3], feedbackSection()},
        {sectionNames()[4], updateSection()},  {sectionNames()[5], aboutSection()},
    };
    for (size_t i = 0; i < built.size(); ++i) {
        if (i > 0) {
            layout->addSpacing(px(24));
            layout->addWidget(divider(column));
            layout->addSpacing(px(24));
        }
        built[i].second->setParent(column);
        layout->addWidget(built[i].second);
        m_sections.push_back(built[i]);
    }
    layout->addStretch(1);
    m_scroll->setWidget(column);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _updateCurrentSection(); });

    m_navigator = new SettingsNavigator(
        sectionNames(), m_scale, [this](const QString& name) { _scrollToSection(name); }, this);
    m_navigator->setCurrent(m_current);
    m_navigator->adjustSize();
    placeNavigator();
    m_navigator->raise();
    m_navigator->show();
    m_scroll->verticalScrollBar()->setValue(position);
}

QWidget* SettingsPage::sectionWidget(const QString& title, QWidget* body, int gap) {
    auto section = new QWidget;
    section->setObjectName("section");
    section->setProperty("title", title);
    auto column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto heading = ComponentStyle::plainLabel(title, px(20), ThemeUtil::getColor(ThemeColor::settings_page_title_text),
                                              section, QFont::Bold);
    heading->setObjectName("sectionTitle");
    column->addWidget(heading);
    column->addSpacing(px(gap));
    body->setParent(section);
    column->addWidget(body);
    return section;
}

QWidget* SettingsPage::accountSection() {
    auto body = new QWidget;
    body->setObjectName("accountBody");
    new QVBoxLayout(body);
    body->layout()->setContentsMargins(0, 0, 0, 0);
    fillAccount(body);
    QPointer<QWidget> guard(body);
    fw::bind(LoginSessionManager::memberData(), body, [this, guard](const std::optional<MemberData>&) {
        if (guard) fillAccount(guard);
    });
    return sectionWidget(sectionNames()[0], body, 16);
}

void SettingsPage::fillAccount(QWidget* body) {
    auto layout = static_cast<QVBoxLayout*>(body->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        if (item->layout()) delete item->layout();
        delete item;
    }
    auto content = new QWidget(body);
    content->setObjectName("accountContent");
    layout->addWidget(content);
    auto phone = ComponentStyle::plainLabel(UserInfo::instance().getMaskPhoneNumber(), px(18),
                                            ThemeUtil::getColor(ThemeColor::settings_page_second_text), content);
    phone->setObjectName("phone");
    auto signOutButton = new CorvaneElevatedButton(
        QStringLiteral("退出登录"), [this] { signOut(); }, {.type = CorvaneElevatedButtonType::info, .plain = true},
        content);
    signOutButton->setObjectName("signOut");
    signOutButton->setFont(ComponentStyle::appFont(px(14)));
    const std::optional<MemberData>& member = LoginSessionManager::memberData().value();
    if (!member || !member->level) {
        auto row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(phone);
        row->addSpacing(px(24));
        row->addWidget(signOutButton);
        row->addStretch(1);
        return;
    }
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    column->addWidget(phone);
    auto membership = new QWidget(content);
    membership->setObjectName("membershipRow");
    auto row = new QHBoxLayout(membership);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(8));
    const QString icon = *member->level == 0 ? QStringLiteral("assets/images/settings/icon_tourist.png")
                         : member->isExpire  ? QStringLiteral("assets/images/settings/icon_expire.png")
                                             : QStringLiteral("assets/images/settings/icon_member.png");
    auto image = new AssetImage(icon, QSize(px(20), px(20)), membership);
    image->setObjectName("membershipIcon");
    row->addWidget(image);
    auto name = ComponentStyle::plainLabel(member->privilegeName, px(14),
                                           ThemeUtil::getColor(ThemeColor::settings_page_title_text), membership,
                                           QFont::DemiBold);
    name->setObjectName("privilegeName");
    row->addWidget(name);
    const QString validity = member->isExpire
                                 ? QStringLiteral("权益已到期")
                                 : QStringLiteral("有效期至") + SettingsLogic::formatTimestamp(member->expireTime);
    auto until = ComponentStyle::plainLabel(validity, px(14),
                                            ThemeUtil::getColor(ThemeColor::settings_page_second_text), membership);
    until->setObjectName("validity");
    row->addWidget(until);
    row->addWidget(new SettingsLink(
        QStringLiteral("权益对比"), [] { EquityComparisonDialog::show(); }, px(14), membership));
    row->addStretch(1);
    column->addWidget(membership);
    auto buttonRow = new QHBoxLayout;
    buttonRow->addWidget(signOutButton);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
}

void SettingsPage::signOut() {
    report("FD2508002001");
    QPointer<SettingsLogic> logic = m_logic;
    DialogUtils::showLogoutDialog(this, [logic] {
        fw::startTask(TransferFileManage::instance().abortAllTasks(), kPageTag);
        report("FD2508002003");
        if (logic) fw::startTask(logic->logOut(), kPageTag);
    });
}

QWidget* SettingsPage::transferSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(8));
    auto row = new QHBoxLayout;
    row->setSpacing(px(8));
    QPointer<SettingsLogic> logic = m_logic;
    auto box = new ImageCheckbox(
        logic && logic->recorderIsRealSendToDevice(),
        [logic](bool value) {
            if (!logic) return;
            logic->setRecorderIsRealSendToDevice(value);
            report(value ? "FD2508008001" : "FD2508008002");
        },
        {}, body);
    box->setObjectName("sendToDeviceBox");
    if (logic) fw::bind(logic->recorderIsRealSendToDevice, box, [box](bool v) { box->setValue(v); });
    row->addWidget(box);
    auto label =
        ComponentStyle::plainLabel(QStringLiteral("录音实时传输文件"), px(14),
                                   ThemeUtil::getColor(ThemeColor::settings_page_title_text), body, QFont::DemiBold);
    label->setObjectName("sendToDeviceLabel");
    row->addWidget(label);
    row->addStretch(1);
    column->addLayout(row);
    auto note = ComponentStyle::plainLabel(QStringLiteral("内录中，将正在内录的文件实时传输至录音笔"), px(12),
                                           ThemeUtil::getColor(ThemeColor::settings_page_gray_border), body);
    note->setContentsMargins(px(24), 0, 0, 0);
    column->addWidget(note);
    return sectionWidget(sectionNames()[1], body, 16);
}

QWidget* SettingsPage::helpSection() {
    auto link = new SettingsLink(
        QStringLiteral("Ostra使用说明"),
        [] {
            report("FD2508004001");
            DialogUtils::showUserGuideDialog(UserGuideDialog::factory());
        },
        px(14));
    link->setObjectName("guideLink");
    return sectionWidget(sectionNames()[2], link, 16);
}

QWidget* SettingsPage::feedbackSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    auto hotline = ComponentStyle::plainLabel(QStringLiteral("客服热线: ") + ServiceSettings::current().serviceHotline,
                                              px(14), ThemeUtil::getColor(ThemeColor::settings_page_title_text), body);
    hotline->setObjectName("hotline");
    column->addWidget(hotline);
    QPointer<SettingsLogic> logic = m_logic;
    auto link = new SettingsLink(
        QStringLiteral("意见反馈"),
        [this, logic] {
            report("FD2508005001");
            DialogUtils::showFeedbackDialog(this, FeedbackDialogWidget::factory(logic));
        },
        px(14), body);
    link->setObjectName("feedbackLink");
    column->addWidget(link);
    return sectionWidget(sectionNames()[3], body, 16);
}

QWidget* SettingsPage::updateSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    auto versionRow = new QWidget(body);
    versionRow->setObjectName("versionRow");
    new QHBoxLayout(versionRow);
    versionRow->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(versionRow);
    if (m_logic) {
        QPointer<QWidget> guard(versionRow);
        const auto refill = [this, guard](const auto&) {
            if (guard) fillVersionRow(guard);
        };
        fw::bind(m_logic->versionStatus, versionRow, refill);
        fw::bind(m_logic->versionName, versionRow, refill);
    }
    auto row = new QHBoxLayout;
    row->setSpacing(px(8));
    QPointer<SettingsLogic> logic = m_logic;
    auto box = new ImageCheckbox(
        logic && logic->autoUpdate(),
        [logic](bool value) {
            if (logic) fw::startTask(logic->setAutoUpdate(value), kPageTag);
        },
        {}, body);
    box->setObjectName("autoUpdateBox");
    if (logic) fw::bind(logic->autoUpdate, box, [box](bool v) { box->setValue(v); });
    row->addWidget(box);
    auto label =
        ComponentStyle::plainLabel(QStringLiteral("自动安装更新"), px(14),
                                   ThemeUtil::getColor(ThemeColor::settings_page_title_text), body, QFont::DemiBold);
    label->setObjectName("autoUpdateLabel");
    row->addWidget(label);
    row->addStretch(1);
    column->addLayout(row);
    auto note = ComponentStyle::plainLabel(
        QStringLiteral("如关闭自动安装，你仍会收到新版本提示，但需手动点击“重启更新”后才可升级"), px(12),
        ThemeUtil::getColor(ThemeColor::settings_page_gray_border), body);
    note->setContentsMargins(px(24), 0, 0, 0);
    column->addWidget(note);
    return sectionWidget(sectionNames()[4], body, 16);
}

void SettingsPage::fillVersionRow(QWidget* rowWidget) {
    auto row = static_cast<QHBoxLayout*>(rowWidget->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (!m_logic) return;
    row->setSpacing(px(8));
    const QString name = m_logic->versionName();
    const auto text = [&](const QString& t, ThemeColor colour, QFont::Weight weight = QFont::Normal) {
        auto label = ComponentStyle::plainLabel(t, px(14), ThemeUtil::getColor(colour), rowWidget, weight);
        label->setObjectName("versionText");
        row->addWidget(label);
        return label;
    };
    QPointer<SettingsLogic> logic = m_logic;
    const auto checkLink = [&] {
        auto link = new SettingsLink(
            QStringLiteral("检查更新"),
            [logic] {
                if (logic) fw::startTask(logic->checkUpdate(), kPageTag);
            },
            px(14), rowWidget);
        link->setObjectName("checkUpdate");
        row->addWidget(link);
    };
    QString code;
    if (const auto latest = m_logic->getLatestVersionData()) code = latest->newAppVer;
    switch (m_logic->versionStatus()) {
        case VersionStatus::normal:
            text(QStringLiteral("当前版本:  ") + name, ThemeColor::settings_page_title_text);
            checkLink();
            break;
        case VersionStatus::check:
            text(QStringLiteral("当前版本:  ") + name, ThemeColor::settings_page_title_text);
            row->addWidget(new Spinner(px(14), rowWidget));
            text(QStringLiteral("检查中..."), ThemeColor::auth_page_hint);
            break;
        case VersionStatus::checkFail:
            text(QStringLiteral("当前版本: ") + name, ThemeColor::settings_page_title_text);
            checkLink();
            break;
        case VersionStatus::noUpdate:
            text(QStringLiteral("当前已是最新版本:  ") + name, ThemeColor::settings_page_title_text);
            row->addWidget(new CheckMark(px(18), rowWidget));
            break;
        case VersionStatus::hasUpdate: {
            text(QStringLiteral("检测到新版本: ") + code + ' ', ThemeColor::settings_page_title_text, QFont::DemiBold);
            text(QStringLiteral("（当前版本:  ") + name + QStringLiteral("）"), ThemeColor::auth_page_hint);
            auto link = new SettingsLink(
                QStringLiteral("立即更新"), [this] { openUpdateWindow(); }, px(14), rowWidget);
            link->setObjectName("immediateUpdate");
            row->addWidget(link);
            break;
        }
        case VersionStatus::downloaded: {
            text(QStringLiteral("已下载新版本: ") + code + ' ', ThemeColor::settings_page_title_text, QFont::DemiBold);
            text(QStringLiteral("（当前版本:  ") + name + QStringLiteral("）"), ThemeColor::auth_page_hint);
            auto link = new SettingsLink(
                QStringLiteral("重启更新"),
                [logic] {
                    if (logic) fw::startTask(logic->install(), kPageTag);
                },
                px(14), rowWidget);
            link->setObjectName("install");
            row->addWidget(link);
            break;
        }
    }
    row->addStretch(1);
}

void SettingsPage::openUpdateWindow() {
    if (!m_logic) return;
    const std::optional<AppUpdateData> data = m_logic->getLatestVersionData();
    if (!data) return;
    QPointer<SettingsLogic> logic = m_logic;
    UpdateDialogWindow::Actions actions;
    actions.onStart = [logic] {
        if (logic) fw::startTask(logic->immediateUpdate(), kPageTag);
    };
    actions.onInstall = [logic] {
        if (logic) fw::startTask(logic->install(), kPageTag);
    };
    actions.onCancel = [logic] {
        if (logic) logic->cancelDownload();
    };
    actions.onDownloaded = [logic] {
        if (logic) logic->versionStatus.set(VersionStatus::downloaded);
    };
    fw::startTask(UpdateDialogWindow::open(*data, std::move(actions)), kPageTag);
}

QWidget* SettingsPage::aboutSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    struct Agreement {
        const char* text;
        const char* key;
        const char* event;
    };
    static const Agreement agreements[] = {
        {"服务协议", "pc-service-agreement", "FD2508007001"},
        {"隐私协议", "pc-privacy-agreement", "FD2508007002"},
        {"开源软件申明", "pc-opensource-agreement", "FD2508007003"},
    };
    for (const Agreement& a : agreements) {
        const QString title = QString::fromUtf8(a.text);
        const QString key = QString::fromLatin1(a.key);
        const char* event = a.event;
        auto link = new SettingsLink(
            title,
            [this, title, key, event] {
                PolicyDialog::open(this, key, title);
                report(event);
            },
            px(14), body);
        link->setObjectName(key);
        column->addWidget(link);
    }
    auto note = ComponentStyle::plainLabel(QStringLiteral("使用了“MiSans字体”"), px(12),
                                           ThemeUtil::getColor(ThemeColor::auth_page_gray), body);
    column->addWidget(note);
    return sectionWidget(sectionNames()[5], body, 16);
}

void SettingsPage::setCurrent(const QString& name) {
    if (m_current == name) return;
    m_current = name;
    if (m_navigator) m_navigator->setCurrent(name);
}

void SettingsPage::_updateCurrentSection() {
    if (m_scrollingToSection) return;
    QWidget* top = window();
    std::vector<SectionSpan> spans;
    for (const auto& [name, widget] : m_sections) {
        SectionSpan span;
        if (widget->isVisible()) span.top = widget->mapTo(top, QPoint(0, 0)).y();
        span.height = widget->height();
        spans.push_back(span);
    }
    if (const auto chosen = highlightedSection(spans, top->height(), m_scrollingToSection))
        setCurrent(m_sections[*chosen].first);
}

void SettingsPage::_scrollToSection(const QString& name) {
    QWidget* target = section(name);
    if (!target) return;
    m_scrollingToSection = true;
    setCurrent(name);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int wanted = std::clamp(target->mapTo(m_scroll->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    m_animation->stop();
    if (wanted == bar->value()) {
        m_scrollingToSection = false;
        return;
    }
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(wanted);
    m_animation->start();
}

void SettingsPage::placeNavigator() {
    if (!m_navigator) return;
    m_navigator->move(width() - kNavigatorRight - m_navigator->width(), kNavigatorTop);
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNavigator();
}

void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sections have their places only once the page is shown and laid out.
    QPointer<SettingsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_updateCurrentSection();
    });
}

void SettingsPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(darkTheme() ? settings_style::kPanelDark : settings_style::kPanel);
    p.drawRoundedRect(rect(), 12, 12);
}

#include "moc_settings_page.cpp"
