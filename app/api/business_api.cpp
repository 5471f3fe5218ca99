/*
 * Builds the address and body of each business call, sends it through the shared HttpUtil and
 * reads the decoded JSON into a typed record. Most methods are one line over call(), which joins
 * businessUrl, HttpUtil::request and readReply. getAgreement can go through the session-free
 * client instead, and getAstUrl picks its reply apart by hand because it answers some failures
 * with an empty text.
 */
#include "app/api/business_api.h"

#include "app/api/api_log.h"
#include "app/api/http_util.h"

namespace {

using Json = nlohmann::ordered_json;

// The host is read from the settings on each call, so a changed setting applies to the next
// request. StrictMode turns a malformed address into an invalid QUrl, which HttpGuard::refusal
// then rejects before anything is sent.
QUrl businessUrl(const QString& path) {
    return QUrl(HttpUtil::instance().sources().settings().businessHost + path, QUrl::StrictMode);
}

// A failed transport result keeps its error text. HttpUtil decodes an empty body to null, so null
// is caught here before JsonRead sees it.
template <typename T>
engine::Result<T> readReply(const engine::Result<HttpReply>& reply) {
    if (!reply) return engine::Result<T>::fail(reply.error());
    if (reply.value().data.is_null()) return engine::Result<T>::fail("the reply has no body");
    return JsonRead::read<T>(reply.value().data);
}

// The parameters are taken by value because the coroutine outlives the caller's statement; a
// reference to a temporary path would dangle once the request suspends.
template <typename T>
QCoro::Task<engine::Result<T>> call(QString path, QByteArray method, std::optional<Json> body = std::nullopt,
                                    qint64 maxReplyBytes = BoundedReply::kJsonAnswer) {
    co_return readReply<T>(co_await HttpUtil::instance().request(businessUrl(path), method, std::move(body),
                                                                 std::nullopt, maxReplyBytes));
}

// An envelope's data taken as it stands.
struct PlainData {
    // Keeping the raw JSON lets getAstUrl tell a missing url from one of the wrong type.
    Json value;
    static PlainData fromJson(const Json& json) { return {json}; }
};

}  // namespace

BusinessApi::Reply<BaseResponse<MemberData>> BusinessApi::getUserMembershipInfo() {
    return call<BaseResponse<MemberData>>("/vantic/v1/member/user", "GET");
}

BusinessApi::Reply<BaseResponse<BenefitStatus>> BusinessApi::getUserBenefitsInfo() {
    return call<BaseResponse<BenefitStatus>>("/vantic/v1/member/privilege/gift", "GET");
}

BusinessApi::Reply<MemberResponse> BusinessApi::feedback(FeedbackRequest request) {
    return call<MemberResponse>("/vantic/v1/feedback", "POST", request.toJson());
}

// Two different clients are awaited here, so this is a coroutine itself. The id is encoded as one
// segment: "a/b" becomes "a%2Fb" and cannot add a path level.
BusinessApi::Reply<AgreementResponse> BusinessApi::getAgreement(QString agreementId, bool withoutSession) {
    const QString path = "/vantic/v1/introduction/info/" + HttpGuard::pathSegment(agreementId);
    if (!withoutSession) co_return co_await call<AgreementResponse>(path, "GET");
    co_return readReply<AgreementResponse>(co_await HttpUtil::instance().getAgreementData(businessUrl(path)));
}

BusinessApi::Reply<BaseResponse<AuthorizationResponse>> BusinessApi::getAuthorization(AuthorizationRequest request) {
    return call<BaseResponse<AuthorizationResponse>>("/cloud/v2/authorization", "POST", request.toJson());
}

BusinessApi::Reply<BaseResponse<UploadCallbackResponse>> BusinessApi::uploadCallback(UploadCallbackRequest request) {
    // The service's path really has two slashes after "cloud".
    return call<BaseResponse<UploadCallbackResponse>>("/cloud//v2/upload/callback", "POST", request.toJson());
}

BusinessApi::Reply<BaseIstResponse<OrderCreateResponse>> BusinessApi::createIstOrder(OrderCreateRequest request) {
    return call<BaseIstResponse<OrderCreateResponse>>("/PellowAIService/v1/pellowOrders", "POST", request.toJson());
}

// The reply gets the transcript ceiling in place of call()'s default for JSON answers.
BusinessApi::Reply<BaseIstResponse<OrderResultResponse>> BusinessApi::getIstOrderResult(QString orderId) {
    return call<BaseIstResponse<OrderResultResponse>>(
        "/PellowAIService/v1/pellowAudios/" + HttpGuard::pathSegment(orderId) + "/transcriptResults?resultType=1",
        "GET", std::nullopt, BoundedReply::kTranscript);
}

// Does not use call(), since that would turn a transport error into a failed result, while here it
// becomes an empty text.
BusinessApi::Reply<QString> BusinessApi::getAstUrl(AstBaseRequestParams params,
                                                   std::optional<TranslationParams> translationParams) {
    using R = engine::Result<QString>;
    const QString tag = QStringLiteral("BusinessApi");
    const auto reply = co_await HttpUtil::instance().request(businessUrl("/vantic/v1/ast"), "POST",
                                                             astRequestBody(params, translationParams), kAstUrlLimitMs);
    if (!reply) {
        ApiLog::error(tag, "请求失败: " + QString::fromStdString(reply.error()));
        co_return R::ok(QString());
    }
    const Json& body = reply.value().data;
    if (body.is_null()) co_return R::fail("the reply has no body");
    if (body.is_string()) {
        ApiLog::error(tag, "解析响应数据时出错: the reply is not JSON");
        co_return R::ok(QString());
    }
    // Only the envelope's shape matters here; its code is the caller's business.
    const auto envelope = JsonRead::read<BaseResponse<PlainData>>(body);
    if (!envelope) co_return R::fail(envelope.error());
    const auto& plain = envelope.value().data;
    if (!plain) co_return R::ok(QString());
    // Points into envelope, which must stay alive until the url has been copied out below.
    const Json* data = &plain->value;
    if (!data->is_object()) co_return R::fail("\"data\" is not an object");
    const auto url = data->find("url");
    if (url == data->end() || url->is_null()) co_return R::ok(QString());
    if (!url->is_string()) co_return R::fail("\"url\" is not a text");
    co_return R::ok(QString::fromStdString(url->get<std::string>()));
}
