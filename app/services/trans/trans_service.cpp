/*
 * Carries one recording through the cloud transcription service and writes the answer back as
 * local transcript files. execute() works through the requests in order, each needing something
 * from the one before: the grant's fields and address feed the upload, the upload's objectId feeds
 * the registration and the order, and the orderId feeds pollAndSave(). That polls until the result
 * is complete, then has _adapterAndSave() turn it into segments and store them. Progress is kept
 * in the project and file records along the way.
 */
#include "app/services/trans/trans_service.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

#include "app/api/business_api.h"
#include "app/api/kiv_api.h"
#include "app/framework/clock.h"
#include "app/framework/clock_delay.h"
#include "app/models/project_file/project_file_util.h"
#include "app/models/quarn/quarn_util.h"
#include "app/utils/log_util.h"

namespace {

using Outcome = engine::Result<TransOutcome>;

// The one reply code other than success that keeps the poll going; any further code ends the
// attempt.
constexpr const char* kNotReadyCode = "300008";

// An orderly end. TransOutcome::failed comes after a warning logged here, while Outcome::fail
// carries its text to the caller, which logs it.
Outcome outcome(TransOutcome value) { return Outcome::ok(value); }

// Starts with the bare id because the messages end in "taskId: ": task 7 of project 12 reads
// "taskId: 7, projectId: 12".
QString taskText(const quarn::TransTask& task) {
    return QString::number(task.id) + ", projectId: " + QString::number(task.projectId);
}

void warn(const QString& message, const quarn::TransTask& task) {
    LogUtil::warning(TransService::kTag, message + taskText(task));
}

// The audio file may be read only when it lies inside the project's folder,
// and that folder inside the project root (<support>/file), as deletion is
// confined: a record pointing elsewhere never sends another file.
bool insideProjectFolder(const quarn::ProjectInfo& project, const QString& filePath) {
    const auto* store = QuarnUtil::store();
    if (!store || project.path.isEmpty() || !store->folders().isInsideRoot(project.path)) return false;
    // Canonical paths have links and ".." resolved, so the comparison is between real locations. A
    // path that doesn't exist gives an empty text, which is refused below.
    const QString folder = QFileInfo(project.path).canonicalFilePath();
    const QString file = QFileInfo(filePath).canonicalFilePath();
    // The added '/' keeps a sibling folder with the same beginning out: for the folder "file/12",
    // "file/123/a.wav" doesn't match.
    return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + '/') && QFileInfo(file).isFile();
}

}  // namespace

