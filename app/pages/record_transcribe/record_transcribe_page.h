#pragma once
// The screen of a live transcription: the header (back with the exit
// dialog, title, mode chip, and with live text the language picker and the
// font-size button), the body (the live transcript, or the large waveform
// without live text) and the toolbar (elapsed time, small waveform, mute,
// pause/continue, end). It creates and registers the session controller
// and starts the recording from its first build; every action goes to the
// controller. UI thread only.

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class ModalDialog;
#include "app/pages/record_transcribe/record_transcribe_logic.h"

class RecordTranscribePage : public QWidget {
    Q_OBJECT
public:
    explicit RecordTranscribePage(QWidget* parent = nullptr);

    RecordTranscribeLogic* logic() const { return m_logic.data(); }
    // True once the loading has finished and the content shows.
    bool contentShown() const { return m_content != nullptr; }
    // The back button's dialog (FD2504003001 to FD2504003005).
    ModalDialog* openExitDialog();

    // The cards' automatic restart removes this page's controller.
    static void installRestartHook();

private:
    void buildContent();
    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildToolbar();
    void rebuildMuteButton();
    void rebuildPauseButton();
    void checkMicrophoneOnce();

    QPointer<RecordTranscribeLogic> m_logic;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QHBoxLayout* m_muteSlot = nullptr;
    QHBoxLayout* m_pauseSlot = nullptr;
    QWidget* m_muteButton = nullptr;
    QWidget* m_pauseButton = nullptr;
    bool m_micWarningShown = false;
};
