#pragma once
// Exporting one project into a chosen folder: its WAV file and the text of
// its transcripts, in <chosen>/<sanitised fileName>/. UI thread; the copy
// of the recording, the long part, runs on a worker thread and counts its
// bytes into the given progress, the rest is small file work on the UI
// thread. Each step logs under "DownloadUtil"; a step that fails (a missing
// recording or transcript included) is reported in the answer, never
// thrown.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "engine/result.h"

#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment.h"

struct ProjectExportResult {
    bool ok() const { return failures.isEmpty(); }
    QStringList failures;  // one readable line per failed step
};

// What an export has copied, read by the UI thread while a worker copies.
struct ExportProgress {
    std::atomic<qint64> copiedBytes{0};
    std::atomic<qint64> totalBytes{0};  // of the recordings of every project to export
};

class ProjectExport {
public:
    static constexpr const char* kTag = "DownloadUtil";

    // "download_all": audio and text; "download_audio": audio only; any other
    // kind: text only.
    static bool wantsAudio(const QString& kind);
    static bool wantsText(const QString& kind);

    // The exported text: the translation under "译文:" and the original under
    // "原文:" when both have segments, else the one that has. A segment
    // without text adds nothing.
    static QString composeText(const std::vector<tovmar::Segment>& original,
                               const std::vector<tovmar::Segment>& translation);

    // The recording (WAV record) of the project, if it has one.
    static std::optional<quarn::FileInfo> recordingOf(const std::vector<quarn::FileInfo>& files);

    // Exports one project whose file records are given; progress may be null.
    static QCoro::Task<ProjectExportResult> exportProject(quarn::ProjectInfo project,
                                                          std::vector<quarn::FileInfo> files, QString kind,
                                                          QString chosenFolder, ExportProgress* progress);

    // Copies source to target through CheckedReplace::copy, replacing an
    // earlier target only once the copy is whole and synced; counts the bytes
    // into copied. Any thread: file work only, nothing logged.
    static engine::Result<bool> copyReplacing(const QString& source, const QString& target,
                                              std::atomic<qint64>* copied);
    // For tests: called on the copying thread after each piece, with the
    // bytes copied so far (the test may hold the copy there).
    static void setCopyObserverForTesting(std::function<void(qint64 copied)> observer);
};
