/*
 * Takes a card from the press of its start button to its session page, and keeps the real-time
 * switches in line with the membership. A press takes the lease, runs the network and membership
 * checks, creates the project and replaces the route; a restart joins that path after the checks.
 * Both cards share the one registered logic and its state, so a start on either blocks the other.
 * Every step may wait for the service or a dialog, so the flows test a life guard before touching
 * members again.
 */
#include "app/pages/home/cards/home_basic_card_logic.h"

#include <QVariantList>
#include <QVariantMap>

#include "app/api/business_api.h"
#include "app/api/report/log_report_utils.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/constants/routes.h"
#include "app/framework/hook_slot.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/language/trans_language.h"
#include "app/models/project_file/project_file_util.h"
#include "app/models/usb/device_state.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/services/session/login_session_manager.h"
#include "app/utils/log_util.h"
#include "app/utils/network_util.h"

namespace {

fw::HookSlot<HomeBasicCardLogic::SessionControllerRemover>& remover() {
    static fw::HookSlot<HomeBasicCardLogic::SessionControllerRemover> slot(
        "HomeBasicCardLogic::setSessionControllerRemover");
    return slot;
}

// Shows a "知道了" notice and answers, once it has closed, whether its button
// (rather than its close icon) closed it.
using Notice = ModalDialog* (*)(QWidget*, DialogUtils::Action);
// The flag is shared because the dialog's action keeps its own reference to it and so never writes
// into a finished coroutine frame. It stays false when the close icon ends the dialog.
QCoro::Task<bool> pressedThrough(Notice show) {
    auto pressed = std::make_shared<bool>(false);
    ModalDialog* dialog = show(nullptr, [pressed] { *pressed = true; });
    co_await ModalDialog::resultOf(dialog);
    co_return *pressed;
}

}  // namespace

QString recorderModeName(RecorderMode mode) { return mode == RecorderMode::meeting ? "meeting" : "media"; }

HomeBasicCardLogic* HomeBasicCardLogic::ensure() {
    auto& registry = fw::Registry::instance();
    if (auto existing = registry.find<HomeBasicCardLogic>()) return existing;
    return registry.putPermanent(std::make_unique<HomeBasicCardLogic>());
}

QString HomeBasicCardLogic::cardTypeName(CardType type) {
    return type == CardType::transcribe ? "transcribe" : "translation";
}

QString HomeBasicCardLogic::logTag(CardType type) {
    return type == CardType::transcribe ? "transcribe_card" : "translation_card";
}

QString HomeBasicCardLogic::sessionRoute(CardType type) {
    return type == CardType::transcribe ? route::recordTranscribe : route::recordTranslation;
}

void HomeBasicCardLogic::onInit() { fw::startTask(initSwitch(), "homeBasicCardLogic"); }

// Sets both switches from the same membership answer, overwriting what the user had chosen. A
// failed request or an answer without data leaves them as they are.
QCoro::Task<void> HomeBasicCardLogic::initSwitch() {
    fw::LifeGuard guard(this);
    const auto reply = co_await BusinessApi::getUserMembershipInfo();
    if (!guard || !reply || !reply.value().data) co_return;
    const bool hasAst = reply.value().data->hasAst();
    state.transcribeRealTime.set(hasAst);
    state.translationRealTime.set(hasAst);
}

void HomeBasicCardLogic::initTranslationSrcLanguageInfo() {
    // Without a source language the state keeps its earlier code and label.
    const auto src = TransLanguageUtil::instance().getSrcTransLanguage();
    if (!src) return;
    state.srcLanguageCode.set(src->code);
    state.srcLanguageLabel.set(TransLanguageUtil::getLocalizedLabel(src->label));
}

std::vector<RecorderModeState> HomeBasicCardLogic::getRecorderModeStateList() {
    return {{RecorderMode::meeting, AppLocalizations::pick("会议模式", "meeting mode")},
            {RecorderMode::media, AppLocalizations::pick("音视频模式", "media mode")}};
}

fw::Observable<bool>& HomeBasicCardLogic::realTime(CardType type) {
    return type == CardType::transcribe ? state.transcribeRealTime : state.translationRealTime;
}

// Returns null while a start runs. The int means nothing; holding the pointer is what marks the
// flow as running, so each way out of a flow frees it without an explicit reset.
HomeBasicCardLogic::StartLease HomeBasicCardLogic::tryBeginStart() {
    if (startFlowRunning()) return nullptr;
    auto lease = std::make_shared<int>(0);
    m_startLease = lease;
    return lease;
}

