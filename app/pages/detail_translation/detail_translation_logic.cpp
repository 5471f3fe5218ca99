/*
 * Adds the translation to the shared review flow. For a translation record, transcriptList hands
 * the base class this page's own list, times, files and view controller to fill; other records
 * keep the base handling. Positions from the playback then go through translationSyncLyrics, which
 * looks them up in those times to move the highlighted piece.
 */
#include "app/pages/detail_translation/detail_translation_logic.h"

#include "app/framework/registry.h"

DetailTranslationLogic::DetailTranslationLogic(const QVariant& routeArgument)
    : ReviewLogic(kTag, QStringLiteral("translation"), std::make_unique<DetailTranslationState>(routeArgument)),
      state(static_cast<DetailTranslationState&>(reviewState())) {}

void DetailTranslationLogic::onInitViews() {
    m_translationLogic = fw::Registry::instance().put(std::make_unique<TranslationLogic>());
}

std::optional<ReviewLogic::TranscriptList> DetailTranslationLogic::transcriptList(const quarn::FileInfo& file) {
    if (file.fileType != "json" || file.jsonType != QStringLiteral("ast_translation"))
        return ReviewLogic::transcriptList(file);
    // The callback may run after the view's controller is gone; the captured QPointer is then null
    // and the pieces are dropped.
    QPointer<TranslationLogic> logic = m_translationLogic;
    return TranscriptList{&state.translation, &state.translationTimes, &state.translationFiles, logic.data(),
                          [logic](std::vector<tovmar::Segment> pieces) {
                              if (logic) logic->handleTranslationStructEvent(std::move(pieces));
                          }};
}

void DetailTranslationLogic::translationSyncLyrics(review::Ms position) {
    syncIndex(state.translationTimes, position, state.syncedTranslationIndex, m_translationLogic.data());
}

void DetailTranslationLogic::disposeViews() {
    if (m_translationLogic) m_translationLogic->dispose();
}

#include "moc_detail_translation_logic.cpp"
