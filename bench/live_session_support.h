#pragma once
// What the benchmarks of a whole live session share: the component's audio
// channel bound to a harness, and the stored project the session records
// into. GUI thread; each call runs the event loop until it has its answer.

#include <QDir>
#include <QString>

#include <optional>

#include "app/models/quarn/quarn_util.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/host_channel.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/await_task.h"

namespace bench {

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
