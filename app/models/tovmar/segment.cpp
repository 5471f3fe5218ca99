/*
 * Stores a transcript as a JSON array of segments, each an optional text with its attributes, and
 * reads it back. The table kFields drives both directions for the optional attributes, so writing
 * and reading share the same keys and types. decodeTranscript parses the whole text first and
 * converts afterwards; decodeTranscriptInParts converts while the parser runs and can hand over
 * the beginning early. Failures travel upwards as engine::Result, from the value readers through
 * Attribute and Segment to the decoders, which add the index of the segment.
 */
#include "app/models/tovmar/segment.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace tovmar {
namespace {

using Json = nlohmann::ordered_json;
using IntField = std::optional<std::int64_t> Attribute::*;
using TextField = std::optional<QString> Attribute::*;
using BoolField = std::optional<bool> Attribute::*;

// Ties a stored key to the Attribute member that holds it. The variant's alternative fixes the
// type that is written and accepted, so a new optional attribute of one of these three types needs
// only a row in kFields, placed where its key should appear.
struct Field {
    const char* key;
    std::variant<IntField, TextField, BoolField> member;
};

// The stored key order; "is-final" follows them all.
const Field kFields[] = {
    {"shorthand-start", &Attribute::shorthandStart},
    {"shorthand-end", &Attribute::shorthandEnd},
    {"shorthand-language", &Attribute::shorthandLanguage},
    {"shorthand-roleId", &Attribute::shorthandRoleId},
    {"shorthand-role", &Attribute::shorthandRole},
    {"shorthand-type", &Attribute::shorthandType},
    {"shorthand-custom", &Attribute::custom},
    {"shorthand-flag", &Attribute::flag},
    {"header", &Attribute::header},
    {"bold", &Attribute::bold},
    {"link", &Attribute::link},
    {"size", &Attribute::size},
    {"list", &Attribute::list},
    {"color", &Attribute::color},
    {"background", &Attribute::background},
    {"script", &Attribute::script},
    {"indent", &Attribute::indent},
    {"direction", &Attribute::direction},
    {"code-block", &Attribute::codeBlock},
    {"font", &Attribute::font},
    {"code", &Attribute::code},
    {"italic", &Attribute::italic},
    {"align", &Attribute::align},
    {"strike", &Attribute::strike},
    {"blockquote", &Attribute::blockquote},
    {"ocr-block", &Attribute::ocrBlock},
    {"disable", &Attribute::disable},
    {"underline", &Attribute::underline},
    {"range", &Attribute::range},
    {"action", &Attribute::action},
};
// Kept out of kFields because the member is a plain bool and the key is required, while the
// table's rows are optional.
constexpr const char* kIsFinal = "is-final";

Json toJsonValue(std::int64_t v) { return v; }
Json toJsonValue(bool v) { return v; }
Json toJsonValue(const QString& v) { return v.toStdString(); }

std::string wrongType(const char* key, const char* expected) {
    return std::string("\"") + key + "\" is not " + expected;
}

// The integer part of any JSON number.
engine::Result<std::int64_t> readInteger(const Json& value, const char* key) {
    using R = engine::Result<std::int64_t>;
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return R::fail(wrongType(key, "in range"));
        return R::ok(std::int64_t(n));
    }
    if (value.is_number_integer()) return R::ok(value.get<std::int64_t>());
    if (value.is_number_float()) {
        // Truncation is towards zero, so 2.9 gives 2 and -0.5 gives 0. The negated range test
        // below also refuses NaN.
        const double t = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return R::fail(wrongType(key, "in range"));
        return R::ok(static_cast<std::int64_t>(t));
    }
    return R::fail(wrongType(key, "a number"));
}

engine::Result<QString> readText(const Json& value, const char* key) {
    if (!value.is_string()) return engine::Result<QString>::fail(wrongType(key, "a text"));
    return engine::Result<QString>::ok(QString::fromStdString(value.get<std::string>()));
}

