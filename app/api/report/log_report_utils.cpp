/*
 * Sends usage events. A report call builds its event on the UI thread, and reportEvent packs it
 * with the header map and the settings into a ReportJob for a new worker thread. postReport
 * encrypts and posts the job there, and the answer returns to the application's thread as a queued
 * call that logs it. The header map, the count of open reports and the worker list share one State
 * without a lock, which holds only while workers stay away from it: what they need is copied into
 * the job before they start.
 */
#include "app/api/report/log_report_utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <vector>

#include "app/api/api_log.h"
#include "app/api/report/report_builder.h"
#include "app/framework/clock.h"
#include "app/packages/lib_account_api/device_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/utils/crypto/encrypter.h"
#include "app/utils/date_util.h"
#include "app/utils/bounded_reply.h"
#include "app/utils/http_guard.h"
#include "app/utils/network_util.h"
#include "engine/thread_alt_stack.h"

namespace {

using Json = nlohmann::ordered_json;

struct State {
    std::optional<Json> header;
    // Raised before a worker starts and lowered by its queued answer, both on the UI thread, so a
    // plain int is enough.
    int pending = 0;
    std::vector<QPointer<QThread>> workers;  // UI thread only
};

State& state() {
    static State s;
    return s;
}

// Holds copies rather than references, since the settings may be reloaded or the header map reset
// while the worker still runs.
struct ReportJob {
    Json header;
    Json event;
    QString eventHost;
    QString appId;
    QByteArray publicKey;
    int connectTimeoutMs = 0;
    int overallTimeoutMs = 0;
};

// Runs on the worker thread: everything it touches is its own.
QString postReport(const ReportJob& job) {
    const Json body = ReportBuilder::reportBody(job.header, job.event);
    const auto envelope = Encrypter::encrypt1_1(QByteArray::fromStdString(body.dump()), job.publicKey);
    if (!envelope) return QStringLiteral("加密失败");
    // The size parameter counts the encrypted envelope, not the JSON, so encryption has to come
    // first: an envelope of 1500 bytes is reported as 2.
    const QUrl url =
        HttpGuard::withQuery(QUrl(job.eventHost + "/log", QUrl::StrictMode),
                             ReportBuilder::reportQuery(ReportBuilder::sizeKiB(envelope->size()), job.appId));
    if (const auto refused = HttpGuard::refusal(url)) return "异常: " + *refused;
    QNetworkRequest request(url);
    // A redirect is followed only within the same scheme, host and port, so the report and its
    // device headers are not carried to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : ReportBuilder::reportHeaders(job.header)) request.setRawHeader(name, value);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, envelope->size());

    // An unreachable host ends the report here under the connect limit, before the overall
    // deadline of the post starts to run.
    if (const auto unreachable = HttpGuard::connectProbeBlocking(url, job.connectTimeoutMs))
        return "异常: " + *unreachable;
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, *envelope);
    const auto* deadline = new ReplyDeadline(reply, job.overallTimeoutMs);
    // The service answers a short status text.
    auto* bounded = new BoundedReply(reply, BoundedReply::kJsonAnswer);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, its signal is past and the loop would never quit.
    if (!reply->isFinished()) loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray replyBody = bounded->take();
    QString answer;
    // The order decides the text: a helper's own reason goes before the general network error.
    // Status 0 means that no HTTP status arrived. The body becomes the answer only when none of
    // these cases applies.
    if (!deadline->reason().isEmpty())
        answer = "异常: " + deadline->reason();
    else if (!bounded->reason().isEmpty())
        answer = "异常: " + bounded->reason();
    else if (status == 0)
        answer = "异常: " + reply->errorString();
    else if (const auto cut = HttpGuard::incompleteReply(*reply, replyBody.size()))
        answer = "异常: " + *cut;
    else
        answer = QString::fromUtf8(replyBody);
    // Both helpers' reasons and the body have been read by now, and the reply goes while its
    // manager still exists.
    delete reply;
    return answer;
}

// Taken anew for each report, so the time and the account are those of the moment of the call,
// unlike the header map.
ReportBuilder::Common common() {
    return {DateUtil::formatDate(LogReportUtils::sources().now()), DeviceUtil::getVersionName(),
            LogReportUtils::sources().account()};
}

}  // namespace

// Returns a changeable reference: a replaced function or time-out takes effect from the next
// report. The lambdas ask their source on each call, so a sign-in or sign-out shows up in later
// reports.
LogReportUtils::Sources& LogReportUtils::sources() {
    static Sources s{[] { return fw::Clock::instance().now(); }, [] { return NetworkUtil::getNetworkType(); },
                     [] { return UserInfo::instance().phone; }, [] { return ServiceSettings::current(); }};
    return s;
}

void LogReportUtils::init() {
    if (state().header) return;
    // These facts are frozen at the first fill: client_ts is the time the map was made, not the
    // time of an event, and a later network change does not alter net_type.
    ReportBuilder::HeaderFacts facts{DeviceUtil::getVersionName(),
                                     DeviceUtil::getOSVersion(),
                                     QString::number(sources().now().toMSecsSinceEpoch()),
                                     sources().settings().eventAppId,
                                     DeviceUtil::getDeviceId(),
                                     sources().networkType(),
                                     DeviceUtil::getCpuModel(),
                                     DeviceUtil::getMemoryInfo()};
    state().header = ReportBuilder::headerMap(facts);
}

