#pragma once
// One stored piece of transcript (Segment) with its attributes (Attribute),
// and the transcript file text: a JSON array of segments without
// indentation, keys in a fixed order, absent values left out. Pure values
// and functions: no I/O, any thread. Readers answer a failed
// engine::Result with the reason; they never throw.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace tovmar {

// Every field but isFinal is optional. Built with designated initialisers in
// declaration order, e.g. Attribute{.shorthandStart = 0, .isFinal = true}.
struct Attribute {
    std::optional<std::int64_t> shorthandStart;  // ms from the start of the recording
    std::optional<std::int64_t> shorthandEnd;
    std::optional<QString> shorthandLanguage;
    std::optional<QString> shorthandRoleId;
    std::optional<QString> shorthandRole;
    std::optional<QString> shorthandType;  // "1": a translation piece of an offline result
    std::optional<QString> custom;
    std::optional<QString> flag;
    std::optional<std::int64_t> header;
    std::optional<bool> bold;
    std::optional<QString> link;
    std::optional<QString> size;
    std::optional<QString> list;
    std::optional<QString> color;  // #RRGGBB
    std::optional<QString> background;
    std::optional<QString> script;
    std::optional<std::int64_t> indent;
    std::optional<QString> direction;  // "rtl" for right-to-left languages
    std::optional<QString> codeBlock;
    std::optional<QString> font;
    std::optional<QString> code;
    std::optional<bool> italic;
    std::optional<QString> align;
    std::optional<bool> strike;
    std::optional<bool> blockquote;
    std::optional<bool> ocrBlock;
    std::optional<bool> disable;
    std::optional<bool> underline;
    std::optional<QString> range;
    std::optional<QString> action;
    bool isFinal = false;  // false for an interim live result

    bool operator==(const Attribute&) const = default;

    nlohmann::ordered_json toJson() const;
    // Integers accept any JSON number and keep its integer part; texts and
    // booleans must have their type (null counts as absent); "is-final" must
    // be a boolean.
    static engine::Result<Attribute> fromJson(const nlohmann::ordered_json& json);
};

struct Segment {
    std::optional<QString> insert;  // the text; absent is written without the key
    Attribute attributes;

    bool operator==(const Segment&) const = default;

    nlohmann::ordered_json toJson() const;
    // "attributes" must be an object.
    static engine::Result<Segment> fromJson(const nlohmann::ordered_json& json);
};

// The largest transcript file read. The longest recording (4 h 55 min) with
// a final sentence every second makes some 18,000 pieces of about 150 bytes
// each (15,000 take 2 MB), under 3 MB; a piece of long text a few times
// that. Twenty times the longest legitimate file: only a broken or planted
// one meets it, and the review's read of it stays quick.
inline constexpr qint64 kMaxTranscriptFileBytes = 64LL * 1024 * 1024;

// The transcript file text of the segments, in order; "[]" when empty.
std::string encodeTranscript(const std::vector<Segment>& segments);
// Reads a whole transcript file text; any fault fails the whole list, and
// so does anything but whitespace after the array (a NUL byte included,
// which the JSON reader would take for the end of the text).
engine::Result<std::vector<Segment>> decodeTranscript(std::string_view text);
// The same read, piece by piece, so that the head of a long transcript can
// be used before the rest is read: once `firstPart` pieces are read and
// another follows, they go to `onFirstPart` (at most once). Answers the
// pieces not handed over, or exactly what decodeTranscript answers for the
// text; a fault after the first part still fails the whole list. Polls
// `cancelled` between pieces and then fails with "cancelled".
engine::Result<std::vector<Segment>> decodeTranscriptInParts(std::string_view text, std::size_t firstPart,
                                                             const std::function<void(std::vector<Segment>)>& onFirstPart,
                                                             const std::function<bool()>& cancelled);

}  // namespace tovmar
