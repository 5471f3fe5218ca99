#pragma once
// DetailTranslationLogic: the review controller of a translation project,
// the twin of DetailTranscribeLogic (see review_logic.h): it also loads the
// stored translation and keeps the translation view in step with the
// playback. UI thread only.

#include "app/pages/review/review_logic.h"

struct DetailTranslationState : DetailTranscribeState {
    using DetailTranscribeState::DetailTranscribeState;
    std::vector<tovmar::Segment> translation;
    review::PlayedPieces translationTimes;  // translation's times, kept with it
    TranscriptFiles translationFiles;
    fw::Observable<int> syncedTranslationIndex{-1};
    bool anyTranscriptUnreadable() const override {
        return transcriptFiles.unreadable() || translationFiles.unreadable();
    }
};

class DetailTranslationLogic : public ReviewLogic {
    Q_OBJECT
public:
    static constexpr const char* kTag = "detailTranslation";

    explicit DetailTranslationLogic(const QVariant& routeArgument);
    DetailTranslationState& state;
    TranslationLogic* translationLogic() const { return m_translationLogic.data(); }
    void translationSyncLyrics(review::Ms position);

protected:
    void onInitViews() override;
    std::optional<TranscriptList> transcriptList(const quarn::FileInfo& file) override;
    void onPosition(review::Ms position) override { translationSyncLyrics(position); }
    void onPieceSeek(review::Ms position) override {
        lightPieceStartingAt(state.translation, state.translationTimes, position, state.syncedTranslationIndex,
                             m_translationLogic.data());
    }
    void disposeViews() override;

private:
    QPointer<TranslationLogic> m_translationLogic;
};
