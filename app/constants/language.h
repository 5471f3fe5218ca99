/*
 * Maps each UI language to its code and back, the way back being a search through languageCode, so
 * the two directions cannot disagree.
 */
#pragma once
// The UI language setting; the preference "language" holds its code.
// Pure; any thread.

#include <QString>

#include <array>
#include <optional>

enum class Language { system, chinese, english };

// A language left out of this list is never found by languageFromCode.
inline constexpr std::array<Language, 3> kLanguages = {Language::system, Language::chinese, Language::english};

inline QString languageCode(Language language) {
    switch (language) {
        case Language::chinese:
            return QStringLiteral("zh");
        case Language::english:
            return QStringLiteral("en");
        case Language::system:
            break;
    }
    return QStringLiteral("system");
}

inline std::optional<Language> languageFromCode(const QString& code) {
    for (Language language : kLanguages) {
        // The match is exact: "zh" gives chinese, while "ZH" gives nullopt.
        if (languageCode(language) == code) return language;
    }
    return std::nullopt;
}