bool HomeBasicCardLogic::pressStart(CardType type) {
    StartLease lease = tryBeginStart();
    if (!lease) {
        LogUtil::info(logTag(type), "start pressed while a start is running: ignored");
        return false;
    }
    // The lease moves into the coroutine, so it outlives this call; true means only that the flow
    // has begun, not that a session will open.
    fw::startTask(startRecordOrTrans(type, std::move(lease)), logTag(type));
    return true;
}

// `lease` lives in the coroutine frame until the flow ends.
QCoro::Task<void> HomeBasicCardLogic::startRecordOrTrans(CardType type, [[maybe_unused]] StartLease lease) {
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    fw::Observable<bool>& r = realTime(type);
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
        // Being offline does not stop the start: with the switch off, startRecord opens the
        // session with `live` false.
        r.set(false);
        co_await startRecord(type);
        co_return;
    }
    const auto benefits = co_await BusinessApi::getUserBenefitsInfo();
    if (!guard) co_return;
    const auto membership = co_await BusinessApi::getUserMembershipInfo();
    if (!guard) co_return;
    // A failed request, or benefits without data, end the flow quietly
    // (the client has logged the failure).
    if (!benefits || !membership || !benefits.value().data) co_return;
    const std::optional<MemberData>& member = membership.value().data;
    const bool noLevel = !member || !member->level;

    // This case comes before the switch is looked at, so the notice appears with real-time off
    // too. Its button goes on with the switch unchanged; closing it ends the flow.
    if (benefits.value().data->status == 1 && noLevel) {
        const bool pressed = co_await pressedThrough(&DialogUtils::showClaimMembershipBenefits);
        if (guard && pressed) co_await startRecord(type);
        co_return;
    }
    // Without real-time no membership is needed, so the checks below are skipped.
    if (!r()) {
        co_await startRecord(type);
        co_return;
    }
    // No member data at all: the notice is only shown, and the flow ends whichever way it closes.
    if (!member) {
        ModalDialog* dialog = DialogUtils::showNoVipDialog(nullptr);
        co_await ModalDialog::resultOf(dialog);
        co_return;
    }
    // Here real-time is wanted but not covered. A member without a level gets the no-VIP notice,
    // one with a level but no hasAst() the expiry notice. Pressing the button starts the session
    // with real-time switched off; closing the notice starts nothing.
    if (noLevel || !member->hasAst()) {
        Notice notice = noLevel ? &DialogUtils::showNoVipDialog : &DialogUtils::showMembershipBenefitsExpire;
        const bool pressed = co_await pressedThrough(notice);
        if (!guard || !pressed) co_return;
        r.set(false);
    }
    co_await startRecord(type);
}

// The common end of both start paths. It reads modes and languages from the state at this point,
// so changes made while the checks waited still count.
QCoro::Task<void> HomeBasicCardLogic::startRecord(CardType type) {
    fw::LifeGuard guard(this);
    // The checks before may have waited for the service or the user long
    // enough for the recorder to go: a session needs it, so none starts.
    DeviceState* devices = DeviceState::find();
    if (!devices || devices->deviceList().empty()) {
        LogUtil::warning(logTag(type), "no recorder is connected any more; no session is started");
        co_return;
    }
    const bool transcribe = type == CardType::transcribe;
    const QString mode = transcribe ? state.transcribeMode() : state.translationMode();
    QString source = state.transcribeLanguageCode();
    std::optional<QString> target;
    if (!transcribe) {
        // The flag only swaps the two sides: with "zh" as source and "en" as the other language,
        // true gives zh to en and false gives en to zh. Transcription leaves the target unset.
        const bool srcFirst = state.srcLanguageFirst();
        source = srcFirst ? state.srcLanguageCode() : state.otherLanguageCode();
        target = srcFirst ? state.otherLanguageCode() : state.srcLanguageCode();
    }
    const auto project = co_await ProjectFileUtil::initProjectInfo(cardTypeName(type), mode, source, target);
    if (!guard) co_return;
    if (!project) {
        LogUtil::error(logTag(type), "the project could not be created: " + QString::fromStdString(project.error()));
        co_return;
    }
    LogUtil::info(logTag(type), QStringLiteral("begin %1. projectInfo: %2")
                                    .arg(cardTypeName(type), QString::fromStdString(project.value().toJson().dump())));
    // Read only now, after the project exists, so a fallback made by the checks, which sets the
    // switch to false, reaches the session page.
    const bool live = realTime(type)();
    // The arguments are positional: project id, real-time flag, mode. The id is wrapped explicitly
    // as qint64 so that the variant has that exact type.
    fw::Router::instance().replaceAll(sessionRoute(type),
                                      QVariantList{QVariant::fromValue<qint64>(project.value().id), live, mode});
}

