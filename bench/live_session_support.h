#pragma once
// What the benchmarks of a whole live session share: the cloud simulator
// the session speaks to, the component's audio channel bound to a harness,
// and the stored project the session records into. GUI thread; each call
// runs the event loop (or waits) until it has its answer. The including
// target defines CLOUD_SIM_PROGRAM.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/host_channel.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/await_task.h"

namespace bench {

// Starts the cloud simulator as its own process with `arguments` added,
// points the application at it and signs a user in; false when it did not
// come up or its services file does not load.
inline bool startCloudSim(QProcess& sim, const QTemporaryDir& dir, const QStringList& arguments = {}) {
    const QString config = dir.filePath("services.json");
    sim.setProgram(QStringLiteral(CLOUD_SIM_PROGRAM));
    sim.setArguments(QStringList{"--config-out", config} + arguments);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start();
    if (!sim.waitForStarted(5000)) return false;
    for (int i = 0; i < 500 && !QFile::exists(config); ++i) QThread::msleep(10);
    if (!QFile::exists(config)) return false;
    QThread::msleep(50);  // written whole
    qputenv("SONVALE_CONFIG", config.toUtf8());
    ServiceSettings::reload();
    if (!ServiceSettings::current().loadError.isEmpty()) return false;
    UserInfo::instance().session = "sess-0123456789abcdef0123456789";
    UserInfo::instance().userId = "1000001";
    UserInfo::instance().phone = "13800000000";
    LogReportUtils::sources().networkType = [] { return QStringLiteral("wired"); };
    LogReportUtils::resetHeader();
    return true;
}

// Binds the component's audio channel to the harness; false when the
// harness did not start or the channel's init failed.
inline bool bindAudioChannel(AudioChannelHarness& harness) {
    if (!harness.started()) return false;
    HostChannel::bind(harness.component());
    const auto inited = awaitTask(NativeAudioUtil::init());
    if (!inited.isOk() || !inited.value()) return false;
    NativeAudioUtil::setupCallbacks();
    return true;
}

// Stores a meeting-mode transcription project called `name` in `folder`
// (made here); nothing when the folder or the row cannot be made.
inline std::optional<quarn::ProjectInfo> storeLiveProject(const QString& folder, const QString& name) {
    quarn::ProjectInfo project;
    project.userId = "1000001";
    project.fileName = name;
    project.fileId = "file-id-" + name;
    project.path = folder;
    project.scene = "transcribe";
    project.mode = "meeting";
    project.srcLanguage = QStringLiteral("cn");
    if (!QDir().mkpath(project.path) || !awaitTask(QuarnUtil::insertProject(project))) return std::nullopt;
    return project;
}

}  // namespace bench
