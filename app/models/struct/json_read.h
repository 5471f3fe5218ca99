#pragma once
// The reading rules of the service replies, shared by every reply record:
// defaults for missing or null keys, required keys that must be present with
// their type, integers that must be JSON integers (or, where a record says
// so, numbers kept as their integer part). Pure functions, any thread.
// The field readers throw JsonRead::Error; read<T>() turns that into a
// failed engine::Result, so nothing escapes a reader's caller.

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace JsonRead {

using Json = nlohmann::ordered_json;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value at key, or nullptr when the key is missing or null.
const Json* find(const Json& object, const char* key);
const Json& requireObject(const Json& value, const char* what);

QString text(const Json& object, const char* key, const QString& fallback = {});
std::optional<QString> optionalText(const Json& object, const char* key);
QString requiredText(const Json& object, const char* key);
bool boolean(const Json& object, const char* key, bool fallback = false);
bool requiredBoolean(const Json& object, const char* key);
qint64 integer(const Json& object, const char* key, qint64 fallback = 0);
std::optional<qint64> optionalInteger(const Json& object, const char* key);
// Any JSON number, kept as its integer part (2.0 and 2.7 both read as 2).
std::optional<qint64> optionalIntegerPart(const Json& object, const char* key);
// The integer part of a present JSON number; a number without a 64-bit
// integer part (1e300, an unsigned past the signed range) fails as out of
// range, anything else as not a number. `key` names it in the error.
qint64 integerPartOf(const Json& value, const char* key);
std::optional<Json> optionalObject(const Json& object, const char* key);

template <typename T>
std::vector<T> list(const Json& object, const char* key) {
    std::vector<T> items;
    const Json* value = find(object, key);
    if (!value) return items;
    if (!value->is_array()) throw Error(std::string("\"") + key + "\" is not a list");
    for (const Json& item : *value) items.push_back(T::fromJson(item));
    return items;
}

template <typename T>
std::optional<T> payload(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    return T::fromJson(*value);
}

// Runs a reader, turning its error into a failed result.
template <typename F>
auto guarded(F&& reader) -> engine::Result<decltype(reader())> {
    using Result = engine::Result<decltype(reader())>;
    try {
        return Result::ok(reader());
    } catch (const Error& e) {
        return Result::fail(e.what());
    } catch (const nlohmann::json::exception& e) {
        return Result::fail(e.what());
    }
}

template <typename T>
engine::Result<T> read(const Json& value) {
    return guarded([&] { return T::fromJson(value); });
}

inline Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}
inline Json integerOrNull(const std::optional<qint64>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace JsonRead
