/*
 * Shows an update's change log, download progress and outcome in one window that follows the
 * shared DownloadController. The constructor builds the fixed parts and then binds to the
 * controller's progress, time left and status; the last two lead to showStatus(), which picks the
 * texts, the visible page and the buttons. The buttons do no update work themselves: they close
 * the window or call the callbacks in Actions. open() puts the window in a dialog, and
 * updateWindows() packs it with the small prompt into the callbacks of an UpdateWindows.
 */
#include "app/pages/settings/update_dialog_window.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/config/style/settings_style.h"
#include "app/pages/settings/update_dialog.h"
#include "app/services/update/app_updater.h"

namespace {

// Used as indexes into m_middle, so the order must match the order in which the constructor adds
// the pages: change log 0, progress 1.
enum Page { kChangeLogPage, kProgressPage };

}  // namespace

UpdateProgressBar::UpdateProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName("updateProgressBar");
    setFixedHeight(10);
}

// Values outside 0 to 1 are pulled to the nearer end, so 1.2 is stored as 1.0 and the fill cannot
// run past the track.
void UpdateProgressBar::setValue(double value) {
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    p.setBrush(settings_style::kProgressTrack);
    p.drawRoundedRect(track, 5, 5);
    if (m_value <= 0) return;
    p.setBrush(settings_style::kProgressFill);
    // The fill is at least as wide as it is high, so its 5 px corners keep their round shape. On a
    // 400 px track, 0.01 would give 4 px and is drawn 10 px wide, while 0.5 gives 200 px.
    p.drawRoundedRect(QRectF(0, 0, std::max(track.height(), track.width() * m_value), track.height()), 5, 5);
}

// Takes only the status into account; showStatus() replaces the init text when no installer can be
// started. The empty string after the switch answers a value outside the four cases.
QString UpdateDialogWindow::statusLine(DownloadStatus status) {
    switch (status) {
        case DownloadStatus::init:
            return QStringLiteral("更新日志");
        case DownloadStatus::downloading:
            return QStringLiteral("正在下载安装包");
        case DownloadStatus::completed:
            return QStringLiteral("安装包已下载，请重启应用完成更新");
        case DownloadStatus::error:
            return QStringLiteral("网络异常，已暂停下载");
    }
    return {};
}

