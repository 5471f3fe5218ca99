/*
 * Runs the live translation on the shared session: one speech request yields "transcript" and
 * "translate" results, and handleResult sends each to its own pair of lists. In each pair one list
 * belongs to a view logic and the other to state, where the session keeps what it will save. The
 * base class looks after the source text, so the overrides that clear, finalize, split or list
 * pieces call it first and then do the same for the translation. Language codes put on pieces come
 * from the home card, while the speech request uses the project's languages; changeLanguage brings
 * the project in line with the card.
 */
#include "app/pages/record_translation/record_translation_logic.h"

#include <stdexcept>

#include "app/components/transcript/transcript_colors.h"
#include "app/constants/routes.h"
#include "app/framework/registry.h"
#include "app/models/kiv/ast_response.h"
#include "app/pages/home/cards/home_basic_card_logic.h"

namespace {

// Looks the card up at each use and gives null when it is not registered, so callers must be ready
// for that.
HomeBasicCardState* cardState() {
    auto* cards = fw::Registry::instance().find<HomeBasicCardLogic>();
    return cards ? &cards->state : nullptr;
}

live::Flavour translationFlavour() {
    live::Flavour f;
    f.tag = RecordTranslationLogic::kTag;
    f.route = route::recordTranslation;
    f.connectFailedLog = QStringLiteral("trans WebSocket connection failed: ");
    f.membershipEndedLog = QStringLiteral("translate转写过程中会员过期");
    f.startEvent = QStringLiteral("FD2505002001");
    f.pauseEvent = QStringLiteral("FD2505002003");
    f.resumeEvent = QStringLiteral("FD2505002004");
    f.unmuteEvent = QStringLiteral("FD2505007001");
    f.muteEvent = QStringLiteral("FD2505007002");
    // The speech session goes before the recorder stream's exit.
    f.closeSocketBeforePcmExit = true;
    return f;
}

}  // namespace

// The base only receives a reference to state here, as the member is constructed after it; reading
// the route has to wait for the body.
RecordTranslationLogic::RecordTranslationLogic(const QVariant& routeArgument, live::Timings timings)
    : LiveSessionLogic(translationFlavour(), state, timings) {
    state.readRoute(routeArgument);
}

// With "cn" as the card's srcLanguageCode and "en" as the other, the result is "cn" while
// srcLanguageFirst holds and "en" after a flip; targetCode gives the opposite one. Both are empty
// without a card.
QString RecordTranslationLogic::sourceCode() {
    HomeBasicCardState* cards = cardState();
    if (!cards) return {};
    return cards->srcLanguageFirst() ? cards->srcLanguageCode() : cards->otherLanguageCode();
}

QString RecordTranslationLogic::targetCode() {
    HomeBasicCardState* cards = cardState();
    if (!cards) return {};
    return cards->srcLanguageFirst() ? cards->otherLanguageCode() : cards->srcLanguageCode();
}

// An empty optional equals neither code, so a project without a source language gets 0, as does
// any language other than these two.
qint64 RecordTranslationLogic::languageTypeOf(const std::optional<QString>& srcLanguage) {
    if (srcLanguage == u"cn") return 4;
    if (srcLanguage == u"en") return 3;
    return 0;
}

// The base knows only the one logic returned here. The translation logic is kept in
// m_translationLogic, and disposeViewLogics has to end it separately.
TranscribeLogic* RecordTranslationLogic::createViewLogics() {
    m_translationLogic = fw::Registry::instance().put(std::make_unique<TranslationLogic>());
    return fw::Registry::instance().put(std::make_unique<TranscribeLogic>());
}

void RecordTranslationLogic::disposeViewLogics() {
    LiveSessionLogic::disposeViewLogics();
    // The pointer does not own the logic and may already be null.
    if (m_translationLogic) m_translationLogic->dispose();
}

QString RecordTranslationLogic::initLogLine() const { return QString("onInit. projectId: %1").arg(state.projectDbId); }

live::SpeechRequest RecordTranslationLogic::speechRequest() const {
    // The language type follows the project's source language, not the card.
    const std::optional<QString> source = state.projectInfo ? state.projectInfo->srcLanguage : std::nullopt;
    const std::optional<QString> target = state.projectInfo ? state.projectInfo->transLanguage : std::nullopt;
    // A project from "cn" to "en" sends type 4 with target "en"; without project info both
    // languages are nullopt and the type is 0.
    return {AstBaseRequestParams::translation(source, languageTypeOf(source)), TranslationParams::to(target)};
}

void RecordTranslationLogic::handleResult(AstBaseResponse& response) {
    if (response.type == "transcript") {
        // Read once per result, so the view's piece and the saved copy cannot differ in language.
        const QString source = sourceCode();
        if (transcribeLogic()) transcribeLogic()->handleAstTranscribeStructEvent(response.result, source);
        handleAstTranscribeStructEvent(response.result, source);
    } else if (response.type == "translate") {
        // Checked before either list sees it: a result without text is dropped whole.
        if (!response.result.dst) throw std::runtime_error("translate result without dst");
        const QString target = targetCode();
        if (m_translationLogic) m_translationLogic->handleAstTranscribeStructEvent(response.result, target);
        handleAstTranslationStructEvent(response.result, target);
    }
}

