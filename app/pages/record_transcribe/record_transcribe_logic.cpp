/*
 * Supplies what the shared live session needs for plain transcription: its log and event texts,
 * the speech request, and the handling of each result. A "transcript" result goes first to the
 * view's logic and then, converted separately, into state.segments, the session's own copy.
 * Language settings come from two places, the project record and the home card, and the card may
 * be absent.
 */
#include "app/pages/record_transcribe/record_transcribe_logic.h"

#include "app/components/transcript/transcript_colors.h"
#include "app/constants/routes.h"
#include "app/framework/registry.h"
#include "app/models/kiv/ast_response.h"
#include "app/pages/home/cards/home_basic_card_logic.h"

namespace {

// Null when no card logic is registered; each caller then falls back to an empty text, no language
// type or the "no transcription" label.
HomeBasicCardState* cardState() {
    auto* cards = fw::Registry::instance().find<HomeBasicCardLogic>();
    return cards ? &cards->state : nullptr;
}

live::Flavour transcribeFlavour() {
    live::Flavour f;
    f.tag = RecordTranscribeLogic::kTag;
    f.route = route::recordTranscribe;
    f.connectFailedLog = QStringLiteral("WebSocket connection failed: ");
    f.membershipEndedLog = QStringLiteral("转写过程中会员过期");
    f.startEvent = QStringLiteral("FD2504002001");
    f.pauseEvent = QStringLiteral("FD2504002003");
    f.resumeEvent = QStringLiteral("FD2504002004");
    f.unmuteEvent = QStringLiteral("FD2504007001");
    f.muteEvent = QStringLiteral("FD2504007002");
    return f;
}

}  // namespace

// The base is constructed before the state member and gets only a reference to it, so the route is
// read in the body, once state exists.
RecordTranscribeLogic::RecordTranscribeLogic(const QVariant& routeArgument, live::Timings timings)
    : LiveSessionLogic(transcribeFlavour(), state, timings) {
    state.readRoute(routeArgument);
}

TranscribeLogic* RecordTranscribeLogic::createViewLogics() {
    return fw::Registry::instance().put(std::make_unique<TranscribeLogic>());
}

QString RecordTranscribeLogic::initLogLine() const {
    return QString("onInit. projectId: %1, enableTrans: %2").arg(state.projectDbId).arg(state.enableTrans);
}

// The language comes from the project but its type from the card, so the card has to be up to date
// before a new request is built. Either may be missing and is then sent as nullopt; the last
// nullopt means no translation is asked for.
live::SpeechRequest RecordTranscribeLogic::speechRequest() const {
    HomeBasicCardState* cards = cardState();
    std::optional<qint64> languageType;
    if (cards && cards->transcribeLanguageType) languageType = *cards->transcribeLanguageType;
    return {AstBaseRequestParams::transcription(state.projectInfo ? state.projectInfo->srcLanguage : std::nullopt,
                                                languageType),
            std::nullopt};
}

// The language is read once, so the view's piece and the session's copy carry the same code even
// though each is converted on its own.
void RecordTranscribeLogic::handleResult(AstBaseResponse& response) {
    if (response.type != "transcript") return;
    HomeBasicCardState* cards = cardState();
    const QString language = cards ? cards->transcribeLanguageCode() : QString();
    if (transcribeLogic()) transcribeLogic()->handleAstTranscribeStructEvent(response.result, language);
    handleAstTranscribeStructEvent(response.result, language);
}

void RecordTranscribeLogic::handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language) {
    tovmar::Segment segment = convertKivStruct2TovStruct(result);
    segment.attributes.shorthandLanguage = language;
    live::replaceOrAppend(state.segments, std::move(segment));
}

// The session's copy takes the final colour whatever state the piece is in, replacing the colour
// TranscribeLogic chose.
tovmar::Segment RecordTranscribeLogic::convertKivStruct2TovStruct(const AstResultResponse& result) {
    tovmar::Segment segment = TranscribeLogic::convertKivStruct2TovStruct(result);
    segment.attributes.color = transcript::kFinalColor;
    return segment;
}

// The code is captured by value, so the change does not depend on the card or the picker while
// applyLanguage is awaited. Only srcLanguage is touched; the project's translation language stays.
QCoro::Task<void> RecordTranscribeLogic::changeLanguage(TransLanguage language) {
    const QString code = language.code;
    std::function<void(quarn::ProjectInfo&)> apply = [code](quarn::ProjectInfo& project) {
        project.srcLanguage = code;
    };
    co_await applyLanguage(std::move(apply));
}

// The start is reported from the session's mode, where any value other than "meeting" counts as
// audio and video; otherwise the card's present label is used, empty without a card.
QString RecordTranscribeLogic::sceneMode(bool start) const {
    if (start) return state.mode == "meeting" ? QStringLiteral("会议模式") : QStringLiteral("音视频模式");
    HomeBasicCardState* cards = cardState();
    return cards ? cards->transcribeModeLabel() : QString();
}

QString RecordTranscribeLogic::transcriptionMethod() const {
    HomeBasicCardState* cards = cardState();
    return cards && cards->transcribeRealTime() ? QStringLiteral("实时转文字") : QStringLiteral("无转写");
}

#include "moc_record_transcribe_logic.cpp"
