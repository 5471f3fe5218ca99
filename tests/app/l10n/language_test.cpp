/*
 * Checks how the app chooses its language and what its texts say in Chinese and English. Two
 * tables cover the choice from preference and system locale and the delegate's lookup by locale;
 * the remaining tests read texts from the loaded localizations. The current localization and Qt's
 * message handler are process-wide: the first is left on Chinese, the second is put back.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"

namespace {

struct LanguageCase {
    const char* preference;
    const char* systemLocale;
    Language expected;
};

// GoogleTest finds this by argument type and prints the case in these words instead of as raw
// bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.preference << " on " << c.systemLocale; }

class LanguageChoiceTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageChoiceTest, PreferenceThenSystemLocale) {
    EXPECT_EQ(resolveLanguage(GetParam().preference, GetParam().systemLocale), GetParam().expected)
        << GetParam().preference << " on " << GetParam().systemLocale;
}

// Only "en" and "zh" decide by themselves; any other preference, even an unknown "de" or an empty
// one, defers to the system locale. There the language code zh gives Chinese whatever the region,
// and everything else, "C" and an empty locale included, gives English.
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
    // Read only when the locale is supported, so its value in the unsupported rows has no effect.
    bool chinese;
};

void PrintTo(const DelegateCase& c, std::ostream* os) { *os << c.locale; }

class LocalizationDelegateTest : public ::testing::TestWithParam<DelegateCase> {};

TEST_P(LocalizationDelegateTest, SupportsByLanguageCode) {
    const auto* l = AppLocalizationsDelegate::load(GetParam().locale);
    ASSERT_EQ(l != nullptr, GetParam().supported);
    if (l) {
        EXPECT_EQ(l->isChinese(), GetParam().chinese);
    }
}

// Region and separator do not matter: "en_GB" and "en-US" both load English. An unsupported locale
// yields null here, whereas resolveLanguage turns the same "fr_FR" into English.
INSTANTIATE_TEST_SUITE_P(Locales, LocalizationDelegateTest,
                         ::testing::Values(DelegateCase{"zh_TW", true, true}, DelegateCase{"en_GB", true, false},
                                           DelegateCase{"en-US", true, false}, DelegateCase{"zh", true, true},
                                           DelegateCase{"fr_FR", false, false}, DelegateCase{"iw", false, false},
                                           DelegateCase{"", false, false}));

TEST(LocalizationTest, CurrentPicksTheTextOfItsLanguage) {
    AppLocalizations::setCurrent(*AppLocalizationsDelegate::load("en"));
    // The arguments are the Chinese text, then the English one; the current localization selects
    // between them.
    EXPECT_EQ(AppLocalizations::pick("打开", "open"), "open");
    EXPECT_EQ(AppLocalizations::current().appName(), "smart recorder");
    AppLocalizations::setCurrent(*AppLocalizationsDelegate::load("zh"));
    EXPECT_EQ(AppLocalizations::pick("打开", "open"), "打开");
    EXPECT_EQ(AppLocalizations::current().appName(), "Corvane录音笔");
    // The old code iw for Hebrew is mapped to he, which still leaves it unsupported in the table
    // above.
    EXPECT_EQ(AppLocalizationsDelegate::languageOf("iw_IL"), "he");
}

// The texts with a count or a reason in them, in both languages: each one
// filled in, none with a placeholder left or an argument Qt complains of.
TEST(LocalizationTest, TextsWithACountAreFilledInWithoutAComplaint) {
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture a local. It keeps its content if the test is repeated, hence the clear.
    static QStringList complaints;
    complaints.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { complaints << m; });
    for (const char* code : {"zh", "en"}) {
        const AppLocalizations& l = *AppLocalizationsDelegate::load(code);
        // One and more than one, so that singular and plural wordings are both filled in.
        for (int count : {1, 3}) {
            for (const QString& text :
                 {l.recordingsRecovered(count), l.recordingsNotRecovered(count, l.recoveryFailureReason(true)),
                  l.recordingsNotRecovered(count, l.recoveryFailureReason(false))}) {
                SCOPED_TRACE(text.toStdString());
                // An unfilled placeholder such as %1 would leave its percent sign in the text.
                EXPECT_FALSE(text.contains('%'));
                EXPECT_TRUE(text.contains(QString::number(count)));
            }
        }
        EXPECT_TRUE(l.recordingsNotRecovered(2, l.recoveryFailureReason(true)).contains(l.recoveryFailureReason(true)));
        // A save that failed after the disk filled says both.
        const QString both = l.recordingSaveFailedAfter("disk_full");
        EXPECT_TRUE(both.startsWith(l.recordingStopReason("disk_full"))) << both.toStdString();
        EXPECT_TRUE(both.endsWith(l.recordingSaveFailed())) << both.toStdString();
        // Without a stop reason only the plain failure text remains, with no separator in front.
        EXPECT_EQ(l.recordingSaveFailedAfter(""), l.recordingSaveFailed());
    }
    // Restored before the collected messages are judged. The checks since the install are all
    // EXPECT, which do not return early, so a failed one cannot leave the handler in place.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join("; ").toStdString();
    const AppLocalizations& zh = *AppLocalizationsDelegate::load("zh");
    EXPECT_EQ(zh.recordingWriteStopped("disk_full"), "磁盘空间已满，录音已停止，已保存到此刻为止的录音");
    EXPECT_EQ(zh.recordingSaveFailedAfter("disk_full"),
              "磁盘空间已满，录音已停止。保存失败：录音已保留，下次启动时将自动恢复");
}

}  // namespace
