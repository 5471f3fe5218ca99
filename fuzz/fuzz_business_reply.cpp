// The business and cloud-storage services' replies: every envelope with its
// payload record, and the offline order's transcript within its result.
#include "app/models/member/feedback_records.h"
#include "app/models/member/member_data.h"
#include "app/models/struct/base_response.h"
#include "app/models/struct/cloud_records.h"
#include "app/models/struct/ist_records.h"
#include "app/models/struct/order_records.h"
#include "fuzz_support.h"

namespace {

// A record that reads writes JSON that reads again.
template <typename T>
void readsBack(const T& record) {
    // Tests only that the written JSON is accepted; the second record is not compared with the
    // first.
    FUZZ_CHECK(JsonRead::read<T>(record.toJson()).isOk());
}

// JSON that is refused or has no datalist is an ordinary outcome for arbitrary input, so it
// returns quietly.
void transcript(const fuzz::Json& json) {
    const auto read = JsonRead::read<IstStruct>(json);
    if (!read || !read.value().datalist) return;
    // The start needs no upper test of its own, being at most the end: 2 to 2 passes, 3 to 2
    // fails.
    for (const IstStructInfo& info : *read.value().datalist) {
        // The sentence times become whole milliseconds of a span.
        FUZZ_CHECK(info.startTime >= 0 && info.startTime <= info.endTime && info.endTime < 9.2233720368547758e18);
    }
    FUZZ_CHECK(JsonRead::read<IstStruct>(read.value().toJson()).isOk());
}

}  // namespace

// Offers one parsed JSON to one record reader after another, whichever reply it resembles. A
// refusal skips that reader's check; a payload that was read must survive being written and read
// again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = fuzz::json(data, size);
    if (json.is_discarded()) return 0;
    // The order of the condition matters: value() may be touched only after the read succeeded,
    // and data dereferenced only when present. The blocks below follow the same pattern.
    if (const auto member = JsonRead::read<BaseResponse<MemberData>>(json); member && member.value().data)
        readsBack(*member.value().data);
    if (const auto benefit = JsonRead::read<BaseResponse<BenefitStatus>>(json); benefit && benefit.value().data)
        readsBack(*benefit.value().data);
    if (const auto grant = JsonRead::read<BaseResponse<AuthorizationResponse>>(json); grant && grant.value().data)
        readsBack(*grant.value().data);
    if (const auto stored = JsonRead::read<StorageBaseResponse<StorageResponseInfo>>(json); stored && stored.value().data)
        readsBack(*stored.value().data);
    if (const auto callback = JsonRead::read<BaseResponse<UploadCallbackResponse>>(json);
        callback && callback.value().data)
        readsBack(*callback.value().data);
    if (const auto created = JsonRead::read<BaseIstResponse<OrderCreateResponse>>(json); created && created.value().biz)
        readsBack(*created.value().biz);
    if (const auto order = JsonRead::read<BaseIstResponse<OrderResultResponse>>(json); order && order.value().biz) {
        readsBack(*order.value().biz);
        // Either result can be present without the other, so each is tested by itself.
        if (order.value().biz->transcriptResult) transcript(*order.value().biz->transcriptResult);
        if (order.value().biz->translateResult) transcript(*order.value().biz->translateResult);
    }
    (void)JsonRead::read<AgreementResponse>(json);
    (void)JsonRead::read<MemberResponse>(json);
    // Tries the whole input as a transcript too, so the span checks can be reached without a
    // complete order reply around it.
    transcript(json);
    return 0;
}
