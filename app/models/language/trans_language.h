#pragma once
// The speech languages: the transcription and translation lists that the
// application carries as two JSON assets (compiled into the component),
// loaded once at start-up by TransLanguageUtil::initialize, and their
// display labels. Labels are resolved while the lists load, so every
// language handed out already carries its display label (a key the label
// table lacks stays as it is). UI thread only; loading reads two small
// resources synchronously and never blocks on anything else.

#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "engine/result.h"

struct TransLanguage {
    QString code;
    QString label;  // the display label (the asset's label key until resolved)
    QString group;  // "chinese…", "foreign…", "ethnic…"; "src" in the translation list
    std::optional<int> languageType;

    bool operator==(const TransLanguage&) const = default;
    // {"code", "label", "group", "languageType"}, the last only when set.
    nlohmann::ordered_json toJson() const;
};

class TransLanguageUtil {
public:
    static constexpr const char* kTranscribeAsset = "assets/jsons/transcribe_language.json";
    static constexpr const char* kTranslationAsset = "assets/jsons/translation_language.json";

    static TransLanguageUtil& instance();

    // Where the two lists are read from: the compiled-in assets unless a
    // test points elsewhere.
    QString transcribeAssetPath = QStringLiteral(":/") + kTranscribeAsset;
    QString translationAssetPath = QStringLiteral(":/") + kTranslationAsset;

    std::vector<TransLanguage> transcribeLanguages;
    std::vector<TransLanguage> translationLanguages;
    bool initialized = false;

    // Loads both lists once; later calls answer at once. A failure names
    // the asset and what is wrong with it, leaves `initialized` false (a
    // later call loads both again) and keeps a transcription list that had
    // already loaded. Besides the form of every entry, the lists must hold
    // what the pickers start from: a transcription entry whose group begins
    // with "chinese", and a translation entry of the group "src" and one
    // outside it.
    QCoro::Task<engine::Result<bool>> initialize();
    // The same work, synchronous (initialize awaits nothing else).
    engine::Result<bool> load();

    static std::vector<TransLanguage> filterLanguages(const std::vector<TransLanguage>& languages,
                                                      const QString& prefix);
    std::vector<TransLanguage> getChineseTransLanguages() const;
    std::vector<TransLanguage> getForeignTransLanguages() const;
    std::vector<TransLanguage> getEthnicTransLanguages() const;
    // The translation languages a picker offers: all but the group "src" itself.
    std::vector<TransLanguage> getTargetTransLanguages() const;
    // The first translation language of the group "src", if any.
    std::optional<TransLanguage> getSrcTransLanguage() const;

    // The display label of a label key; the key itself when the table lacks it.
    static QString getLocalizedLabel(const QString& key);

    // Forgets the lists and the asset paths (tests).
    void resetForTesting();

    // One list's entries from its JSON text; fails naming `asset` and the
    // first fault (not an array, an entry of the wrong form).
    static engine::Result<std::vector<TransLanguage>> parseList(const QByteArray& text, const QString& asset);

private:
    TransLanguageUtil() = default;
};
