#pragma once
// RecordTranslationLogic: the live translation, the second flavour of the
// live session core (live::LiveSessionLogic). It asks the speech service
// for the recognised source text and its translation at once, feeds each
// kind to its own view logic and its own copy (`segments`,
// `translationSegments`), and saves both as "ast_original" and
// "ast_translation". The source code S and the target code T are read from
// the home card's translation fields at every use; the project's languages
// change only through changeLanguage. UI thread only.

#include "app/pages/record_session/live_session_logic.h"

class HomeBasicCardLogic;

struct RecordTranslationState : live::SessionState {
    // The session's own copy of the translation, saved at the end.
    tovmar::SegmentList translationSegments;
};

class RecordTranslationLogic : public live::LiveSessionLogic {
    Q_OBJECT
public:
    static constexpr const char* kTag = "recordTranslation";
    enum class Kind { transcribe, translation };

    explicit RecordTranslationLogic(const QVariant& routeArgument, live::Timings timings = defaultTimings());

    RecordTranslationState state;

    TranslationLogic* translationLogic() const { return m_translationLogic.data(); }

    // After the screen changed the pair or its direction on the card: the
    // project takes S and T, and with live text a new speech session opens.
    QCoro::Task<void> changeLanguage(HomeBasicCardLogic* cards);

    // The pieces the session keeps for one result (public for the tests).
    void handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language);
    // Throws when a translation result has no "dst".
    void handleAstTranslationStructEvent(const AstResultResponse& result, const QString& language);
    static tovmar::Segment convertKivStruct2TovStruct(const AstResultResponse& result, Kind kind);

    // S and T from the card state: the direction flag says which code is the source.
    static QString sourceCode();
    static QString targetCode();
    // The speech request's language type for a source language.
    static qint64 languageTypeOf(const std::optional<QString>& srcLanguage);

protected:
    TranscribeLogic* createViewLogics() override;
    void disposeViewLogics() override;
    QString initLogLine() const override;
    live::SpeechRequest speechRequest() const override;
    void handleResult(AstBaseResponse& response) override;
    void clearTranscripts() override;
    void finalizeTrailingIntermediate() override;
    void splitParagraph() override;
    std::vector<live::TranscriptList> transcriptLists() const override;
    QString sceneMode(bool start) const override;
    QString transcriptionMethod() const override;

private:
    QPointer<TranslationLogic> m_translationLogic;
};
