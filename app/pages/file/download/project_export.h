#pragma once
// Exporting one project into a chosen folder: its WAV file and the text of
// its transcripts, in <chosen>/<sanitised fileName>/. Blocking file work on
// the calling (UI) thread; the database is read through QuarnUtil. Each
// step logs under "DownloadUtil"; a step that fails is reported in the
// answer, never thrown.

#include <QString>
#include <QStringList>

#include <vector>

#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment.h"

struct ProjectExportResult {
    bool ok() const { return failures.isEmpty(); }
    QStringList failures;  // one readable line per failed step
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

    // Exports one project whose file records are given.
    static ProjectExportResult exportProject(const quarn::ProjectInfo& project,
                                             const std::vector<quarn::FileInfo>& files, const QString& kind,
                                             const QString& chosenFolder);
};
