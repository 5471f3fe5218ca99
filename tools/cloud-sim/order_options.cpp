/*
 * Turns the text of a fault or order-script option into a record for the order model. Both parsers
 * cut the text at separators, check the pieces from left to right and stop at the first bad one,
 * filling the error and returning none, so a caller never receives a half-filled record. Numbers
 * go through one strict reader, and whatever the text leaves out keeps the default of the record
 * types. A script that names a transcript or translation file has it read and parsed during the
 * call.
 */
#include "tools/cloud-sim/order_options.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <vector>

namespace cloudsim {

namespace {

// Empty pieces are kept: "upload:slow::2" gives four fields with the third empty, and an empty
// text gives one empty piece rather than none.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        pieces.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// A whole non-negative decimal number, none otherwise.
template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    // from_chars takes no leading space or plus sign and reports a value too large for T.
    // Comparing the end pointer refuses trailing characters, as in "12x".
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (fault != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if constexpr (std::is_signed_v<T>)
        if (value < 0) return std::nullopt;
    return value;
}

std::optional<nlohmann::ordered_json> jsonFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before use.
    auto json = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (json.is_discarded()) {
        error = path + " is not JSON";
        return std::nullopt;
    }
    return json;
}

}  // namespace

// For example, "upload:slow:500:2" gives the upload step a delay of 500 ms for two requests.
std::optional<FaultOption> parseFaultOption(std::string_view text, std::string& error) {
    const std::vector<std::string> fields = split(text, ':');
    if (fields.size() < 2 || fields.size() > 4) {
        error = "a fault is STEP:KIND[:VALUE[:TIMES]]";
        return std::nullopt;
    }
    const auto step = OrderModel::stepOf(fields[0]);
    if (!step) {
        error = "no step \"" + fields[0] + "\" (authorization, upload, callback, create, result)";
        return std::nullopt;
    }
    const auto kind = OrderModel::kindOf(fields[1]);
    if (!kind || *kind == FaultKind::none) {
        error = "no fault \"" + fields[1] + "\" (refuse, 500, drop, slow, throttle, silent)";
        return std::nullopt;
    }
    FaultOption option;
    option.step = *step;
    option.fault.kind = *kind;
    // A missing VALUE and an empty one look the same from here on: both skip the switch and keep
    // the default.
    const std::string value = fields.size() > 2 ? fields[2] : std::string();
    if (!value.empty()) {
        bool valid = true;
        switch (*kind) {
            case FaultKind::refuse:
                // Checked as a number but stored as text, so leading zeros survive.
                valid = number<long>(value).has_value();  // the services' codes are digits
                option.fault.code = value;
                break;
            case FaultKind::slow:
                if (const auto ms = number<int>(value))
                    option.fault.delayMs = *ms;
                else
                    valid = false;
                break;
            case FaultKind::throttle:
                if (const auto rate = number<std::size_t>(value); rate && *rate > 0)
                    option.fault.bytesPerSecond = *rate;
                else
                    valid = false;
                break;
            default:
                error = "the fault \"" + fields[1] + "\" takes no value";
                return std::nullopt;
        }
        if (!valid) {
            error = "\"" + value + "\" is not a valid value for \"" + fields[1] + "\"";
            return std::nullopt;
        }
    }
    if (fields.size() > 3) {
        const auto times = number<int>(fields[3]);
        // number() refuses negatives, so the -1 that stands for every request comes from leaving
        // TIMES out, not from typing it.
        if (!times || *times == 0) {
            error = "TIMES must be a whole number above 0, not \"" + fields[3] + "\"";
            return std::nullopt;
        }
        option.times = *times;
    }
    return option;
}

// A repeated key overwrites the earlier one. The text is cut at commas first, so a FILE path
// cannot hold one, and an empty script is one empty item that ends in the error below.
std::optional<OrderScript> parseOrderScript(std::string_view text, std::string& error) {
    OrderScript script;
    for (const std::string& item : split(text, ',')) {
        const std::size_t equals = item.find('=');
        // Without "=", equals is npos and substr takes the whole item as the key; hasValue then
        // tells "never" from "never=".
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        const bool hasValue = equals != std::string::npos;
        if (key == "never" && !hasValue) {
            script.neverReady = true;
        } else if ((key == "ready-after" || key == "translation-after") && hasValue) {
            const auto polls = number<int>(value);
            if (!polls) {
                error = "\"" + value + "\" is not a number of polls";
                return std::nullopt;
            }
            (key == "ready-after" ? script.readyAfterPolls : script.translationAfterPolls) = *polls;
        } else if (key == "fail" && hasValue && number<long>(value)) {
            script.failCode = value;
        } else if ((key == "transcript" || key == "translation") && hasValue && !value.empty()) {
            auto json = jsonFile(value, error);
            // jsonFile has already filled error with the reason.
            if (!json) return std::nullopt;
            if (key == "transcript")
                script.transcript = std::move(*json);
            else
                script.translation = std::move(*json);
        } else {
            error = "\"" + item +
                    "\" is not one of ready-after=N, never, fail=CODE, transcript=FILE, translation=FILE, "
                    "translation-after=N";
            return std::nullopt;
        }
    }
    return script;
}

}  // namespace cloudsim