namespace {

// A report thread still running when main returns would use OpenSSL while
// the process tears it down. So the application's destruction waits for the
// threads, which end within their own time-outs.
void waitForReportsAtExit() {
    static bool installed = false;
    // exchange returns the old value, so the first call gets false and goes on to install the
    // routine, and later calls return here.
    if (std::exchange(installed, true)) return;
    qAddPostRoutine([] {
        // Covers both limits of a worker in sequence plus a second of margin: 5000 + 15000 + 1000
        // = 21000 ms with the defaults. It is worked out at exit, so changed time-outs count.
        const int bound =
            LogReportUtils::sources().connectTimeoutMs + LogReportUtils::sources().overallTimeoutMs + 1000;
        LogReportUtils::waitForReports(bound);
    });
}

}  // namespace

void LogReportUtils::reportEvent(Json event) {
    // Must come before the job is filled, because *state().header needs a value.
    init();
    waitForReportsAtExit();
    // The event's own time in milliseconds since the epoch, written as text beside "id" and
    // "udmap".
    event["sid"] = QString::number(sources().now().toMSecsSinceEpoch()).toStdString();
    const ServiceSettings settings = sources().settings();
    ReportJob job{*state().header,          std::move(event),           settings.eventHost,        settings.eventAppId,
                  settings.reportPublicKey, sources().connectTimeoutMs, sources().overallTimeoutMs};
    ++state().pending;
    QThread* worker = QThread::create([job = std::move(job)] {
        engine::ThreadAltStack altStack;
        const QString answer = postReport(job);
        // Queued to the application object so that the count and the log are touched on its
        // thread, not on the worker. It runs only when that thread's event loop turns.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [answer] {
                --state().pending;
                ApiLog::info(QStringLiteral("LogReportUtils"), "埋点返回: " + answer);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    auto& workers = state().workers;
    // A QPointer turns null once deleteLater has removed its thread. Dropping those entries here
    // keeps the list from growing with every report sent.
    std::erase_if(workers, [](const QPointer<QThread>& t) { return t.isNull(); });
    workers.emplace_back(worker);
    worker->start();
}

bool LogReportUtils::waitForReports(int timeoutMs) {
    // One deadline for the whole list, not one per thread: three slow workers and 2000 ms still
    // block for about 2000 ms in total. A worker that has already ended counts as ended even after
    // the time is up.
    const QDeadlineTimer deadline(timeoutMs);
    bool allEnded = true;
    auto& workers = state().workers;
    for (QPointer<QThread>& worker : workers) {
        if (!worker) continue;
        // An ended thread goes now: at exit its deleteLater finds no later
        // turn of the event loop.
        if (worker->wait(deadline))
            delete worker.data();
        else
            allEnded = false;
    }
    std::erase_if(workers, [](const QPointer<QThread>& t) { return t.isNull(); });
    return allEnded;
}

// Can still be above zero after waitForReports returned true, because the queued answers have yet
// to run.
int LogReportUtils::pendingReports() { return state().pending; }

void LogReportUtils::resetHeader() { state().header.reset(); }

void LogReportUtils::build(const QString& id, Json udmap) { reportEvent(ReportBuilder::event(id, std::move(udmap))); }

void LogReportUtils::firstStartupReportLog() { build("FD2501001001", ReportBuilder::firstStartup(common())); }

void LogReportUtils::authReportLog(const QString& id, std::optional<QString> account, const Json& extraFields) {
    build(id, ReportBuilder::auth(common(), account, extraFields));
}

void LogReportUtils::settingReportLog(const QString& id, const Json& extraFields) {
    build(id, ReportBuilder::setting(common(), extraFields));
}

void LogReportUtils::fileReportLog(const QString& id, std::optional<QString> fileId, std::optional<QString> fileType,
                                   const Json& extraFields) {
    build(id, ReportBuilder::file(common(), fileId, fileType, extraFields));
}

// The position of id differs between these methods: it is third here and first in
// recordSettingReportLog. Most neighbours are strings too, so a mix-up would compile.
void LogReportUtils::recordReportLog(std::optional<QString> account, const QString& audioId, const QString& id,
                                     const QString& model, const QString& sceneMode, const QString& sn,
                                     const Json& extraFields) {
    build(id, ReportBuilder::record(common(), account, audioId, model, sceneMode, sn, extraFields));
}

void LogReportUtils::recordSettingReportLog(const QString& id, const QString& model, const QString& sn,
                                            std::optional<QString> audioId, const Json& extraFields, bool hasPlatform) {
    build(id, ReportBuilder::recordSetting(common(), model, sn, audioId, extraFields, hasPlatform));
}

void LogReportUtils::deviceReportLog(std::optional<QString> account, const QString& id, const QString& model,
                                     const QString& sn, const Json& extraFields) {
    build(id, ReportBuilder::device(common(), account, model, sn, extraFields));
}

// The new serial comes before the old one in the parameters, while the report writes beforeSn
// first. Both are QStrings, so swapped arguments would go unnoticed.
void LogReportUtils::switchDeviceReportLog(std::optional<QString> account, const QString& afterSn,
                                           const QString& beforeSn, const QString& id, const Json& extraFields) {
    build(id, ReportBuilder::switchDevice(common(), account, afterSn, beforeSn, extraFields));
}
