#pragma once
// A private sound server with null devices for one test process: the speaker
// sink "sv_speaker" (48 kHz stereo) and the microphone source "sv_mic"
// (44.1 kHz mono, hearing what is played into the sink "sv_mic_feed"), both
// the defaults. SV_SOUND_SERVER chooses the server:
// "pulseaudio" (the default) or "pipewire" (pipewire, wireplumber and
// pipewire-pulse). scripts/lib/sound-server starts it in a folder of its own
// and ends it when this object goes, or when the test process dies. For its
// lifetime PULSE_SERVER names it in this process, so the capture, the
// players, pactl and every program the test starts use it.
//
// The test main of the suites labelled "audio" keeps one for the whole
// process; CTest runs each case in a process of its own, so no two cases
// share a server or its default devices.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

class SoundServer {
public:
    // "pulseaudio" or "pipewire", as SV_SOUND_SERVER says.
    static QString kind() { return qEnvironmentVariable("SV_SOUND_SERVER", "pulseaudio"); }

    SoundServer() {
        m_previous = qgetenv("PULSE_SERVER");
        m_hadPrevious = qEnvironmentVariableIsSet("PULSE_SERVER");
        if (!m_dir.isValid()) {
            m_why = "no private folder";
            return;
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(SV_SOUND_SERVER_SCRIPT, {kind(), m_dir.path()});
        // pipewire's three daemons start in well under a second; a loaded machine may take several.
        QByteArray out;
        while (m_process.waitForReadyRead(30000)) {
            out += m_process.readAllStandardOutput();
            const int at = out.indexOf("PULSE_SERVER=");
            if (at >= 0 && out.indexOf('\n', at) > at) {
                m_address = out.mid(at + 13, out.indexOf('\n', at) - at - 13);
                break;
            }
        }
        if (m_address.isEmpty()) {
            m_process.waitForFinished(2000);
            m_why = kind().toStdString() + " did not start: " + m_process.readAllStandardError().toStdString() +
                    logs();
            return;
        }
        qputenv("PULSE_SERVER", m_address);
    }

    ~SoundServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (m_hadPrevious)
            qputenv("PULSE_SERVER", m_previous);
        else
            qunsetenv("PULSE_SERVER");
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return !m_address.isEmpty(); }
    const std::string& why() const { return m_why; }
    QString folder() const { return m_dir.path(); }

private:
    // The end of each daemon's log, for a server that did not come up.
    std::string logs() const {
        std::string out;
        for (const QString& name : QDir(m_dir.path()).entryList({"*.log"}, QDir::Files)) {
            QFile f(m_dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) out += "\n" + name.toStdString() + ": " + f.readAll().right(1500).toStdString();
        }
        return out;
    }

    QTemporaryDir m_dir{QDir::tempPath() + "/sv-sound-XXXXXX"};
    QProcess m_process;
    QByteArray m_address, m_previous;
    bool m_hadPrevious = false;
    std::string m_why;
};
