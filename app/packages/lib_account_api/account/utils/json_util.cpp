#include "app/packages/lib_account_api/account/utils/json_util.h"

#include <nlohmann/json.hpp>

#include "app/packages/lib_account_api/account/utils/account_log.h"

QString JSONUtil::formatJson(const QString& json) {
    if (json.isEmpty()) return {};
    const auto parsed = nlohmann::ordered_json::parse(json.toStdString(), nullptr, false);
    if (parsed.is_discarded()) {
        // The parser's message quotes the input, so only the fact is traced.
        AccountLog::d("JSONUtil", "Error formatting JSON: not valid JSON");
        return {};
    }
    return QString::fromStdString(parsed.dump(1, '\t'));
}
