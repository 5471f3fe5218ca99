#pragma once
// The screen of a live transcription on the shared live-session skeleton:
// with live text its header ends with the language picker and the
// font-size button, and its body shows the live transcript. It creates and
// registers the session controller. UI thread only.

#include "app/pages/record_session/live_session_page.h"
#include "app/pages/record_transcribe/record_transcribe_logic.h"

class RecordTranscribePage : public live::LiveSessionPage {
    Q_OBJECT
public:
    // The language list opens tall here (the home card's holds 6 rows).
    static constexpr int kLanguageRows = 10;

    explicit RecordTranscribePage(QWidget* parent = nullptr);

    RecordTranscribeLogic* logic() const { return m_logic.data(); }

protected:
    void buildHeaderEnd(QHBoxLayout* row) override;
    void buildLiveBody(QVBoxLayout* layout) override;
    QString exitSceneMode() const override;

private:
    QPointer<RecordTranscribeLogic> m_logic;
};
