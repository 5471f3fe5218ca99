#include "app/api/business_api.h"

#include "app/api/http_util.h"

namespace {

using Json = nlohmann::ordered_json;

QUrl businessUrl(const QString& path) {
    return QUrl(HttpUtil::instance().sources().settings().businessHost + path, QUrl::StrictMode);
}

template <typename T>
engine::Result<T> readReply(const engine::Result<HttpReply>& reply) {
    if (!reply) return engine::Result<T>::fail(reply.error());
    if (reply.value().data.is_null()) return engine::Result<T>::fail("the reply has no body");
    return JsonRead::read<T>(reply.value().data);
}

template <typename T>
QCoro::Task<engine::Result<T>> call(QString path, QByteArray method, std::optional<Json> body = std::nullopt) {
    co_return readReply<T>(co_await HttpUtil::instance().request(businessUrl(path), method, std::move(body)));
}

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

BusinessApi::Reply<BaseIstResponse<OrderResultResponse>> BusinessApi::getIstOrderResult(QString orderId) {
    return call<BaseIstResponse<OrderResultResponse>>(
        "/PellowAIService/v1/pellowAudios/" + HttpGuard::pathSegment(orderId) + "/transcriptResults?resultType=1",
        "GET");
}
