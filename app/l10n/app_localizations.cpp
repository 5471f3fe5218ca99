/*
 * Owns the two localisation objects and the pointer to the one in use, and turns locale codes and
 * the stored preference into a language. For an unsupported language load answers nullptr, while
 * resolveLanguage falls back to English.
 */
#include "app/l10n/app_localizations.h"

namespace {

const AppLocalizationsZh kZh;
const AppLocalizationsEn kEn;
const AppLocalizations* g_current = &kZh;

}  // namespace

const AppLocalizations& AppLocalizations::current() { return *g_current; }

// Only the address is kept, so `l` must outlive its use; the objects load returns last as long as
// the process.
void AppLocalizations::setCurrent(const AppLocalizations& l) { g_current = &l; }

QString AppLocalizationsDelegate::languageOf(const QString& localeCode) {
    // Cuts at the first underscore, then at the first hyphen: "en-GB" becomes "en".
    QString language = localeCode.section('_', 0, 0).section('-', 0, 0).toLower();
    static const std::pair<const char*, const char*> deprecated[] = {
        {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"},
    };
    for (const auto& [old, now] : deprecated) {
        if (language == old) return QString::fromLatin1(now);
    }
    return language;
}

const AppLocalizations* AppLocalizationsDelegate::load(const QString& localeCode) {
    const QString language = languageOf(localeCode);
    if (language == "zh") return &kZh;
    if (language == "en") return &kEn;
    return nullptr;
}

Language resolveLanguage(const QString& preferenceCode, const QString& systemLocaleName) {
    const Language chosen = languageFromCode(preferenceCode).value_or(Language::system);
    if (chosen != Language::system) return chosen;
    const QString systemLanguage =
        systemLocaleName.contains('_') ? systemLocaleName.section('_', 0, 0) : systemLocaleName;
    const auto found = languageFromCode(systemLanguage);
    // A locale part that itself reads as Language::system settles nothing, so it ends in English
    // too.
    if (found && *found != Language::system) return *found;
    return Language::english;
}
