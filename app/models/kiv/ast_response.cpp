/*
 * Decodes the messages of a speech session into value records and writes them back as JSON.
 * Decoding runs from the outside in: the message reads its result, the result its word positions,
 * and each position its candidates. The helpers at the top decide whether an absent key is an
 * error or an empty optional. Faults are thrown as JsonRead::Error and nothing here catches them,
 * so a bad candidate deep inside discards the whole message.
 */
#include "app/models/kiv/ast_response.h"

using Json = JsonRead::Json;
using JsonRead::Error;

namespace {

// Returns a reference into `object`, which must outlive it.
const Json& required(const Json& object, const char* key) {
    const Json* value = JsonRead::find(object, key);
    if (!value) throw Error(std::string("missing \"") + key + "\"");
    return *value;
}

double requiredNumber(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_number()) throw Error(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

qint64 requiredIntegerPart(const Json& object, const char* key) {
    return JsonRead::integerPartOf(required(object, key), key);
}

// Looks for the key first, so that an absent flag stays distinct from one sent as false.
std::optional<bool> optionalBoolean(const Json& object, const char* key) {
    if (!JsonRead::find(object, key)) return std::nullopt;
    return JsonRead::boolean(object, key);
}

template <typename T>
std::vector<T> requiredList(const Json& object, const char* key) {
    // Called only for its exception when the key is missing; the result is not used.
    required(object, key);
    return JsonRead::list<T>(object, key);
}

template <typename T>
std::optional<std::vector<T>> optionalList(const Json& object, const char* key) {
    // Keeps an absent list apart from an empty one: without "ws" the field is unset, while "ws":
    // [] gives an empty vector that toJson writes out again.
    if (!JsonRead::find(object, key)) return std::nullopt;
    return JsonRead::list<T>(object, key);
}

template <typename T>
Json listJson(const std::vector<T>& items) {
    Json list = Json::array();
    for (const T& item : items) list.push_back(item.toJson());
    return list;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

AstStructCwResponse AstStructCwResponse::fromJson(const Json& json) {
    const Json& o = JsonRead::requireObject(json, "a word candidate");
    // The values fill the fields by position, so this order must match the struct's declaration.
    // Swapping two neighbours of the same type, such as "w" and "wp", would still compile.
    return {requiredNumber(o, "sc"),         JsonRead::requiredText(o, "w"), JsonRead::requiredText(o, "wp"),
            JsonRead::requiredText(o, "rl"), requiredIntegerPart(o, "wb"),   requiredNumber(o, "wc"),
            requiredIntegerPart(o, "we")};
}

Json AstStructCwResponse::toJson() const {
    return Json{{"sc", sc}, {"w", utf8(w)}, {"wp", utf8(wp)}, {"rl", utf8(rl)}, {"wb", wb}, {"wc", wc}, {"we", we}};
}

AstStructWsResponse AstStructWsResponse::fromJson(const Json& json) {
    const Json& o = JsonRead::requireObject(json, "a word position");
    // Positional as well: candidates, then begin, then end.
    return {requiredList<AstStructCwResponse>(o, "cw"), requiredIntegerPart(o, "wb"), requiredIntegerPart(o, "we")};
}

Json AstStructWsResponse::toJson() const { return Json{{"cw", listJson(cw)}, {"wb", wb}, {"we", we}}; }

AstResultResponse AstResultResponse::fromJson(const Json& json) {
    const Json& o = JsonRead::requireObject(json, "\"result\"");
    AstResultResponse r;
    r.bg = JsonRead::optionalIntegerPart(o, "bg");
    r.ed = JsonRead::optionalIntegerPart(o, "ed");
    r.ls = optionalBoolean(o, "ls");
    r.sn = JsonRead::optionalIntegerPart(o, "sn");
    r.type = JsonRead::optionalIntegerPart(o, "type");
    r.ws = optionalList<AstStructWsResponse>(o, "ws");
    r.dst = JsonRead::optionalText(o, "dst");
    r.src = JsonRead::optionalText(o, "src");
    r.isParagraphEnd = JsonRead::optionalText(o, "is_paragraph_end");
    // The times become a piece's span on the recording: one that starts
    // before the recording or ends before it starts is no span at all.
    if ((r.bg && *r.bg < 0) || (r.ed && *r.ed < 0)) throw Error("a negative time");
    // Compared only when both times are present. Equal times pass: 1200 to 1200 is accepted, 1500
    // to 1200 is refused.
    if (r.bg && r.ed && *r.bg > *r.ed) throw Error("\"bg\" is after \"ed\"");
    return r;
}

// Works out both sums before storing either, so an overflow in `ed` cannot leave `bg` already
// moved. With bg 1000 and ed 2500, a shift of 60000 gives 61000 and 62500. An absent time stays
// absent, and a result with neither time returns true.
bool AstResultResponse::shiftBy(qint64 ms) {
    qint64 begin = 0, end = 0;
    if (bg && __builtin_add_overflow(*bg, ms, &begin)) return false;
    if (ed && __builtin_add_overflow(*ed, ms, &end)) return false;
    if (bg) bg = begin;
    if (ed) ed = end;
    return true;
}

// The keys follow the order of these statements, which differs from the field order: "ed" comes
// after "type".
Json AstResultResponse::toJson() const {
    Json o = Json::object();
    if (bg) o["bg"] = *bg;
    if (ls) o["ls"] = *ls;
    if (sn) o["sn"] = *sn;
    if (type) o["type"] = *type;
    if (ed) o["ed"] = *ed;
    if (ws) o["ws"] = listJson(*ws);
    if (dst) o["dst"] = utf8(*dst);
    if (src) o["src"] = utf8(*src);
    if (isParagraphEnd) o["is_paragraph_end"] = utf8(*isParagraphEnd);
    return o;
}

AstBaseResponse AstBaseResponse::fromJson(const Json& json) {
    const Json& o = JsonRead::requireObject(json, "the message");
    // Braced values are evaluated left to right, so with several faults the first in this order is
    // the one reported.
    return {JsonRead::requiredText(o, "action"), JsonRead::requiredText(o, "contextId"),
            AstResultResponse::fromJson(required(o, "result")), JsonRead::requiredText(o, "sessionId"),
            JsonRead::requiredText(o, "type")};
}

Json AstBaseResponse::toJson() const {
    return Json{{"action", utf8(action)},
                {"contextId", utf8(contextId)},
                {"result", result.toJson()},
                {"sessionId", utf8(sessionId)},
                {"type", utf8(type)}};
}
