/*
 * Sends one file as a multipart POST and turns the JSON answer into a typed result. uploadFile is
 * a coroutine that waits for HttpUtil, then checks the transport, the body and the JSON shape in
 * turn and stops at the first failure. grantFields and grantQuery split a grant into the two
 * parameter sets that uploadFile takes.
 */
#include "app/api/kiv_api.h"

#include "app/api/api_log.h"
#include "app/api/http_util.h"

// The parameters are taken by value because the coroutine outlives the call: a reference could
// dangle once it suspends.
QCoro::Task<engine::Result<StorageBaseResponse<StorageResponseInfo>>> KivApi::uploadFile(QString filePath,
                                                                                         QueryParams fields,
                                                                                         QString uploadUrl,
                                                                                         QueryParams query) {
    using Result = engine::Result<StorageBaseResponse<StorageResponseInfo>>;
    const auto fail = [](const std::string& error) {
        const QString text = "请求失败: " + QString::fromStdString(error);
        ApiLog::error("kivApi", text);
        return Result::fail(text.toStdString());
    };
    const auto reply = co_await HttpUtil::instance().multipartRequest(QUrl(uploadUrl, QUrl::StrictMode), filePath,
                                                                      std::move(fields), std::move(query));
    if (!reply) co_return fail(reply.error());
    // A reply can succeed and still carry null data, which has nothing to read a response from.
    if (reply.value().data.is_null()) co_return fail("the reply has no body");
    auto read = JsonRead::read<StorageBaseResponse<StorageResponseInfo>>(reply.value().data);
    if (!read) co_return fail(read.error());
    co_return read;
}

QueryParams KivApi::grantFields(const AuthorizationResponse& grant) { return {{"path", grant.path}}; }

QueryParams KivApi::grantQuery(const AuthorizationResponse& grant) {
    return {{"appId", grant.appId},
            {"accessKeyId", grant.accessKeyId},
            {"utc", grant.utc},
            {"uuid", grant.uuid},
            {"signature", grant.signature}};
}
