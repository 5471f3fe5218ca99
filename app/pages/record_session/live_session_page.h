#pragma once
// The screen skeleton both live sessions share: the loading (the first
// build starts the recording, the content shows once that has settled),
// the microphone warning, the header's back button with the exit dialog,
// the title and the mode chip, the waveform body without live text, and
// the toolbar (elapsed time, small waveform, mute, pause/continue, end).
// A flavour's page gives its texts, keys and event ids, the header's right
// end and the body with live text; every action goes to the controller.
// UI thread only.

#include <QLayout>
#include <QPointer>
#include <QWidget>

#include "app/pages/record_session/live_session_logic.h"

class QHBoxLayout;
class QVBoxLayout;
class ModalDialog;

namespace live {

struct PageTexts {
    QString objectName;
    QString title;
    QString exitMessage;
    QString restoreKey, continueKey;  // the pause button's keys while recording / while paused
    QString endEvent;                 // the end button's id for onEndClick
    // The back click, the dialog's "取消", close icon, "退出" and "保存并退出".
    QString backEvent, cancelEvent, closeEvent, exitEvent, saveEvent;
    int liveToolbarGap = 12;   // between body and toolbar, with live text
    int plainToolbarGap = 12;  // and without
};

class LiveSessionPage : public QWidget {
    Q_OBJECT
public:
    // True once the loading has finished and the content shows.
    bool contentShown() const { return m_content != nullptr; }
    // The back button's dialog.
    ModalDialog* openExitDialog();
    // The same dialog as the window close's question: true once the user
    // chose to leave (the save or the discard has begun), false for a cancel.
    static QCoro::Task<bool> askExit(QPointer<LiveSessionPage> page);

protected:
    LiveSessionPage(PageTexts texts, QWidget* parent);
    // Called by the flavour's constructor with the controller it registered.
    void start(LiveSessionLogic* logic, SessionState& state);

    // The header's items after its flexible space (live text only).
    virtual void buildHeaderEnd(QHBoxLayout* row) = 0;
    // The body's content with live text.
    virtual void buildLiveBody(QVBoxLayout* layout) = 0;
    // The "sceneMode" of the exit dialog's reports.
    virtual QString exitSceneMode() const = 0;

    // The font-size button with its picker; `event` is reported on a choice.
    QWidget* fontSizeButton(const QString& event);
    bool meeting() const;
    // Tab walks the header and then the toolbar as they are laid out, also
    // after a control in them was made again (once the page shows).
    void orderTabStops();
    void showEvent(QShowEvent* event) override;

    QPointer<LiveSessionLogic> m_session;
    SessionState* m_sessionState = nullptr;

private:
    // The dialog itself, without the back click's report.
    ModalDialog* showExitDialog();
    void buildContent();
    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildToolbar();
    void rebuildMuteButton();
    void rebuildPauseButton();
    void checkMicrophoneOnce();

    PageTexts m_texts;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QHBoxLayout* m_muteSlot = nullptr;
    QHBoxLayout* m_pauseSlot = nullptr;
    QWidget* m_muteButton = nullptr;
    QWidget* m_pauseButton = nullptr;
    QPointer<QLayout> m_headerRow, m_toolbarRow;
    bool m_micWarningShown = false;
};

QWidget* fixedBox(int w, int h, QWidget* parent = nullptr);

}  // namespace live
