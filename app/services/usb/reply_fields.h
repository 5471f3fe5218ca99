#pragma once
// Reading the recorder's reply objects: an absent (or null) key gives the
// default, a present value of the wrong kind throws ReplyTypeError. Pure;
// any thread.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include <QString>

// A reply or command text as the services log and show it.
inline QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// A read that brought nothing but white space: the recorder did not answer.
inline bool isBlankReply(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

struct ReplyTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string replyText(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw ReplyTypeError(std::string("\"") + key + "\" is not a text: " + it->dump());
    return it->get<std::string>();
}

// An unsigned past the signed range would wrap to a negative figure.
inline bool fitsInt64(const nlohmann::ordered_json& value) {
    return value.is_number_integer() &&
           !(value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()));
}

inline int64_t replyInt(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return 0;
    if (!fitsInt64(*it)) throw ReplyTypeError(std::string("\"") + key + "\" is not an integer: " + it->dump());
    return it->get<int64_t>();
}

// "errCode" of a reply, none when absent or not an integer.
inline std::optional<int64_t> replyErrCode(const nlohmann::ordered_json& object) {
    auto it = object.find("errCode");
    if (it == object.end() || !fitsInt64(*it)) return std::nullopt;
    return it->get<int64_t>();
}