// The piece is converted again here, not taken from the view logic, so the session's copy grows
// even when no view logic exists.
void RecordTranslationLogic::handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language) {
    tovmar::Segment segment = convertKivStruct2TovStruct(result, Kind::transcribe);
    segment.attributes.shorthandLanguage = language;
    live::replaceOrAppend(state.segments, std::move(segment));
}

// The conversion may throw; it runs before replaceOrAppend, so the list is unchanged in that case.
void RecordTranslationLogic::handleAstTranslationStructEvent(const AstResultResponse& result, const QString& language) {
    tovmar::Segment segment = convertKivStruct2TovStruct(result, Kind::translation);
    segment.attributes.shorthandLanguage = language;
    live::replaceOrAppend(state.translationSegments, std::move(segment));
}

tovmar::Segment RecordTranslationLogic::convertKivStruct2TovStruct(const AstResultResponse& result, Kind kind) {
    tovmar::Segment segment;
    if (kind == Kind::transcribe) {
        segment = TranscribeLogic::convertKivStruct2TovStruct(result);
    } else {
        // Checked again although handleResult has done so, because this method and
        // handleAstTranslationStructEvent are public and can be called directly.
        if (!result.dst) throw std::runtime_error("translate result without dst");
        segment = TranslationLogic::convertKivStruct2TovStruct(result);
    }
    // Pieces of both kinds get the final colour in the session's copy, whether final or not.
    segment.attributes.color = transcript::kFinalColor;
    return segment;
}

// The view's list and the session's copy are separate, so each is emptied; leaving one would mix
// old pieces with new results.
void RecordTranslationLogic::clearTranscripts() {
    LiveSessionLogic::clearTranscripts();
    state.translationSegments.clear();
    if (m_translationLogic) m_translationLogic->state().segmentList.clear();
}

void RecordTranslationLogic::finalizeTrailingIntermediate() {
    LiveSessionLogic::finalizeTrailingIntermediate();
    // Both translation lists are closed with the same joint, which keeps the shown text and the
    // saved text alike.
    live::finalizeTrailing(state.translationSegments, live::Joint::spaceAndLineEnd);
    live::finalizeTrailing(m_translationLogic, live::Joint::spaceAndLineEnd);
}

void RecordTranslationLogic::splitParagraph() {
    LiveSessionLogic::splitParagraph();
    // A piece the socket's close just ended has its line end; a final one
    // without it gets it here, once.
    if (m_translationLogic && !live::endsLine(m_translationLogic->state().segmentList()))
        m_translationLogic->splitParagraph();
    // The copy is tested on its own, not along with the view's list, as it needs its line end even
    // when the view logic is gone.
    if (!live::endsLine(state.translationSegments))
        live::closeLastPiece(state.translationSegments, QStringLiteral("\n"));
}

std::vector<live::TranscriptList> RecordTranslationLogic::transcriptLists() const {
    auto lists = LiveSessionLogic::transcriptLists();
    // The entry points into state and copies nothing, so it is valid only as long as this logic
    // lives and shows later changes to the list.
    lists.push_back({QStringLiteral("ast_translation"), &state.translationSegments});
    return lists;
}

QString RecordTranslationLogic::sceneMode(bool) const {
    // Always the session's own mode, never the card's label.
    return state.mode == "meeting" ? QStringLiteral("会议模式") : QStringLiteral("音视频模式");
}

// Taken from the session's own enableTrans, so a later change on the card does not alter what is
// reported.
QString RecordTranslationLogic::transcriptionMethod() const {
    return state.enableTrans ? QStringLiteral("实时转写翻译") : QStringLiteral("无转写");
}

// Both codes are read before the await and captured by value, so a flip or a new choice on the
// card meanwhile cannot mix two pairs. Source and target are set in one step for the same reason.
// A null card changes nothing.
QCoro::Task<void> RecordTranslationLogic::changeLanguage(HomeBasicCardLogic* cards) {
    if (!cards) co_return;
    const bool srcFirst = cards->state.srcLanguageFirst();
    const QString source = srcFirst ? cards->state.srcLanguageCode() : cards->state.otherLanguageCode();
    const QString target = srcFirst ? cards->state.otherLanguageCode() : cards->state.srcLanguageCode();
    std::function<void(quarn::ProjectInfo&)> apply = [source, target](quarn::ProjectInfo& project) {
        project.srcLanguage = source;
        project.transLanguage = target;
    };
    co_await applyLanguage(std::move(apply));
}

#include "moc_record_translation_logic.cpp"
