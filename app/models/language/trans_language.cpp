/*
 * Loads the transcription and translation language lists from their JSON assets and answers the
 * pickers' questions about them. load reads each file through readList and parseList, checks that
 * the groups the pickers depend on are there, and only then stores the list. The getters filter
 * the stored lists by group and return copies, so they give nothing until a load has succeeded for
 * their list. All callers share the one instance, whose state has no lock and relies on the UI
 * thread.
 */
#include "app/models/language/trans_language.h"

#include <QFile>

#include <functional>
#include <map>

#include "app/framework/checks.h"

namespace {

using Json = nlohmann::ordered_json;

// Built on the first call and shared afterwards. An asset key without an entry here is shown to
// the user as the raw key.
const std::map<QString, QString>& labelTable() {
    static const std::map<QString, QString> table{
        {"trans_language_cn", "普通话"},        {"trans_language_cn_or_en", "中英混说"},
        {"trans_language_cantonese", "粤语"},   {"trans_language_sichuan", "四川话"},
        {"trans_language_chongqing", "重庆话"}, {"trans_language_henan", "河南话"},
        {"trans_language_tianjin", "天津话"},   {"trans_language_hebei", "河北话"},
        {"trans_language_dong_bei", "东北话"},  {"trans_language_shandong", "山东话"},
        {"trans_language_taiyuan", "太原话"},   {"trans_language_yunnan", "云南话"},
        {"trans_language_guizhou", "贵州话"},   {"trans_language_gansu", "甘肃话"},
        {"trans_language_en", "英语"},          {"trans_language_ja", "日语"},
        {"trans_language_ko", "韩语"},          {"trans_language_ru", "俄语"},
        {"trans_language_fr", "法语"},          {"trans_language_es", "西班牙语"},
        {"trans_language_de", "德语"},          {"trans_language_it", "意大利语"},
        {"trans_language_ar", "阿拉伯语"},      {"trans_language_vi", "越南语"},
        {"trans_language_xizang", "藏语"},      {"trans_language_wei_wu_er", "维吾尔语"},
    };
    return table;
}

// Reads from `path` but names `asset` in errors, so a message stays the same when a test points
// the path elsewhere.
engine::Result<std::vector<TransLanguage>> readList(const QString& path, const QString& asset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return engine::Result<std::vector<TransLanguage>>::fail(
            (asset + ": cannot be read: " + file.errorString()).toStdString());
    return TransLanguageUtil::parseList(file.readAll(), asset);
}

template <typename T>
engine::Result<T> fault(const QString& asset, const QString& what) {
    return engine::Result<T>::fail((asset + ": " + what).toStdString());
}

// False for an empty list, which is how load turns down an asset that is a valid but empty array.
bool anyGroup(const std::vector<TransLanguage>& list, const std::function<bool(const QString&)>& test) {
    for (const auto& language : list)
        if (test(language.group)) return true;
    return false;
}

}  // namespace

// Writes the resolved label, not the asset's key, so this output is not in the form parseList
// reads.
Json TransLanguage::toJson() const {
    Json json{{"code", code.toStdString()}, {"label", label.toStdString()}, {"group", group.toStdString()}};
    if (languageType) json["languageType"] = *languageType;
    return json;
}

TransLanguageUtil& TransLanguageUtil::instance() {
    fw::assertUiThread("TransLanguageUtil::instance");
    static TransLanguageUtil util;
    return util;
}

// All or nothing: the first bad entry fails the whole list, and no entries before it are returned.
engine::Result<std::vector<TransLanguage>> TransLanguageUtil::parseList(const QByteArray& text, const QString& asset) {
    using R = std::vector<TransLanguage>;
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // line tests.
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded()) return fault<R>(asset, "is not JSON");
    if (!json.is_array()) return fault<R>(asset, "is not a JSON array");
    R out;
    for (size_t i = 0; i < json.size(); ++i) {
        const Json& entry = json[i];
        // Counts from zero, so the first entry is reported as "entry 0".
        const QString at = QStringLiteral("entry %1").arg(i);
        if (!entry.is_object()) return fault<R>(asset, at + " is not an object");
        TransLanguage language;
        // Pairs each required key with the field it fills. `label` holds the i18n key for now and
        // is resolved further down.
        for (const auto& [key, field] : {std::pair{"code", &language.code}, std::pair{"i18n_key", &language.label},
                                         std::pair{"group", &language.group}}) {
            const auto it = entry.find(key);
            if (it == entry.end() || !it->is_string())
                return fault<R>(asset, at + QStringLiteral(": \"%1\" is not a string").arg(key));
            *field = QString::fromStdString(it->get<std::string>());
        }
        // A missing key and an explicit null both leave the type unset. A number written as 2.0 is
        // refused, since the parser stores it as a float.
        if (const auto it = entry.find("language_type"); it != entry.end() && !it->is_null()) {
            if (!it->is_number_integer()) return fault<R>(asset, at + ": \"language_type\" is not an integer");
            language.languageType = it->get<int>();
        }
        // Has to follow the loop that filled `label`. For example, "trans_language_en" becomes
        // "英语".
        language.label = getLocalizedLabel(language.label);
        out.push_back(std::move(language));
    }
    return engine::Result<R>::ok(std::move(out));
}