// A missing project or audio record ends as done rather than failed, since another attempt would
// find the same; the caller then drops the task.
QCoro::Task<engine::Result<TransOutcome>> TransService::execute(quarn::TransTask task, Proceed proceed) {
    const auto found = co_await QuarnUtil::findProjectById(task.projectId);
    if (!found) co_return Outcome::fail(found.error());
    // Two levels: a false `found` is a storage error, an empty value inside it means there is no
    // such project.
    if (!found.value()) {
        warn("projectInfo is null, skip trans...... taskId: ", task);
        co_return outcome(TransOutcome::done);
    }
    // A copy, because projectId and orderId are filled in below and stored with it.
    ProjectInfo project = *found.value();
    const auto files = co_await QuarnUtil::findByProjectInfoId(project.id);
    if (!files) co_return Outcome::fail(files.error());
    std::optional<FileInfo> audio;
    // The first audio record wins; later ones are ignored.
    for (const auto& file : files.value()) {
        if (file.fileType == QLatin1String("audio")) {
            audio = file;
            break;
        }
    }
    if (!audio) {
        warn("projectInfo is not has audioFile, skip trans...... taskId: ", task);
        co_return outcome(TransOutcome::done);
    }
    if (!insideProjectFolder(project, audio->filePath)) {
        warn("the audio file is not inside the project folder, not uploaded! taskId: ", task);
        co_return outcome(TransOutcome::failed);
    }

    // The steps above only read local records; from here on requests go out.
    if (!proceed()) co_return outcome(TransOutcome::stopped);
    // Arguments are named before their co_await (g++ 12 mishandles temporaries there).
    AuthorizationRequest grantRequest{audio->size, QStringLiteral("4"), audio->fileName};
    const auto grant = co_await BusinessApi::getAuthorization(std::move(grantRequest));
    // Asked before the reply's error is looked at, so a request that failed because the user
    // signed out ends as stopped and isn't counted against the task.
    if (!proceed()) co_return outcome(TransOutcome::stopped);
    if (!grant) co_return Outcome::fail(grant.error());
    if (!grant.value().isSuccess() || !grant.value().data) {
        warn("获取上传凭证失败, 无法上传! taskId: ", task);
        co_return outcome(TransOutcome::failed);
    }
    // A reference into `grant`, which lives in the coroutine's frame and so stays valid across the
    // awaits below.
    const AuthorizationResponse& credentials = *grant.value().data;

    QueryParams fields = KivApi::grantFields(credentials);
    QueryParams query = KivApi::grantQuery(credentials);
    const QString uploadUrl = credentials.url;
    const auto uploaded = co_await KivApi::uploadFile(audio->filePath, std::move(fields), uploadUrl, std::move(query));
    if (!proceed()) co_return outcome(TransOutcome::stopped);
    if (!uploaded) co_return Outcome::fail(uploaded.error());
    if (!uploaded.value().isSuccess() || !uploaded.value().data) {
        warn("调用kiv发起文件上传失败! taskId: ", task);
        co_return outcome(TransOutcome::failed);
    }
    const QString objectId = uploaded.value().data->objectId;
    audio->objectId = objectId;
    const quarn::Status fileStored = co_await QuarnUtil::updateFile(*audio);
    // Only logged: the steps below use the local objectId, not the stored record. A project record
    // that can't be stored does fail the attempt.
    if (!fileStored) LogUtil::warning(kTag, "updateFile error: " + QString::fromStdString(fileStored.error()));

    if (!proceed()) co_return outcome(TransOutcome::stopped);
    UploadCallbackRequest callback;
    // An unknown duration is sent as 0 here; the order further down insists on a real one.
    callback.cloudFileDTOS = {
        {audio->fileName, objectId, QStringLiteral("1"), audio->size, audio->duration.value_or(0)}};
    callback.fileName = audio->fileName;
    callback.fileType = QStringLiteral("0");
    callback.equipmentType = QStringLiteral("0");
    callback.privateType = QStringLiteral("1");
    callback.clientFileId = project.fileId;
    callback.behaviorType = QStringLiteral("2");
    callback.displayType = QStringLiteral("0");
    callback.srclanguage = project.srcLanguage.value_or(QString());
    callback.translanguage = project.transLanguage;
    callback.transcribeState = 0;
    callback.recordingMode = QStringLiteral("1");
    const auto registered = co_await BusinessApi::uploadCallback(std::move(callback));
    if (!proceed()) co_return outcome(TransOutcome::stopped);
    if (!registered) co_return Outcome::fail(registered.error());
    if (!registered.value().isSuccess()) {
        warn("文件回调失败, 转写失败! taskId: ", task);
        co_return outcome(TransOutcome::failed);
    }
    // A successful reply without data leaves the projectId the record already had.
    if (registered.value().data) project.projectId = registered.value().data->projectId;
    const quarn::Status projectStored = co_await QuarnUtil::updateProject(project);
    if (!projectStored) co_return Outcome::fail(projectStored.error());

    // The registration accepts an empty language, the order doesn't.
    if (!project.srcLanguage || project.srcLanguage->isEmpty())
        co_return Outcome::fail("the project has no source language");
    if (!audio->duration) co_return Outcome::fail("the audio file has no duration");
    OrderCreateRequest order;
    order.orderName = project.fileName;
    order.files = {{audio->fileName, audio->size, *audio->duration, objectId}};
    order.language = project.srcLanguage;
    // pollAndSave() makes the same test, so a translation is waited for exactly when one was
    // ordered.
    if (project.transLanguage && !project.transLanguage->isEmpty()) order.translateLanguage = project.transLanguage;
    if (!proceed()) co_return outcome(TransOutcome::stopped);
    const auto created = co_await BusinessApi::createIstOrder(std::move(order));
    if (!proceed()) co_return outcome(TransOutcome::stopped);
    if (!created) co_return Outcome::fail(created.error());
    if (!created.value().isSuccess() || !created.value().biz) {
        warn("创建订单失败, 转写失败! taskId: ", task);
        co_return outcome(TransOutcome::failed);
    }
    project.orderId = created.value().biz->orderId;
    const quarn::Status orderStored = co_await QuarnUtil::updateProject(project);
    if (!orderStored) co_return Outcome::fail(orderStored.error());
    // Copied out first: the arguments below are evaluated in no fixed order, so project.orderId
    // might be read after the project was moved from.
    const QString orderId = project.orderId;
    co_return co_await pollAndSave(std::move(task), std::move(project), orderId, std::move(proceed));
}

