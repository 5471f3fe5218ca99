#pragma once
// The user's membership and benefit records of the business service.
// Readers apply the defaults of missing or null keys and fail (JsonRead::Error)
// on a wrong type; toJson writes every key in wire order. Pure values.

#include <QString>

#include <optional>
#include <vector>

#include "app/models/struct/json_read.h"

struct MemberBenefit {
    QString benefitsCode, benefitsName, benefitsValue;
    qint64 consumeRule = 0;
    qint64 consumeUnit = 0;
    QString restriction;
    static MemberBenefit fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};

struct PopVo {
    bool haveMoreGift = false;
    QString popInfo;
    bool popJump = false;
    QString popUrl;
    static PopVo fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};

struct MemberData {
    bool expirationSoon = false;
    std::optional<qint64> expireTime;  // ms since 1970
    bool isExpire = false;
    std::optional<qint64> level;
    std::vector<MemberBenefit> memberBenefits;
    PopVo popVo;
    QString privilegeName;
    QString remark;
    qint64 startTime = 0;
    std::optional<QString> validityDay;

    // The live cloud features need the "ast" benefit.
    bool hasAst() const;
    static MemberData fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};

struct BenefitStatus {
    QString benefitsUrl;
    qint64 status = 0;  // 1: a hardware benefit not claimed yet
    static BenefitStatus fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};
