/*
 * Looks up one key of a JSON object at a time, checks its type and converts the value, throwing
 * Error when the check fails. The optional readers and those with a fallback go through find,
 * which treats null like a missing key; the required ones go through required, which does not.
 * integerPartOf does the range checks for the integer readers.
 */
#include "app/models/struct/json_read.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace JsonRead {

namespace {

[[noreturn]] void wrongType(const char* key, const char* type) {
    throw Error(std::string("\"") + key + "\" is not " + type);
}

// A null passes here and fails in the caller's type check: {"url": null} is reported as not a
// text, not as missing. The reference points into object and lives no longer than it.
const Json& required(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw Error(std::string("missing \"") + key + "\"");
    return *it;
}

}  // namespace

const Json* find(const Json& object, const char* key) {
    // On a value that is no object Json::find returns end(), so each key would look absent;
    // calling requireObject first turns that into an error.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& requireObject(const Json& value, const char* what) {
    if (!value.is_object()) throw Error(std::string(what) + " is not a JSON object");
    return value;
}

QString text(const Json& object, const char* key, const QString& fallback) {
    // The fallback covers a missing or null key only; a wrong type still throws and an empty text
    // is kept.
    return optionalText(object, key).value_or(fallback);
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(key, "a text");
    return QString::fromStdString(value->get<std::string>());
}

QString requiredText(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) wrongType(key, "a text");
    return QString::fromStdString(value.get<std::string>());
}

bool boolean(const Json& object, const char* key, bool fallback) {
    const Json* value = find(object, key);
    if (!value) return fallback;
    if (!value->is_boolean()) wrongType(key, "a boolean");
    return value->get<bool>();
}

bool requiredBoolean(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_boolean()) wrongType(key, "a boolean");
    return value.get<bool>();
}

qint64 integer(const Json& object, const char* key, qint64 fallback) {
    return optionalInteger(object, key).value_or(fallback);
}

std::optional<qint64> optionalInteger(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    // 2.0 is stored as a float and fails here, while optionalIntegerPart accepts it.
    if (!value->is_number_integer()) wrongType(key, "an integer");
    return integerPartOf(*value, key);
}

std::optional<qint64> optionalIntegerPart(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    return integerPartOf(*value, key);
}

qint64 integerPartOf(const Json& value, const char* key) {
    // is_number_integer() is also true for unsigned values, so these come first; otherwise
    // 9223372036854775808 would wrap to a negative number.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw Error(std::string("\"") + key + "\" is out of range");
        return qint64(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (!value.is_number_float()) wrongType(key, "a number");
    // 2^63 is exact as a double; anything at or past it (or not finite)
    // has no 64-bit integer part, and converting it would be undefined.
    const double real = std::trunc(value.get<double>());
    constexpr double kLimit = 9223372036854775808.0;
    if (!(real >= -kLimit && real < kLimit)) throw Error(std::string("\"") + key + "\" is out of range");
    return static_cast<qint64>(real);
}

std::optional<Json> optionalObject(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    if (!value->is_object()) wrongType(key, "an object");
    // The copy stays valid after the parsed document is gone.
    return *value;
}

}  // namespace JsonRead