// The first poll goes out at once and the wait comes after it. An error while polling ends the
// attempt instead of being polled over.
QCoro::Task<engine::Result<TransOutcome>> TransService::pollAndSave(quarn::TransTask task, ProjectInfo project,
                                                                    QString orderId, Proceed proceed) {
    const bool translated = project.transLanguage && !project.transLanguage->isEmpty();
    // Steady time: a wall-clock step neither cuts the wait short nor stretches it.
    const qint64 startedMs = fw::Clock::instance().elapsedMs();
    for (;;) {
        // Needed besides the check after the request, because the user may have signed out during
        // the wait at the end of the loop.
        if (!proceed()) co_return outcome(TransOutcome::stopped);
        const auto polled = co_await BusinessApi::getIstOrderResult(orderId);
        if (!proceed()) co_return outcome(TransOutcome::stopped);
        if (!polled) {
            LogUtil::warning(kTag, "获取订单结果时发生异常: " + QString::fromStdString(polled.error()));
            co_return outcome(TransOutcome::failed);
        }
        const auto& reply = polled.value();
        bool ready = false;
        if (reply.code == QLatin1String(kSuccessCode)) {
            if (!reply.biz || !reply.biz->transcriptResult) {
                LogUtil::warning(kTag, "获取订单结果时发生异常: the result has no transcriptResult");
                co_return outcome(TransOutcome::failed);
            }
            // A transcript that arrives before its ordered translation isn't ready yet: the loop
            // goes on until both are in the same reply.
            ready = !translated || reply.biz->translateResult.has_value();
        } else if (reply.code != QLatin1String(kNotReadyCode)) {
            LogUtil::warning(kTag, "获取订单结果失败! taskId: " + taskText(task) + ", code: " + reply.code);
            co_return outcome(TransOutcome::failed);
        }
        if (ready) {
            // Both texts are parsed before anything is written, so an unreadable translation
            // doesn't leave a "smooth" file behind on its own.
            const auto transcript = JsonRead::read<IstStruct>(*reply.biz->transcriptResult);
            std::optional<engine::Result<IstStruct>> translation;
            if (translated) translation = JsonRead::read<IstStruct>(*reply.biz->translateResult);
            const QString fault = !transcript                    ? QString::fromStdString(transcript.error())
                                  : translation && !*translation ? QString::fromStdString(translation->error())
                                                                 : QString();
            if (!fault.isEmpty()) {
                LogUtil::warning(kTag, "获取订单结果时发生异常: " + fault);
                co_return outcome(TransOutcome::failed);
            }
            // Read again: the project may have been renamed while the order ran.
            const auto fresh = co_await QuarnUtil::findProjectById(project.id);
            if (!fresh) co_return Outcome::fail(fresh.error());
            if (!fresh.value()) co_return Outcome::fail("the project was deleted while its order ran");
            project = *fresh.value();
            // Done only once every file and record is written.
            const QString smoothType = QStringLiteral("smooth");
            const auto smooth = co_await _adapterAndSave(project, smoothType, transcript.value());
            if (!smooth) co_return Outcome::fail(smooth.error());
            if (translation) {
                const QString translationType = QStringLiteral("translation");
                const auto written = co_await _adapterAndSave(project, translationType, translation->value());
                if (!written) co_return Outcome::fail(written.error());
            }
            co_return outcome(TransOutcome::done);
        }
        // Checked after a poll, so even a limit of 0 allows one. With the defaults, 21,600,000 ms
        // at 3,000 ms a wait comes to about 7,200 waits at most.
        if (fw::Clock::instance().elapsedMs() - startedMs >= m_limits.pollLimitMs) {
            LogUtil::warning(kTag, "the order's result did not come in time, giving up! taskId: " + taskText(task));
            co_return outcome(TransOutcome::failed);
        }
        co_await fw::clockDelay(m_limits.pollWaitMs);
    }
}

