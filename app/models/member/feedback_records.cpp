/*
 * Turns a feedback request into a flat JSON object and reads the service's short reply.
 */
#include "app/models/member/feedback_records.h"

using JsonRead::Json;

// Unfilled fields are still sent, as empty strings; `userId` goes out as a number.
Json FeedbackRequest::toJson() const {
    const auto s = [](const QString& text) { return text.toStdString(); };
    return Json{{"content", s(content)},
                {"email", s(email)},
                {"hardwareType", s(hardwareType)},
                {"imei", s(imei)},
                {"mergeParameters", s(mergeParameters)},
                {"phone", s(phone)},
                {"qq", s(qq)},
                {"sn", s(sn)},
                {"suggestType", s(suggestType)},
                {"sysVersion", s(sysVersion)},
                {"userId", userId},
                {"username", s(username)},
                {"version", s(version)}};
}

MemberResponse MemberResponse::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the reply");
    // Fills the fields by position, so the order must match the struct. isSuccess looks at `code`,
    // not at the `success` flag read here.
    return {text(o, "code"), text(o, "desc"), text(o, "dialog"), boolean(o, "success"), text(o, "traceId")};
}