engine::Result<bool> TransLanguageUtil::load() {
    // Once loaded, changed asset paths have no effect until resetForTesting.
    if (initialized) return engine::Result<bool>::ok(true);
    // A retry starts from empty lists, so entries from an earlier failed attempt cannot survive
    // beside a new error.
    transcribeLanguages.clear();
    translationLanguages.clear();
    auto transcribe = readList(transcribeAssetPath, kTranscribeAsset);
    if (!transcribe) return engine::Result<bool>::fail(transcribe.error());
    // The pickers start from the first Chinese language, the fixed source
    // and the first target: a list without them leaves nothing to show.
    if (!anyGroup(transcribe.value(), [](const QString& g) { return g.startsWith("chinese"); }))
        return fault<bool>(kTranscribeAsset, "has no entry whose group begins with \"chinese\"");
    // Stored before the translation asset is read, so a fault there still leaves the transcription
    // getters working.
    transcribeLanguages = std::move(transcribe).value();

    auto translation = readList(translationAssetPath, kTranslationAsset);
    if (!translation) return engine::Result<bool>::fail(translation.error());
    // Two separate checks, because a list holding only "src" would offer no target and one without
    // it no source.
    if (!anyGroup(translation.value(), [](const QString& g) { return g == "src"; }))
        return fault<bool>(kTranslationAsset, "has no entry of the group \"src\"");
    if (!anyGroup(translation.value(), [](const QString& g) { return g != "src"; }))
        return fault<bool>(kTranslationAsset, "has no entry outside the group \"src\"");
    translationLanguages = std::move(translation).value();
    // Set last, after both lists are in place, so any earlier return lets the next call try again.
    initialized = true;
    return engine::Result<bool>::ok(true);
}

QCoro::Task<engine::Result<bool>> TransLanguageUtil::initialize() { co_return load(); }

// Case-sensitive, and keeps the asset's order. An empty prefix matches every language.
std::vector<TransLanguage> TransLanguageUtil::filterLanguages(const std::vector<TransLanguage>& languages,
                                                              const QString& prefix) {
    std::vector<TransLanguage> out;
    for (const auto& language : languages)
        if (language.group.startsWith(prefix)) out.push_back(language);
    return out;
}

std::vector<TransLanguage> TransLanguageUtil::getChineseTransLanguages() const {
    return filterLanguages(transcribeLanguages, "chinese");
}
std::vector<TransLanguage> TransLanguageUtil::getForeignTransLanguages() const {
    return filterLanguages(transcribeLanguages, "foreign");
}
std::vector<TransLanguage> TransLanguageUtil::getEthnicTransLanguages() const {
    return filterLanguages(transcribeLanguages, "ethnic");
}

// Compares the whole name rather than a prefix: a group such as "src2" would count as a target.
std::vector<TransLanguage> TransLanguageUtil::getTargetTransLanguages() const {
    std::vector<TransLanguage> out;
    for (const auto& language : translationLanguages)
        if (language.group != "src") out.push_back(language);
    return out;
}

// Empty only before a successful load, since load insists on a "src" entry.
std::optional<TransLanguage> TransLanguageUtil::getSrcTransLanguage() const {
    for (const auto& language : translationLanguages)
        if (language.group == "src") return language;
    return std::nullopt;
}

QString TransLanguageUtil::getLocalizedLabel(const QString& key) {
    const auto& table = labelTable();
    const auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

// Assigns over the existing object, so references from instance() stay valid and see the default
// paths and `initialized` false.
void TransLanguageUtil::resetForTesting() { *this = TransLanguageUtil(); }