// `project` is a reference used across the await, so the caller must keep it alive until this task
// finishes; pollAndSave() does so by awaiting it.
QCoro::Task<engine::Result<quarn::FileInfo>> TransService::_adapterAndSave(ProjectInfo& project, QString jsonType,
                                                                           IstStruct result) {
    auto segments = _structAdapter(project, jsonType, result);
    co_return co_await ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, jsonType, std::move(segments));
}

// Rows (group 1, role A), (group 1, role B), (group 2, role B) become: text, break, text, break,
// text. The first break comes from the role, the second from the group.
std::vector<tovmar::Segment> TransService::_structAdapter(const ProjectInfo& project, const QString& jsonType,
                                                          const IstStruct& result) {
    std::vector<tovmar::Segment> segments;
    const auto lineBreak = [] { return tovmar::Segment{QStringLiteral("\n"), tovmar::Attribute{.isFinal = true}}; };
    // An absent source language compares unequal, so the direction is then left unset.
    const bool rtl = project.srcLanguage == QStringLiteral("cn_uyghur");
    const bool translation = jsonType == QLatin1String("translation");
    QString previousGroup;
    QString previousRole;
    for (const IstStructInfo& info : result.datalist.value_or(std::vector<IstStructInfo>{})) {
        // An absent group reads as the text "null", as the service's own
        // clients have always written it.
        const QString group = info.si ? QString::number(*info.si) : QStringLiteral("null");
        const QString role = info.rlName.value_or(QString());
        // The first row is compared with itself, so the result never opens with a break.
        if (previousGroup.isEmpty()) previousGroup = group;
        // Likewise the first named role is taken over without a break, even when unnamed rows came
        // before it.
        if (previousRole.isEmpty()) previousRole = role;
        // The two tests are independent: a row that changes both group and role gets two breaks.
        if (!previousGroup.isEmpty() && !group.isEmpty() && previousGroup != group) segments.push_back(lineBreak());
        if (!previousRole.isEmpty() && !role.isEmpty() && previousRole != role) segments.push_back(lineBreak());
        // A row without a group doesn't become the previous one. After group 3 such a row reads
        // "null" and gets a break, but a following row of group 3 gets none.
        if (info.si) previousGroup = group;
        // Times lose their fraction: 1234.9 is stored as 1234.
        tovmar::Attribute attributes{
            .shorthandStart = static_cast<std::int64_t>(std::trunc(info.startTime)),
            .shorthandEnd = static_cast<std::int64_t>(std::trunc(info.endTime)),
            .shorthandLanguage = project.srcLanguage,
            .shorthandRoleId = info.rl,
            .shorthandRole = info.rlName,
            .isFinal = true,
        };
        if (translation) attributes.shorthandType = QStringLiteral("1");
        if (info.index) attributes.custom = QString::number(*info.index);
        if (rtl) attributes.direction = QStringLiteral("rtl");
        // A row without content still gives a segment, with empty text.
        segments.push_back({info.content.value_or(QString()), attributes});
        // A row without a role name keeps the last speaker, so the same speaker going on after it
        // causes no break.
        if (info.rlName) previousRole = *info.rlName;
    }
    return segments;
}
