/*
 * Builds the content of a small modal update prompt and shows it. The constructor asks
 * AppUpdater::canStartInstaller() once and lays out one of two endings: a single acknowledging
 * button, or cancel and install. Closing goes through ModalDialog::closeFrom(), while the install
 * button only calls the callback that show() passed in. The button handlers hold the prompt
 * through a QPointer, so they do nothing once it is destroyed.
 */
#include "app/pages/settings/update_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_layouts.h"
#include "app/components/modal_dialog.h"
#include "app/config/style/controls_style.h"
#include "app/config/style/settings_style.h"
#include "app/l10n/app_localizations.h"
#include "app/services/update/app_updater.h"

namespace {

CorvaneElevatedButton* button(const QString& text, CorvaneElevatedButtonType type, std::function<void()> run) {
    CorvaneElevatedButton::Options options;
    options.type = type;
    // No parent is given here; the button is handed to an action row. Its object name contains the
    // visible text, as in "dialogButton_取消", so rewording a label also changes the name it is
    // found by.
    auto b = new CorvaneElevatedButton(text, std::move(run), options);
    b->setObjectName("dialogButton_" + text);
    return b;
}

}  // namespace

UpdateDialog::UpdateDialog(const QString& versionName, const QString& changeLog, Confirm onConfirm, QWidget* parent)
    : QWidget(parent) {
    setObjectName("updateDialog");
    setFixedWidth(kWidth);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(DialogParts::titleRow(dialogIconAsset(DialogIconType::info), 20, "发现新版本 v" + versionName, 16,
                                            QFont::Bold, controls_style::kDialogTitle, 24));
    column->addSpacing(16);
    // No installer to hand a package to: the version comes through the
    // system's packages, and there is nothing to install from here.
    const bool installable = AppUpdater::canStartInstaller();
    if (!installable) {
        auto packages = ComponentStyle::plainLabel(AppUpdater::systemPackagesText(versionName), 14,
                                                   controls_style::kDialogTitle, this);
        packages->setObjectName("updateDialogSystemPackages");
        packages->setWordWrap(true);
        column->addWidget(packages);
        column->addSpacing(12);
    }
    auto scroll = new QScrollArea(this);
    scroll->setObjectName("updateDialogScroll");
    scroll->setFixedHeight(kChangeLogHeight);
    scroll->setFrameShape(QFrame::NoFrame);
    // The label follows the viewport's width, so its text wraps and the log grows only downwards.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches the viewport's child, which is the label itself, so text and
    // surrounding area share one background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                              .arg(settings_style::kUpdateLogBackgroundCss));
    // Created without a parent because setWidget() below takes ownership.
    auto log = ComponentStyle::plainLabel(changeLog, 14, settings_style::kUpdateText, nullptr);
    log->setObjectName("updateDialogChangeLog");
    log->setWordWrap(true);
    log->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(log);
    column->addWidget(scroll);
    column->addSpacing(24);
    QPointer<UpdateDialog> self(this);
    if (!installable) {
        auto understood = button(AppLocalizations::pick(QStringLiteral("知道了"), QStringLiteral("OK")),
                                 CorvaneElevatedButtonType::primary, [self] {
                                     if (self) ModalDialog::closeFrom(self, false);
                                 });
        // This branch places its own close icon and returns, so the two-button row below is built
        // only when an installer can be started.
        column->addWidget(DialogParts::actionRow({understood}, 12));
        DialogParts::placeCloseIcon(this, 16, 16, [self] {
            if (self) ModalDialog::closeFrom(self, false);
        });
        return;
    }
    auto cancel = button(QStringLiteral("取消"), CorvaneElevatedButtonType::info, [self] {
        if (self) ModalDialog::closeFrom(self, false);
    });
    // An empty onConfirm leaves the button without effect and the prompt open.
    auto install = button(QStringLiteral("安装"), CorvaneElevatedButtonType::primary, [self, onConfirm] {
        if (self && onConfirm) onConfirm(self);
    });
    column->addWidget(DialogParts::actionRow({cancel, install}, 12));
    DialogParts::placeCloseIcon(this, 16, 16, [self] {
        if (self) ModalDialog::closeFrom(self, false);
    });
}

// The same kWidth goes to the dialog's look and to the content's fixed width, so the two must
// change together.
ModalDialog* UpdateDialog::show(const QString& versionName, const QString& changeLog, Confirm onConfirm) {
    return showDialog(nullptr, new UpdateDialog(versionName, changeLog, std::move(onConfirm)),
                      DialogLook{.radius = 12, .width = kWidth}, false);
}

#include "moc_update_dialog.cpp"
