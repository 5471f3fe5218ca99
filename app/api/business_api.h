#pragma once
// The business service calls, through the shared signed client. UI thread
// only; every call is a QCoro task and never blocks. A transport error, a
// status outside 200-299, an empty body or a reply that breaks the reading
// rules is a failed result (already logged by HttpUtil). A reply whose code
// is not "000000" is a successful read: the caller decides.

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/models/kiv/ast_request.h"
#include "app/models/member/feedback_records.h"
#include "app/models/member/member_data.h"
#include "app/models/struct/base_response.h"
#include "app/models/struct/cloud_records.h"
#include "app/models/struct/order_records.h"
#include "engine/result.h"

class BusinessApi {
public:
    template <typename T>
    using Reply = QCoro::Task<engine::Result<T>>;

    static Reply<BaseResponse<MemberData>> getUserMembershipInfo();
    static Reply<BaseResponse<BenefitStatus>> getUserBenefitsInfo();
    static Reply<MemberResponse> feedback(FeedbackRequest request);
    // withoutSession: signed as a signed-out user, usable before sign-in.
    static Reply<AgreementResponse> getAgreement(QString agreementId, bool withoutSession);
    static Reply<BaseResponse<AuthorizationResponse>> getAuthorization(AuthorizationRequest request);
    static Reply<BaseResponse<UploadCallbackResponse>> uploadCallback(UploadCallbackRequest request);
    static Reply<BaseIstResponse<OrderCreateResponse>> createIstOrder(OrderCreateRequest request);
    // Code "300008": the result is not ready yet.
    static Reply<BaseIstResponse<OrderResultResponse>> getIstOrderResult(QString orderId);

    // Opens a speech session: POST /vantic/v1/ast. Answers the session's
    // socket URL; "" (logged) when the request fails, takes longer than
    // kAstUrlLimitMs, is not JSON, or its data holds no "url"; a failed
    // result when the reply has no body or its data or url has another type.
    static Reply<QString> getAstUrl(AstBaseRequestParams params,
                                    std::optional<TranslationParams> translationParams = std::nullopt);
    static constexpr int kAstUrlLimitMs = 10000;
};