// Skips the network and membership checks. The lease stays in this frame until startRecord
// finishes, so a press in the meantime is ignored.
QCoro::Task<void> HomeBasicCardLogic::restartRecord(CardType type, [[maybe_unused]] StartLease lease) {
    co_await startRecord(type);
}

// Switching off takes effect at once. Switching on changes the state only after the checks, so a
// refused request leaves the switch at its old value.
QCoro::Task<void> HomeBasicCardLogic::switchRealTime(CardType type, bool wanted) {
    fw::LifeGuard guard(this);
    const bool transcribe = type == CardType::transcribe;
    fw::Observable<bool>& r = realTime(type);
    if (!wanted) {
        r.set(false);
        report(transcribe ? "FD2504001004" : "FD2505001004");
        co_return;
    }
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("无网络，请检查网络后重试"));
        co_return;
    }
    const auto reply = co_await BusinessApi::getUserMembershipInfo();
    if (!guard) co_return;
    if (!reply) {
        // A request that fails lets the switch on; the start flow checks again.
        r.set(true);
        LogUtil::error(transcribe ? "transcribe_card_view" : "translation_card_view",
                       "getUserMembershipInfo error! e: " + QString::fromStdString(reply.error()));
        co_return;
    }
    const std::optional<MemberData>& member = reply.value().data;
    // An answer without member data changes nothing and shows nothing.
    if (!member) co_return;
    if (!member->level) {
        DialogUtils::showNoVipDialog(nullptr);
    } else if (member->hasAst()) {
        report(transcribe ? "FD2504001003" : "FD2505001003");
        r.set(true);
    } else {
        DialogUtils::showMembershipBenefitsExpire(nullptr);
    }
}

// Answers true at most once per route entry, so a card rebuilt on the same entry does not restart
// again. The entry must name this card type's session route in "from". "autoRestart" must be a
// real bool: the string "true" is refused, though toBool() would accept it.
bool HomeBasicCardLogic::takeAutoRestart(CardType type) {
    const fw::Router::Entry* entry = fw::Router::instance().current();
    if (!entry || entry->id == m_consumedRestartEntry) return false;
    const QVariantMap args = entry->argument.toMap();
    if (args.value("from").toString() != sessionRoute(type) ||
        args.value("autoRestart").userType() != QMetaType::Bool || !args.value("autoRestart").toBool())
        return false;
    // Marked only after a match, so the other card's check, when it comes first, does not use up
    // the restart.
    m_consumedRestartEntry = entry->id;
    return true;
}

void HomeBasicCardLogic::setSessionControllerRemover(SessionControllerRemover hook) {
    remover().install(std::move(hook));
}

void HomeBasicCardLogic::removeOldSessionController(CardType type) {
    // Without an installed hook this does nothing.
    if (const auto* remove = remover().get()) (*remove)(type);
}

std::function<void()> HomeBasicCardLogic::membershipListener() {
    return [] {
        // Has to be read before ensure(), which registers a logic when there is none. Only one
        // that was already there is refreshed here, as onInit starts the same request itself.
        const bool existed = fw::Registry::instance().find<HomeBasicCardLogic>() != nullptr;
        HomeBasicCardLogic* logic = ensure();
        if (existed && logic) fw::startTask(logic->initSwitch(), LoginSessionManager::kTag);
    };
}

void HomeBasicCardLogic::report(const QString& id, const Json& extraFields) {
    DeviceState* devices = DeviceState::find();
    // With no selected device the report still goes out, with an empty system name and serial
    // number.
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    LogReportUtils::deviceReportLog(UserInfo::instance().phone, id, selected ? QStringLiteral("os1") : QString(),
                                    selected ? QString::fromStdString(selected->sn) : QString(), extraFields);
}

#include "moc_home_basic_card_logic.cpp"
