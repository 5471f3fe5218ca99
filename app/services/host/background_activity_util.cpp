/*
 * Sends the begin and end requests to the host through one shared coroutine, which turns each of
 * the three possible answers into a log line.
 */
#include "app/services/host/background_activity_util.h"

#include "app/services/host/host_channel.h"
#include "app/utils/log_util.h"

namespace {

constexpr const char* kChannel = "background_activity_factory";
constexpr const char* kTag = "BackgroundActivityUtil";

// Every failure is only logged: keeping the PC awake is a courtesy to the
// transfer, never a reason to stop it.
QCoro::Task<void> request(std::string method, engine::EncodableValue arguments, const char* done, const char* failed) {
    // The method and arguments are held by value, so they outlive the caller's return while this
    // waits; the two texts are bare pointers and must be literals or live as long.
    const engine::MethodReply reply = co_await HostChannel::call(kChannel, std::move(method), std::move(arguments));
    if (reply.isSuccess()) {
        LogUtil::info(kTag, QString::fromUtf8(done));
    } else if (reply.isError()) {
        // The caller's text ends with an open quote that is closed here, as in "Failed to end
        // background task: 'busy'."
        LogUtil::error(kTag, QString::fromUtf8(failed) + QString::fromStdString(reply.errorMessage) + "'.");
    } else {
        LogUtil::error(kTag, QString::fromUtf8(failed) + "not implemented'.");
    }
}

}  // namespace

QCoro::Task<void> BackgroundActivityUtil::beginBackgroundTask() {
    return request("beginBackgroundTask", engine::EncodableMap{{"reason", std::string("send file")}},
                   "Requested to begin background activity for: send file", "Failed to begin background task: '");
}

QCoro::Task<void> BackgroundActivityUtil::endBackgroundTask() {
    return request("endBackgroundTask", {}, "Requested to end background activity.",
                   "Failed to end background task: '");
}
