#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"

namespace {

struct LanguageCase {
    const char* preference;
    const char* systemLocale;
    Language expected;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.preference << " on " << c.systemLocale; }

class LanguageChoiceTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageChoiceTest, PreferenceThenSystemLocale) {
    EXPECT_EQ(resolveLanguage(GetParam().preference, GetParam().systemLocale), GetParam().expected)
        << GetParam().preference << " on " << GetParam().systemLocale;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageChoiceTest,
    ::testing::Values(LanguageCase{"en", "zh_CN", Language::english}, LanguageCase{"zh", "en_US", Language::chinese},
                      LanguageCase{"system", "zh_CN", Language::chinese},
                      LanguageCase{"system", "zh_TW", Language::chinese},
                      LanguageCase{"system", "en_US", Language::english},
                      LanguageCase{"system", "fr_FR", Language::english},
                      LanguageCase{"system", "zh", Language::chinese}, LanguageCase{"system", "C", Language::english},
                      LanguageCase{"system", "", Language::english}, LanguageCase{"de", "zh_CN", Language::chinese},
                      LanguageCase{"de", "de_DE", Language::english}, LanguageCase{"", "zh_HK", Language::chinese},
                      LanguageCase{"system", "system_X", Language::english}));

struct DelegateCase {
    const char* locale;
    bool supported;
    bool chinese;
};

void PrintTo(const DelegateCase& c, std::ostream* os) { *os << c.locale; }

class LocalizationDelegateTest : public ::testing::TestWithParam<DelegateCase> {};

TEST_P(LocalizationDelegateTest, SupportsByLanguageCode) {
    const auto* l = AppLocalizationsDelegate::load(GetParam().locale);
    EXPECT_EQ(AppLocalizationsDelegate::isSupported(GetParam().locale), GetParam().supported);
    ASSERT_EQ(l != nullptr, GetParam().supported);
    if (l) {
        EXPECT_EQ(l->isChinese(), GetParam().chinese);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocalizationDelegateTest,
                         ::testing::Values(DelegateCase{"zh_TW", true, true}, DelegateCase{"en_GB", true, false},
                                           DelegateCase{"en-US", true, false}, DelegateCase{"zh", true, true},
                                           DelegateCase{"fr_FR", false, false}, DelegateCase{"iw", false, false},
                                           DelegateCase{"", false, false}));

TEST(LocalizationTest, CurrentPicksTheTextOfItsLanguage) {
    AppLocalizations::setCurrent(*AppLocalizationsDelegate::load("en"));
    EXPECT_EQ(AppLocalizations::pick("打开", "open"), "open");
    EXPECT_EQ(AppLocalizations::current().appName(), "smart recorder");
    AppLocalizations::setCurrent(*AppLocalizationsDelegate::load("zh"));
    EXPECT_EQ(AppLocalizations::pick("打开", "open"), "打开");
    EXPECT_EQ(AppLocalizations::current().appName(), "Corvane录音笔");
    EXPECT_EQ(AppLocalizationsDelegate::languageOf("iw_IL"), "he");
}

}  // namespace
