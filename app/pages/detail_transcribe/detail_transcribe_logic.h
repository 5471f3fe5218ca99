#pragma once
// DetailTranscribeLogic: the review controller of a transcription project
// (see review_logic.h); it keeps only the transcript in step with the
// playback and logs the project's file records once they are loaded.
// UI thread only.

#include "app/pages/review/review_logic.h"

class DetailTranscribeLogic : public ReviewLogic {
    Q_OBJECT
public:
    static constexpr const char* kTag = "detailTranscribe";

    explicit DetailTranscribeLogic(const QVariant& routeArgument);
    DetailTranscribeState& state;

protected:
    void logFileInfos() override;
};
