#pragma once
// The component's localisation: Chinese or English. Screens pick a text with
// AppLocalizations::pick(zh, en) (or ask isChinese()). The delegate loads the
// one for a language code; start-up resolves the setting with
// resolveLanguage. UI thread for current()/setCurrent(); the rest is pure.

#include <QString>

#include "app/constants/language.h"

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    virtual QString localeName() const = 0;
    virtual bool isChinese() const = 0;
    // The application's title and name.
    QString appName() const {
        return pickFor(*this, QStringLiteral("Corvane录音笔"), QStringLiteral("smart recorder"));
    }

    // The localisation in use; Chinese until start-up chooses.
    static const AppLocalizations& current();
    static void setCurrent(const AppLocalizations& localizations);
    // The Chinese text under the Chinese localisation, else the English one.
    static QString pick(const QString& zh, const QString& en) { return pickFor(current(), zh, en); }
    static QString pickFor(const AppLocalizations& l, const QString& zh, const QString& en) {
        return l.isChinese() ? zh : en;
    }
};

class AppLocalizationsZh : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    bool isChinese() const override { return true; }
};

class AppLocalizationsEn : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    bool isChinese() const override { return false; }
};

class AppLocalizationsDelegate {
public:
    // A language code ("zh_TW", "en-GB" or "zh"); deprecated codes count as
    // their current ones.
    static bool isSupported(const QString& localeCode);
    // The localisation of a supported code; nullptr for any other.
    static const AppLocalizations* load(const QString& localeCode);
    // "zh_TW" -> "zh"; "iw" -> "he" and the other deprecated codes.
    static QString languageOf(const QString& localeCode);
};

// The UI language: the preference code ("system", "zh", "en"; anything else
// counts as "system"), and for "system" the OS locale name ("zh_CN"):
// Chinese for a Chinese locale, English for every other.
Language resolveLanguage(const QString& preferenceCode, const QString& systemLocaleName);
