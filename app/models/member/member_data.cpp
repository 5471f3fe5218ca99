/*
 * Converts the membership, its benefits and pop-up data, and the separate benefit status between
 * JSON and value records. MemberData is the outer record: its fromJson and toJson call those of
 * MemberBenefit and PopVo for the nested parts. Unlike the speech records, unset optional values
 * are written as null instead of being left out, so the set of keys does not vary.
 */
#include "app/models/member/member_data.h"

#include <algorithm>

using JsonRead::Json;

namespace {

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

MemberBenefit MemberBenefit::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "a benefit");
    // Positional: the order has to match the struct's fields, and swapping two of the texts would
    // go unnoticed by the compiler.
    return {text(o, "benefitsCode"),   text(o, "benefitsName"),   text(o, "benefitsValue"),
            integer(o, "consumeRule"), integer(o, "consumeUnit"), text(o, "restriction")};
}

Json MemberBenefit::toJson() const {
    return Json{{"benefitsCode", s(benefitsCode)},   {"benefitsName", s(benefitsName)},
                {"benefitsValue", s(benefitsValue)}, {"consumeRule", consumeRule},
                {"consumeUnit", consumeUnit},        {"restriction", s(restriction)}};
}

PopVo PopVo::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "popVo");
    return {boolean(o, "haveMoreGift"), text(o, "popInfo"), boolean(o, "popJump"), text(o, "popUrl")};
}

Json PopVo::toJson() const {
    return Json{{"haveMoreGift", haveMoreGift}, {"popInfo", s(popInfo)}, {"popJump", popJump}, {"popUrl", s(popUrl)}};
}

// Looks for an exact, case-sensitive "ast" code. It does not consult `isExpire`, so a caller that
// cares about expiry must test that as well; without benefits it is false.
bool MemberData::hasAst() const {
    return std::any_of(memberBenefits.begin(), memberBenefits.end(),
                       [](const MemberBenefit& b) { return b.benefitsCode == "ast"; });
}

MemberData MemberData::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the membership");
    MemberData m;
    m.expirationSoon = boolean(o, "expirationSoon");
    // Kept optional so that an unset expiry is not mistaken for the time 0; `startTime` below
    // makes no such distinction.
    m.expireTime = optionalInteger(o, "expireTime");
    m.isExpire = boolean(o, "isExpire");
    m.level = optionalInteger(o, "level");
    m.memberBenefits = list<MemberBenefit>(o, "memberBenefits");
    // Without a "popVo" an empty object is decoded instead, so the field gets PopVo's defaults and
    // callers need no presence check.
    m.popVo = PopVo::fromJson(optionalObject(o, "popVo").value_or(Json::object()));
    m.privilegeName = text(o, "privilegeName");
    m.remark = text(o, "remark");
    m.startTime = integer(o, "startTime");
    m.validityDay = optionalText(o, "validityDay");
    return m;
}

// "popVo" is written even if the source had none, so a round trip can add keys.
Json MemberData::toJson() const {
    Json benefits = Json::array();
    for (const auto& b : memberBenefits) benefits.push_back(b.toJson());
    return Json{{"expirationSoon", expirationSoon},
                {"expireTime", JsonRead::integerOrNull(expireTime)},
                {"isExpire", isExpire},
                {"level", JsonRead::integerOrNull(level)},
                {"memberBenefits", benefits},
                {"popVo", popVo.toJson()},
                {"privilegeName", s(privilegeName)},
                {"remark", s(remark)},
                {"startTime", startTime},
                {"validityDay", JsonRead::textOrNull(validityDay)}};
}

BenefitStatus BenefitStatus::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = requireObject(json, "the benefit status");
    // Also by position: the address first, then the status number.
    return {text(o, "benefitsUrl"), integer(o, "status")};
}

Json BenefitStatus::toJson() const { return Json{{"benefitsUrl", s(benefitsUrl)}, {"status", status}}; }