engine::Result<bool> readBool(const Json& value, const char* key) {
    if (!value.is_boolean()) return engine::Result<bool>::fail(wrongType(key, "a boolean"));
    return engine::Result<bool>::ok(value.get<bool>());
}

template <class T>
engine::Result<T> readValue(const Json& value, const char* key) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return readInteger(value, key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return readBool(value, key);
    } else {
        return readText(value, key);
    }
}

}  // namespace

Json Attribute::toJson() const {
    Json out = Json::object();
    for (const Field& field : kFields) {
        std::visit(
            [&](auto member) {
                // The test is for presence, not truth: a member holding false or 0 is still
                // written, and only an empty one leaves its key out.
                if (const auto& value = this->*member) out[field.key] = toJsonValue(*value);
            },
            field.member);
    }
    out[kIsFinal] = isFinal;
    return out;
}

engine::Result<Attribute> Attribute::fromJson(const Json& json) {
    using R = engine::Result<Attribute>;
    if (!json.is_object()) return R::fail("\"attributes\" is not an object");
    Attribute attribute;
    for (const Field& field : kFields) {
        const auto found = json.find(field.key);
        // Missing and null both leave the member empty, so a null is not written back. Keys other
        // than these and "is-final" are not looked at and are lost when the segment is stored
        // again.
        if (found == json.end() || found->is_null()) continue;
        std::string error;
        // The visitor cannot return from fromJson, so it leaves its message in error for the check
        // after it. An empty error means success, which holds because the readers' messages always
        // contain the key.
        std::visit(
            [&](auto member) {
                using Value = typename std::remove_reference_t<decltype(attribute.*member)>::value_type;
                auto read = readValue<Value>(*found, field.key);
                if (read) {
                    attribute.*member = read.value();
                } else {
                    error = read.error();
                }
            },
            field.member);
        if (!error.empty()) return R::fail(error);
    }
    const auto isFinal = json.find(kIsFinal);
    if (isFinal == json.end()) return R::fail("\"is-final\" is missing");
    auto flag = readBool(*isFinal, kIsFinal);
    if (!flag) return R::fail(flag.error());
    attribute.isFinal = flag.value();
    return R::ok(std::move(attribute));
}

Json Segment::toJson() const {
    Json out = Json::object();
    // An absent insert leaves the key out, while an empty one is written as ""; reading keeps the
    // two apart.
    if (insert) out["insert"] = insert->toStdString();
    out["attributes"] = attributes.toJson();
    return out;
}

engine::Result<Segment> Segment::fromJson(const Json& json) {
    using R = engine::Result<Segment>;
    if (!json.is_object()) return R::fail("a segment is not an object");
    Segment segment;
    if (const auto text = json.find("insert"); text != json.end() && !text->is_null()) {
        auto read = readText(*text, "insert");
        if (!read) return R::fail(read.error());
        segment.insert = read.value();
    }
    const auto attributes = json.find("attributes");
    // A null gets past this test and is refused by Attribute::fromJson as not an object.
    if (attributes == json.end()) return R::fail("\"attributes\" is missing");
    auto read = Attribute::fromJson(*attributes);
    if (!read) return R::fail(read.error());
    segment.attributes = std::move(read).value();
    return R::ok(std::move(segment));
}

std::string encodeTranscript(const std::vector<Segment>& segments) {
    Json list = Json::array();
    for (const Segment& segment : segments) list.push_back(segment.toJson());
    // QString gives valid UTF-8; replace keeps dump from ever throwing.
    return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// nlohmann's reader ends the text at a NUL byte, so "[]\0garbage" would
// read as a valid, empty transcript. A NUL has no place in JSON text (in
// a string it must be escaped): any NUL makes the text invalid.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

engine::Result<std::vector<Segment>> decodeTranscript(std::string_view text) {
    using R = engine::Result<std::vector<Segment>>;
    if (holdsNul(text)) return R::fail("not valid JSON");
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return R::fail("not valid JSON");
    if (!json.is_array()) return R::fail("the top level is not an array");
    std::vector<Segment> segments;
    segments.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        auto segment = Segment::fromJson(json[i]);
        if (!segment) return R::fail("segment " + std::to_string(i) + ": " + segment.error());
        segments.push_back(std::move(segment).value());
    }
    return R::ok(std::move(segments));
}

