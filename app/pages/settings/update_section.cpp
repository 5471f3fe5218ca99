// The software update section: the version row in each version status, with
// its check, update and install links, and the automatic install switch.

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/config/style/settings_style.h"
#include "app/config/theme_util.h"
#include "app/framework/observable.h"
#include "app/framework/task.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/settings_page_shared.h"
#include "app/pages/settings/update_dialog_window.h"

using settings_page::kPageTag;

namespace {

// The check mark in a circle of the "newest" row.
class CheckMark : public QWidget {
public:
    // The fixed square lets paintEvent() derive the whole drawing from the width alone.
    CheckMark(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::settings_page_blue));
        p.drawEllipse(rect());
        // The tick scales with the widget: at 18 px the pen is 2 px wide and the lower corner lies
        // at about (7.9, 12.1).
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
        // The timer is a child of the spinner and stops with it, so removing the spinner from the
        // row is enough to end the animation. Steps of 30 degrees every 80 ms make a full turn in
        // 960 ms.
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
        // drawArc() counts in sixteenths of a degree, with positive angles running anticlockwise.
        // The negated start angle therefore turns the arc clockwise, and its 270 degrees leave a
        // quarter open so that the turning shows. The 2 px inset keeps the pen inside the widget.
        p.drawArc(rect().adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

}  // namespace

// Builds the fixed frame of the section. The contents of the version row come from
// fillVersionRow(), run by the bindings below; without m_logic the row stays empty and the
// checkbox is off.
QWidget* SettingsPage::updateSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(12));
    auto versionRow = new QWidget(body);
    versionRow->setObjectName("versionRow");
    // fillVersionRow() casts this layout to QHBoxLayout without a check, so the type has to stay
    // the same.
    new QHBoxLayout(versionRow);
    versionRow->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(versionRow);
    if (m_logic) {
        QPointer<QWidget> guard(versionRow);
        // One generic lambda serves two observables of different types. It ignores the value it
        // gets, since fillVersionRow() reads both from m_logic again. The tab order is set
        // afterwards because the row's links have just been replaced.
        const auto refill = [this, guard](const auto&) {
            if (!guard) return;
            fillVersionRow(guard);
            orderTabStops();
        };
        fw::bind(m_logic->versionStatus, versionRow, refill);
        fw::bind(m_logic->versionName, versionRow, refill);
    }
    QPointer<SettingsLogic> logic = m_logic;
    auto box = new ImageCheckbox(
        logic && logic->autoUpdate(),
        [logic](bool value) {
            if (logic) fw::startTask(logic->setAutoUpdate(value), kPageTag);
        },
        {}, body);
    box->setObjectName("autoUpdateBox");
    // Brings changes of the setting made elsewhere back to the checkbox; the user's own clicks go
    // the other way, through setAutoUpdate().
    if (logic) fw::bind(logic->autoUpdate, box, [box](bool v) { box->setValue(v); });
    addSwitchRow(column, body, box, QStringLiteral("自动安装更新"), "autoUpdateLabel",
                 QStringLiteral("如关闭自动安装，你仍会收到新版本提示，但需手动点击“重启更新”后才可升级"));
    // The title is taken by position, so reordering sectionNames() would give this section another
    // name.
    return sectionWidget(sectionNames()[4], body, 16);
}

void SettingsPage::fillVersionRow(QWidget* rowWidget) {
    auto row = static_cast<QHBoxLayout*>(rowWidget->layout());
    // Empties the row before anything is added. Widgets are deleted later, not at once, because
    // the link just clicked may be what changed the status and led here.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Tested after the clearing, so that a row whose logic is gone ends up empty instead of
    // keeping stale links.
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
    // The helper borrows this call's locals by reference, but the link's handler outlives the call
    // and therefore captures the QPointer by value.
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
    // Stays empty when there is no latest version data; the two update cases then show their text
    // without a version number.
    QString code;
    if (const auto latest = m_logic->getLatestVersionData()) code = latest->newAppVer;
    switch (m_logic->versionStatus()) {
        case VersionStatus::normal:
            text(QStringLiteral("当前版本:  ") + name, ThemeColor::settings_page_title_text);
            checkLink();
            break;
        // No link is offered while a check runs, so the row cannot start a second one.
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
            // Captures the page, unlike the other links, because openUpdateWindow() is one of its
            // methods. The link only opens the window; the download starts from the button there.
            auto link = new SettingsLink(
                QStringLiteral("立即更新"), [this] { openUpdateWindow(); }, px(14), rowWidget);
            link->setObjectName("immediateUpdate");
            row->addWidget(link);
            break;
        }
        case VersionStatus::downloaded: {
            text(QStringLiteral("已下载新版本: ") + code + ' ', ThemeColor::settings_page_title_text, QFont::DemiBold);
            text(QStringLiteral("（当前版本:  ") + name + QStringLiteral("）"), ThemeColor::auth_page_hint);
            // The package is already there, so this link goes straight to install() without
            // opening the window.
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
    // Takes up the remaining width and keeps the texts and links together on the left.
    row->addStretch(1);
}

// Turns the window's callbacks into calls on the settings logic. Without logic or version data
// nothing opens. The callbacks hold the logic through a QPointer and not the page, so they do not
// depend on the page still being there.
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
    // Setting the status triggers the binding made in updateSection(), which refills the version
    // row with the downloaded text and the restart link.
    actions.onDownloaded = [logic] {
        if (logic) logic->versionStatus.set(VersionStatus::downloaded);
    };
    fw::startTask(UpdateDialogWindow::open(*data, std::move(actions)), kPageTag);
}
