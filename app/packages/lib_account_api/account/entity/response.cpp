/*
 * Turns an encrypted reply body into a Response in three steps: decrypt, parse, pick out the
 * members. A failure in the first two gives none.
 */
#include "app/packages/lib_account_api/account/entity/response.h"

#include <nlohmann/json.hpp>

#include "app/packages/lib_account_api/account/utils/aes_util.h"

std::optional<Response> Response::read(const QByteArray& body, const QString& secret) {
    using Json = nlohmann::ordered_json;
    const auto plain = AesUtil::decrypt(body, secret, secret);
    if (!plain) return std::nullopt;
    // With exceptions turned off, bad JSON becomes a discarded value, which is no object and so
    // ends in none below.
    const Json parsed = Json::parse(plain.value().constData(), plain.value().constData() + plain.value().size(),
                                    nullptr, false);
    const auto code = parsed.is_object() ? parsed.find("code") : parsed.end();
    if (!parsed.is_object() || code == parsed.end() || !code->is_string()) return std::nullopt;
    Response response;
    response.code = QString::fromStdString(code->get<std::string>());
    const auto desc = parsed.find("desc");
    if (desc != parsed.end() && desc->is_string()) response.desc = QString::fromStdString(desc->get<std::string>());
    const auto data = parsed.find("data");
    // dump() keeps the JSON quoting: a text member abc arrives as "abc" with its quotes.
    if (data != parsed.end() && !data->is_null()) response.data = QString::fromStdString(data->dump());
    return response;
}