namespace {

// Thrown from the parser's callback to stop reading; never leaves this file.
struct Cancelled {};

}  // namespace

// Decodes like decodeTranscript, but passes the first firstPart segments to onFirstPart during the
// parse and returns only the rest. With firstPart 2 and five segments, the callback gets 0 and 1
// and the result holds 2 to 4. With just two segments there is no call and the result holds both,
// as the hand-over waits for the start of a third element. The call may be followed by a failure,
// so the receiver must be ready to discard what it got.
engine::Result<std::vector<Segment>> decodeTranscriptInParts(std::string_view text, std::size_t firstPart,
                                                             const std::function<void(std::vector<Segment>)>& onFirstPart,
                                                             const std::function<bool()>& cancelled) {
    using R = engine::Result<std::vector<Segment>>;
    using Event = Json::parse_event_t;
    if (holdsNul(text)) return R::fail("not valid JSON");
    // Each element of the top-level array is taken as its parse ends and
    // dropped from the tree, so the whole tree is never held. The verdict
    // keeps decodeTranscript's order: bad JSON anywhere first, then a top
    // level that is no array, then the first bad segment.
    std::vector<Segment> segments;
    // Counts converted segments and is not reset by the hand-over, so error messages keep the
    // position in the whole array.
    std::size_t read = 0;
    bool topIsArray = false, handedOver = false;
    std::string segmentError;
    auto take = [&](const Json& element) {
        // After the first bad segment nothing more is converted, but the parse runs on, because
        // bad JSON further down must win over this error.
        if (!segmentError.empty()) return;
        auto segment = Segment::fromJson(element);
        if (!segment) {
            segmentError = "segment " + std::to_string(read) + ": " + segment.error();
            segments.clear();
            return;
        }
        segments.push_back(std::move(segment).value());
        ++read;
    };
    const Json::parser_callback_t callback = [&](int depth, Event event, Json& parsed) {
        if (depth == 0) {
            if (event == Event::array_start) topIsArray = true;
            return true;
        }
        // Elements of the top-level array are at depth 1. Anything deeper belongs to an element
        // and is kept, so that take gets it complete.
        if (depth != 1 || !topIsArray) return true;
        const bool starts = event == Event::object_start || event == Event::array_start || event == Event::value;
        // A firstPart of 0 turns the hand-over off.
        if (starts && !handedOver && read == firstPart && segmentError.empty() && firstPart > 0) {
            handedOver = true;
            onFirstPart(std::exchange(segments, {}));
        }
        if (event == Event::object_start || event == Event::array_start) {
            // Throwing is needed because returning false would only drop this element and let the
            // parser go on. The question is asked once for each element that is an object or
            // array, before its content is read.
            if (cancelled && cancelled()) throw Cancelled{};
            return true;
        }
        if (event == Event::object_end || event == Event::array_end || event == Event::value) {
            take(parsed);
            return false;
        }
        return true;
    };
    Json json;
    try {
        // Exceptions are off for bad JSON only; Cancelled still comes through from the callback,
        // and so would anything onFirstPart throws, which is not caught here.
        json = Json::parse(text.begin(), text.end(), callback, false);
    } catch (const Cancelled&) {
        return R::fail("cancelled");
    }
    if (json.is_discarded()) return R::fail("not valid JSON");
    if (!topIsArray) return R::fail("the top level is not an array");
    if (!segmentError.empty()) return R::fail(segmentError);
    return R::ok(std::move(segments));
}

}  // namespace tovmar