UpdateDialogWindow::UpdateDialogWindow(AppUpdateData data, Actions actions, QWidget* parent)
    : QWidget(parent),
      m_data(std::move(data)),
      m_actions(std::move(actions)),
      m_controller(DownloadController::shared()) {
    setObjectName("updateDialogWindow");
    setAutoFillBackground(false);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(new AssetImage(QStringLiteral("assets/images/icon.svg"), QSize(60, 60), this), 0, Qt::AlignTop);
    auto titles = new QVBoxLayout;
    titles->setSpacing(8);
    auto title = ComponentStyle::plainLabel("Corvane录音笔 " + m_data.newAppVerName, 18, settings_style::kUpdateTitle,
                                            this, QFont::Bold);
    title->setObjectName("updateWindowTitle");
    titles->addWidget(title);
    m_statusLine = ComponentStyle::plainLabel(QString(), 16, settings_style::kUpdateTitle, this);
    m_statusLine->setObjectName("updateWindowStatus");
    m_statusLine->setWordWrap(true);
    titles->addWidget(m_statusLine);
    titles->addStretch();
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(16);

    // Under the title column: 60 px icon and 16 px gap.
    auto band = new QWidget(this);
    band->setObjectName("updateWindowBand");
    // Has this plain QWidget paint the background and border of its style sheet. The sheet selects
    // by object name, which keeps the border off the widgets inside the band.
    band->setAttribute(Qt::WA_StyledBackground);
    band->setStyleSheet(
        QStringLiteral("#updateWindowBand { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(settings_style::kUpdateBandBackgroundCss, settings_style::kUpdateBandBorderCss));
    auto bandRow = new QHBoxLayout;
    bandRow->setContentsMargins(76, 0, 0, 0);
    bandRow->addWidget(band);
    column->addLayout(bandRow, 1);
    auto bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(24, 16, 24, 16);
    m_middle = new QStackedWidget(band);
    bandLayout->addWidget(m_middle);
    auto log = ComponentStyle::plainLabel(m_data.changeLog, 16, settings_style::kUpdateText, nullptr);
    log->setObjectName("updateWindowChangeLog");
    log->setWordWrap(true);
    log->setAlignment(Qt::AlignCenter);
    m_middle->addWidget(log);
    auto progressPage = new QWidget;
    auto progressColumn = new QVBoxLayout(progressPage);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(0);
    progressColumn->addStretch();
    auto bar = new UpdateProgressBar(progressPage);
    progressColumn->addWidget(bar);
    progressColumn->addSpacing(48);
    m_pausedOrLeft = ComponentStyle::plainLabel(QString(), 14, settings_style::kUpdateText, progressPage);
    m_pausedOrLeft->setObjectName("updateWindowTimeLeft");
    m_pausedOrLeft->setAlignment(Qt::AlignCenter);
    progressColumn->addWidget(m_pausedOrLeft);
    progressColumn->addStretch();
    m_middle->addWidget(progressPage);
    column->addSpacing(16);

    m_buttons = new QWidget(this);
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow->setSpacing(12);
    column->addWidget(m_buttons);

    // The bindings come last because showStatus() uses the labels, the pages and the button row
    // created above. The constructor does not call showStatus() itself, so the first texts and
    // buttons also depend on these bindings.
    fw::bind(m_controller->progress, bar, [bar](double value) { bar->setValue(value); });
    QPointer<UpdateDialogWindow> self(this);
    // The new text is ignored here because showStatus() reads it from the controller. With the
    // status unchanged, such a call refreshes the labels and returns before touching the buttons.
    fw::bind(m_controller->timeLeftText, this, [self](const QString&) {
        if (self) self->showStatus(self->m_controller->status());
    });
    fw::bind(m_controller->status, this, [self](DownloadStatus status) {
        if (self) self->showStatus(status);
    });
}

// Hides QWidget::close() within this class: it closes the surrounding dialog and passes it the
// continuation, which is empty when nothing has to follow.
void UpdateDialogWindow::close(const std::function<void()>& then) { ModalDialog::closeFrom(this, false, then); }

void UpdateDialogWindow::showStatus(DownloadStatus status) {
    // Nothing to download without an installer: the version comes through
    // the system's packages.
    const bool installable = AppUpdater::canStartInstaller();
    m_statusLine->setText(status == DownloadStatus::init && !installable
                              ? AppUpdater::systemPackagesText(m_data.newAppVerName)
                              : statusLine(status));
    // A failed download stays on the progress page, so the bar remains in view with the paused
    // text under it.
    const bool progress = status == DownloadStatus::downloading || status == DownloadStatus::error;
    m_middle->setCurrentIndex(progress ? kProgressPage : kChangeLogPage);
    m_pausedOrLeft->setText(status == DownloadStatus::error ? QStringLiteral("已暂停") : m_controller->timeLeftText());

    // The buttons of the status, rebuilt only when it changes.
    if (m_buttons->property("status").isValid() && m_buttons->property("status").toInt() == int(status)) return;
    // The property is unset before the first call, and the isValid() test above makes that call
    // build the buttons. Without it, an unset property would read as 0 and could pass for the
    // status whose value is 0.
    m_buttons->setProperty("status", int(status));
    // takeAt() hands over the layout item, which must be deleted here, but not its widget. The
    // widget goes through deleteLater() because a status change can come from inside the click of
    // one of these very buttons. The stretch has no widget.
    while (QLayoutItem* item = m_buttonRow->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    m_buttonRow->addStretch();
    QPointer<UpdateDialogWindow> self(this);
    // Captures this directly, which is fine because it is used only during this call. The
    // callbacks given to it outlive the call, so they capture a QPointer or copies instead.
    const auto add = [this](const QString& text, CorvaneElevatedButtonType type, std::function<void()> run) {
        CorvaneElevatedButton::Options options;
        options.type = type;
        options.plain = type == CorvaneElevatedButtonType::info;  // secondary: white with a thin border
        options.style.fixedSize = QSize(120, 40);
        auto b = new CorvaneElevatedButton(text, std::move(run), options);
        b->setObjectName("dialogButton_" + text);
        m_buttonRow->addWidget(b);
    };
    // A copy for the handlers to keep, so that they can run an action without reaching into the
    // window.
    const Actions actions = m_actions;
    using Type = CorvaneElevatedButtonType;
    switch (status) {
        case DownloadStatus::init:
            // Skipping only closes the window; no action is told about it.
            add(QStringLiteral("跳过此版本"), Type::info, [self] {
                if (self) self->close({});
            });
            if (installable)
                add(QStringLiteral("安装更新包"), Type::primary, [actions] {
                    if (actions.onStart) actions.onStart();
                });
            break;
        case DownloadStatus::downloading:
            // Closing comes first and onCancel follows kCancelDelayMs, 300 ms, later. The timer's
            // context is qApp because a timer tied to the window would be dropped with it, and the
            // download would go on. The handler owns its copy of the actions for the same reason.
            add(QStringLiteral("取消"), Type::info, [self, actions] {
                if (!self) return;
                self->close({});
                // The download ends only once the window is gone.
                QTimer::singleShot(kCancelDelayMs, Qt::PreciseTimer, qApp, [actions] {
                    if (actions.onCancel) actions.onCancel();
                });
            });
            break;
        case DownloadStatus::completed:
            // onDownloaded is handed to the close as its continuation instead of being called
            // here.
            add(QStringLiteral("下次再说"), Type::info, [self, actions] {
                if (self) self->close(actions.onDownloaded);
            });
            add(QStringLiteral("重启更新"), Type::primary, [actions] {
                if (actions.onInstall) actions.onInstall();
            });
            break;
        case DownloadStatus::error:
            add(QStringLiteral("取消"), Type::info, [self] {
                if (self) self->close({});
            });
            // Retrying calls the same onStart as the first install button; the window stays open
            // and changes with the controller's status.
            add(QStringLiteral("重试"), Type::primary, [actions] {
                if (actions.onStart) actions.onStart();
            });
            break;
    }
}

QCoro::Task<void> UpdateDialogWindow::open(AppUpdateData data, Actions actions) {
    // The factory keeps its own data and actions. The lambda is not mutable, so its captures are
    // const and each call copies them into a new window instead of emptying them.
    DialogUtils::BodyFactory body = [data = std::move(data), actions = std::move(actions)] {
        return new UpdateDialogWindow(data, actions);
    };
    co_await DialogUtils::openUpdateWindow(std::move(body));
}

// Adapts both windows to the signatures of UpdateWindows. The prompt's ModalDialog pointer is
// dropped, whereas openWindow returns the task of open(), so its caller can await it.
UpdateWindows UpdateDialogWindow::updateWindows() {
    UpdateWindows windows;
    windows.showPrompt = [](const QString& versionName, const QString& changeLog, UpdateWindows::Confirm onConfirm) {
        UpdateDialog::show(versionName, changeLog, std::move(onConfirm));
    };
    windows.openWindow = [](AppUpdateData data, UpdateWindowActions actions) {
        return open(std::move(data), std::move(actions));
    };
    return windows;
}

#include "moc_update_dialog_window.cpp"
