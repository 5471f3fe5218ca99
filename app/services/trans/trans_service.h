#pragma once
// One offline transcription task, start to end: the upload grant, the
// upload of the project's audio, its registration, the order, the polls
// until the result is ready, and the "smooth" (and, with a target language,
// "translation") transcript files with their records. UI thread only; every
// step is awaited, nothing blocks. Each attempt runs the whole flow afresh.
//
// The run that calls execute() says through `proceed` whether it may go on
// (the same user is still signed in); it is asked after every await, and
// once it says no nothing more is sent or written.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "app/models/quarn/records.h"
#include "app/models/struct/ist_records.h"
#include "app/models/tovmar/segment.h"
#include "engine/result.h"

enum class TransOutcome {
    done,     // finished, or nothing to do (no project, no audio)
    failed,   // an orderly failure of this attempt, logged
    stopped,  // the run was told to stop; nothing was counted
};

class TransService {
public:
    static constexpr const char* kTag = "transService";
    using ProjectInfo = quarn::ProjectInfo;
    using FileInfo = quarn::FileInfo;
    using Proceed = std::function<bool()>;

    struct Limits {
        int pollWaitMs = 3000;                      // between two polls of a result not ready yet
        qint64 pollLimitMs = 6LL * 60 * 60 * 1000;  // polling one order for longer fails the attempt
    };

    TransService() = default;
    explicit TransService(Limits limits) : m_limits(limits) {}
    Limits& limits() { return m_limits; }

    // A failed result is an error of the attempt (a refused business or
    // storage call, no source language, no audio duration): the caller
    // counts it as a failed attempt.
    QCoro::Task<engine::Result<TransOutcome>> execute(quarn::TransTask task, Proceed proceed);

    // The result converted to segments and written as the project's
    // transcript file of jsonType ("smooth" or "translation"), registered as
    // a file of the project.
    static QCoro::Task<engine::Result<FileInfo>> _adapterAndSave(ProjectInfo& project, QString jsonType,
                                                                 IstStruct result);
    // Pure: the segments of one result, a line-break segment wherever the
    // paragraph group or the speaker's role name changes.
    static std::vector<tovmar::Segment> _structAdapter(const ProjectInfo& project, const QString& jsonType,
                                                       const IstStruct& result);

private:
    QCoro::Task<engine::Result<TransOutcome>> pollAndSave(quarn::TransTask task, ProjectInfo project, QString orderId,
                                                          Proceed proceed);

    Limits m_limits;
};
