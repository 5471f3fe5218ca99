#include "app/pages/detail_translation/detail_translation_logic.h"

#include "app/framework/registry.h"

DetailTranslationLogic::DetailTranslationLogic(const QVariant& routeArgument)
    : ReviewLogic(kTag, QStringLiteral("translation"), std::make_unique<DetailTranslationState>(routeArgument)),
      state(static_cast<DetailTranslationState&>(reviewState())) {}

void DetailTranslationLogic::onInitViews() {
    m_translationLogic = fw::Registry::instance().put(std::make_unique<TranslationLogic>());
}

bool DetailTranslationLogic::loadRecord(const quarn::FileInfo& file) {
    if (file.fileType != "json" || file.jsonType != QStringLiteral("ast_translation")) return false;
    state.translation = readTranscriptFile(file.filePath, state.translationFiles);
    if (m_translationLogic) m_translationLogic->handleTranslationStructEvent(state.translation);
    return true;
}

void DetailTranslationLogic::translationSyncLyrics(review::Ms position) {
    syncIndex(state.translation, position, state.syncedTranslationIndex, m_translationLogic.data());
}

void DetailTranslationLogic::disposeViews() {
    if (m_translationLogic) m_translationLogic->dispose();
}

#include "moc_detail_translation_logic.cpp"
