#pragma once
// RecordTranscribeLogic: the live transcription, the first flavour of the
// live session core (live::LiveSessionLogic): plain recognition in the
// home card's transcription language, its results into the page's
// TranscribeLogic and into `segments`, saved as "ast_original". UI thread
// only.

#include "app/models/language/trans_language.h"
#include "app/pages/record_session/live_session_logic.h"

// Every field of the live session's state, nothing more.
struct RecordTranscribeState : live::SessionState {};

class RecordTranscribeLogic : public live::LiveSessionLogic {
    Q_OBJECT
public:
    static constexpr const char* kTag = "recordTranscribe";

    explicit RecordTranscribeLogic(const QVariant& routeArgument, live::Timings timings = defaultTimings());

    RecordTranscribeState state;

    QCoro::Task<void> changeLanguage(TransLanguage language);

    // The pieces the session keeps for one result (public for the tests).
    void handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language);
    static tovmar::Segment convertKivStruct2TovStruct(const AstResultResponse& result);

protected:
    TranscribeLogic* createViewLogics() override;
    QString initLogLine() const override;
    live::SpeechRequest speechRequest() const override;
    void handleResult(AstBaseResponse& response) override;
    QString sceneMode(bool start) const override;
    QString transcriptionMethod() const override;
};
