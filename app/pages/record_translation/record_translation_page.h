#pragma once
// The screen of a live translation on the shared live-session skeleton:
// with live text its header ends with the language pair (the fixed "src"
// box and the picker, which change places with the direction switch) and
// the font-size button, and its body shows the source text and its
// translation side by side. It creates and registers the session
// controller. UI thread only.

#include "app/pages/record_session/live_session_page.h"
#include "app/pages/record_translation/record_translation_logic.h"

class RecordTranslationPage : public live::LiveSessionPage {
    Q_OBJECT
public:
    explicit RecordTranslationPage(QWidget* parent = nullptr);

    RecordTranslationLogic* logic() const { return m_logic.data(); }

protected:
    void buildHeaderEnd(QHBoxLayout* row) override;
    void buildLiveBody(QVBoxLayout* layout) override;
    QString exitSceneMode() const override;

private:
    // The pair's items in the order of the direction.
    void rebuildPair();
    QWidget* fixedSourceBox();
    QWidget* languagePicker();

    QPointer<RecordTranslationLogic> m_logic;
    QHBoxLayout* m_pairRow = nullptr;
};
