#pragma once
// The downstream results of a speech session. Decoding is strict: a required
// key that is missing, null or of another type fails the whole message, and
// so does an optional key of the wrong type. Integers accept any JSON number
// and keep its integer part; one without a 64-bit integer part fails, and so
// do a negative "bg" or "ed" and a "bg" after "ed". toJson writes the keys back in the service's
// order, optional ones only when present. Pure values, any thread.

#include <QString>

#include <optional>
#include <vector>

#include "app/models/struct/json_read.h"

// One word candidate.
struct AstStructCwResponse {
    double sc = 0;
    QString w;
    QString wp;  // "g": a paragraph ends after the word
    QString rl;
    qint64 wb = 0;
    double wc = 0;
    qint64 we = 0;
    static AstStructCwResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
    bool operator==(const AstStructCwResponse&) const = default;
};

// One word position with its candidates.
struct AstStructWsResponse {
    std::vector<AstStructCwResponse> cw;
    qint64 wb = 0;
    qint64 we = 0;
    static AstStructWsResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
    bool operator==(const AstStructWsResponse&) const = default;
};

// One recognition or translation result; every key is optional.
struct AstResultResponse {
    std::optional<qint64> bg;  // ms
    std::optional<qint64> ed;  // ms
    std::optional<bool> ls;
    std::optional<qint64> sn;
    std::optional<qint64> type;  // 0: final
    std::optional<std::vector<AstStructWsResponse>> ws;
    std::optional<QString> dst;
    std::optional<QString> src;
    std::optional<QString> isParagraphEnd;

    bool isFinal() const { return type == 0; }
    // Moves both times by `ms`; false, and nothing moved, when either would
    // leave the 64-bit range.
    bool shiftBy(qint64 ms);
    static AstResultResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
    bool operator==(const AstResultResponse&) const = default;
};

// One result message ("transcript" or "translate").
struct AstBaseResponse {
    QString action;
    QString contextId;
    AstResultResponse result;
    QString sessionId;
    QString type;
    static AstBaseResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
    bool operator==(const AstBaseResponse&) const = default;
};
