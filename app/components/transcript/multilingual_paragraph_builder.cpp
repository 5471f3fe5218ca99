/*
 * Splits a run of transcript pieces into paragraphs in one forward pass, adding each piece to an
 * open paragraph and closing it by rules on its size, its ending and the piece that follows. A
 * language code maps to a group, and the group picks the sentence-end marks and the opener words
 * those rules use. A piece with line feeds takes its own path, which closes at each line feed and
 * skips the sentence rules. The tables are constant and the running state is local to a build, so
 * the result depends only on the pieces and the starting index.
 */
#include "app/components/transcript/multilingual_paragraph_builder.h"

#include <algorithm>
#include <array>
#include <span>

namespace transcript {

namespace {

constexpr int kMinPieces = 2;
constexpr int kMinLength = 30;
constexpr int kLongLength = 200;

// The language groups of the two tables; codes are compared exactly.
enum class Group {
    chinese,
    japanese,
    korean,
    arabic,
    uyghur,
    tibetan,
    vietnamese,
    russian,
    french,
    german,
    spanish,
    italian,
    other
};

// Codes match by exact spelling and case, so "zh_cn" is Chinese while "zh-CN" falls to `other`, as
// does "en", which has no entry.
Group groupOf(const std::optional<QString>& code) {
    if (!code) return Group::other;
    static const std::pair<const char16_t*, Group> kCodes[] = {
        {u"zh", Group::chinese},
        {u"zh_cn", Group::chinese},
        {u"zh_tw", Group::chinese},
        {u"cn_simplified", Group::chinese},
        {u"cn_traditional", Group::chinese},
        {u"ja", Group::japanese},
        {u"jp", Group::japanese},
        {u"ko", Group::korean},
        {u"kr", Group::korean},
        {u"ar", Group::arabic},
        {u"arabic", Group::arabic},
        {u"cn_uyghur", Group::uyghur},
        {u"ug", Group::uyghur},
        {u"bo", Group::tibetan},
        {u"tibetan", Group::tibetan},
        {u"vi", Group::vietnamese},
        {u"vietnamese", Group::vietnamese},
        {u"ru", Group::russian},
        {u"russian", Group::russian},
        {u"fr", Group::french},
        {u"french", Group::french},
        {u"de", Group::german},
        {u"german", Group::german},
        {u"es", Group::spanish},
        {u"spanish", Group::spanish},
        {u"it", Group::italian},
        {u"italian", Group::italian},
    };
    for (const auto& [c, group] : kCodes) {
        if (*code == QStringView(c)) return group;
    }
    return Group::other;
}

// Sentence-end marks per group (French, German, Spanish and Italian have
// no row of their own).
QStringView endMarks(Group group) {
    switch (group) {
        case Group::chinese:
            // This row has no ASCII marks, so a Chinese text ending in "OK." does not count as
            // ended.
            return u"\u3002\uFF01\uFF1F\uFF1B\u2026\u22EF";
        case Group::japanese:
            return u"\u3002\uFF01\uFF1F\uFF1B\u2026\u22EF\uFF61!?";
        case Group::korean:
            return u"\u3002.!?\uFF01\uFF1F\u2026\u22EF";
        case Group::arabic:
            return u"\u061F\u061B\u06D4\u066A!?.\u2026\u22EF";
        case Group::uyghur:
            return u"\u061F\u061B\u06D4.!?\u2026\u22EF";
        case Group::tibetan:
            return u"\u0F0D\u0F0E\u0F0F\u0F10\u0F11\u0F14.!?\u2026\u22EF";
        case Group::vietnamese:
            return u".!?\u2026\u22EF\u3002\uFF01\uFF1F";
        case Group::russian:
            return u".!?\u2026\u22EF;";
        default:
            return u".!?;\u2026\u22EF";
    }
}

// The opener lists, stored precomposed.
const std::array<QStringView, 18> kEnglishOpeners = {
    u"First",        u"Second",       u"Third",     u"Finally",           u"Moreover",    u"Also",
    u"Furthermore",  u"However",      u"But",       u"Therefore",         u"Thus",        u"Consequently",
    u"Nevertheless", u"Additionally", u"Meanwhile", u"On the other hand", u"In contrast", u"Similarly"};
// Keep each array's size equal to its number of entries: spare slots would be empty views, and
// every text starts with an empty view.
const std::array<QStringView, 12> kVietnameseOpeners = {u"Thứ nhất", u"Thứ hai", u"Thứ ba",    u"Cuối cùng",
                                                        u"Ngoài ra", u"Cũng",    u"Tuy nhiên", u"Nhưng",
                                                        u"Do đó",    u"Vì vậy",  u"Như vậy",   u"Tuy vậy"};
const std::array<QStringView, 12> kItalianOpeners = {u"Primo",   u"Secondo", u"Terzo",    u"Infine",
                                                     u"Inoltre", u"Anche",   u"Tuttavia", u"Ma",
                                                     u"Quindi",  u"Così",    u"Perciò",   u"Nondimeno"};
const std::array<QStringView, 12> kSpanishOpeners = {u"Primero",      u"Segundo", u"Tercero",          u"Finalmente",
                                                     u"Además",       u"También", u"Sin embargo",      u"Pero",
                                                     u"Por lo tanto", u"Así",     u"Por consiguiente", u"No obstante"};
const std::array<QStringView, 12> kGermanOpeners = {u"Erstens",  u"Zweitens", u"Drittens", u"Schließlich",
                                                    u"Außerdem", u"Auch",     u"Jedoch",   u"Aber",
                                                    u"Deshalb",  u"Daher",    u"Folglich", u"Dennoch"};
const std::array<QStringView, 12> kFrenchOpeners = {u"Premièrement", u"Deuxièmement", u"Troisièmement",  u"Enfin",
                                                    u"De plus",      u"Aussi",        u"Cependant",      u"Mais",
                                                    u"Donc",         u"Ainsi",        u"Par conséquent", u"Néanmoins"};
const std::array<QStringView, 12> kRussianOpeners = {u"Во-первых",  u"Во-вторых",     u"В-третьих", u"Наконец",
                                                     u"Кроме того", u"Также",         u"Однако",    u"Но",
                                                     u"Поэтому",    u"Таким образом", u"Итак",      u"Тем не менее"};
const std::array<QStringView, 14> kArabicOpeners = {u"أولاً",     u"ثانياً", u"ثالثاً", u"أخيراً", u"وأيضاً",
                                                    u"كذلك",     u"لكن",   u"ولكن",  u"إذن",   u"لذلك",
                                                    u"وبالتالي", u"أيضاً",  u"إضافة", u"علاوة"};
const std::array<QStringView, 18> kKoreanOpeners = {
    u"먼저",   u"다음", u"그리고",     u"그러나", u"하지만", u"또한", u"또",      u"더욱이",  u"따라서",
    u"그래서", u"결국", u"마지막으로", u"첫째",   u"둘째",   u"셋째", u"첫 번째", u"두 번째", u"세 번째"};
const std::array<QStringView, 23> kJapaneseOpeners = {
    u"まず",       u"つぎに", u"それから", u"そして", u"しかし",   u"でも",   u"また",  u"さらに",
    u"したがって", u"ゆえに", u"よって",   u"つまり", u"すなわち", u"ただし", u"なお",  u"第一",
    u"第二",       u"第三",   u"第四",     u"第五",   u"一つ目",   u"二つ目", u"三つ目"};
const std::array<QStringView, 39> kChineseOpeners = {
    u"首先",   u"其次",   u"然后",   u"接着",   u"最后", u"另外", u"此外", u"同时", u"但是", u"然而",
    u"因此",   u"所以",   u"总之",   u"综上",   u"第一", u"第二", u"第三", u"第四", u"第五", u"一、",
    u"二、",   u"三、",   u"四、",   u"五、",   u"六、", u"七、", u"八、", u"九、", u"十、", u"（一）",
    u"（二）", u"（三）", u"（四）", u"（五）", u"1、",  u"2、",  u"3、",  u"4、",  u"5、"};

// The opener list of a group (Uyghur, Tibetan and every other code take
// the English one).
std::span<const QStringView> openers(Group group) {
    switch (group) {
        case Group::chinese:
            return kChineseOpeners;
        case Group::japanese:
            return kJapaneseOpeners;
        case Group::korean:
            return kKoreanOpeners;
        case Group::arabic:
            return kArabicOpeners;
        case Group::russian:
            return kRussianOpeners;
        case Group::french:
            return kFrenchOpeners;
        case Group::german:
            return kGermanOpeners;
        case Group::spanish:
            return kSpanishOpeners;
        case Group::italian:
            return kItalianOpeners;
        case Group::vietnamese:
            return kVietnameseOpeners;
        default:
            return kEnglishOpeners;
    }
}

// One or more characters that `accept` takes, then one of `closers`, at
// the start of the text.
template <typename Accept>
bool numberedItem(QStringView text, Accept accept, QStringView closers) {
    qsizetype i = 0;
    while (i < text.size() && accept(text[i])) ++i;
    // The run must be non-empty and followed by a closer: "12. Plan" stops at i = 2 on the full
    // stop and passes, while "12" alone reaches the end and fails.
    return i > 0 && i < text.size() && closers.contains(text[i]);
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
// Letters are tested one by one in either case; whether the run forms a valid numeral is not
// checked.
bool isRomanLetter(QChar c) { return QStringView(u"ivxlcdmIVXLCDM").contains(c); }

// The paragraph being filled, with its running totals. `length` feeds the sentence rules and
// `units` the hard cap; they differ once the last line of a multi-line piece opens the paragraph,
// since only `units` counts that line.
struct OpenParagraph {
    Paragraph paragraph;
    int length = 0;       // UTF-16 code units of the single-line pieces, untrimmed
    qsizetype units = 0;  // UTF-16 code units of every entry
    std::optional<QString> language;
};

// Called after the current piece has been appended, so `segments` is not empty and `open.length`
// already includes `current`. `next` is null for the last piece, which then can close here only
// through the long-length rule.
bool shouldBreakParagraph(const Pieces& pieces, const OpenParagraph& open, QStringView current, const QString* next) {
    if (!pieces.packed(size_t(open.paragraph.segments.back().index)).isFinal()) return false;
    // With pieces of 18 and 11 units the total of 29 keeps the paragraph open; 18 and 12 reach 30
    // and go on to the sentence test.
    if (int(open.paragraph.segments.size()) < kMinPieces || open.length < kMinLength) return false;
    if (!MultilingualParagraphBuilder::isEndOfSentence(current, open.language)) return false;
    // From 200 units on, a finished sentence is enough. From 30 to 199 the next piece must also
    // open a topic: at 35 units, "However, we" closes a paragraph in the default group and "It
    // was" does not.
    if (open.length >= kLongLength) return true;
    return next && MultilingualParagraphBuilder::isTopicStart(*next, open.language);
}

}  // namespace

bool MultilingualParagraphBuilder::isEndOfSentence(QStringView text, const std::optional<QString>& language) {
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    // Only the last UTF-16 unit is compared, so a quotation mark or bracket after the full stop
    // hides the sentence end.
    return endMarks(groupOf(language)).contains(trimmed.back());
}

bool MultilingualParagraphBuilder::isTopicStart(QStringView text, const std::optional<QString>& language) {
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    // What follows the closing mark is not looked at, so "3.Costs" passes like "3. Costs". The
    // numeral tests run for every language, before the group's openers.
    if (numberedItem(trimmed, isAsciiDigit, u".\u3001)]")) return true;
    if (numberedItem(trimmed, isRomanLetter, u".)]")) return true;
    const auto list = openers(groupOf(language));
    // A case-sensitive prefix test: "However, we" matches in the default group, "however" does
    // not.
    return std::any_of(list.begin(), list.end(), [&](QStringView o) { return trimmed.startsWith(o); });
}

// `from` must be a piece where no paragraph is open, or the first paragraph comes out differently
// from a full build. A negative `from` counts as 0, and one past the end gives an empty result.
// restartPoint relies on this loop closing only at line feeds or after a piece and reading no
// further than the next piece; a longer look-ahead would make incremental updates wrong.
ParagraphData MultilingualParagraphBuilder::buildParagraphData(const Pieces& pieces, int from) const {
    ParagraphData out;
    OpenParagraph open;
    const auto close = [&] {
        // Paragraphs without entries are dropped, because restartPoint and
        // findParagraphIndexForSegment call back() on every paragraph's segments.
        if (!open.paragraph.segments.empty()) out.push_back(std::move(open.paragraph));
        // Resets the totals and the language along with the moved-from paragraph, so nothing
        // carries over into the next one.
        open = {};
    };
    for (int i = std::max(from, 0); i < int(pieces.size()); ++i) {
        const QString& text = pieces.text(size_t(i));
        const auto& language = pieces.packed(size_t(i)).language();
        if (text.contains(u'\n')) {
            // Each line feed closes what came before it; the last line stays
            // open, and neither the lines' lengths nor the piece's language
            // count for the paragraph.
            const QStringList lines = text.split(u'\n');
            for (qsizetype l = 0; l < lines.size(); ++l) {
                // For "a\n\nb", "a" joins the open paragraph and closes it, the empty line adds
                // nothing, and "b" starts a paragraph that later pieces may join.
                if (!lines[l].isEmpty()) open.paragraph.segments.push_back({i, lines[l], language});
                open.units += lines[l].size();
                if (l + 1 < lines.size()) close();
            }
            open.length = 0;
            open.language.reset();
            // Only the cap is tested here, so a last line that ends a sentence still stays open
            // for the next piece.
            if (open.units >= kMaxParagraphUnits) close();
            continue;
        }
        // A piece without a language keeps the one before it: after a "vi" piece, an untagged
        // piece is still judged by the Vietnamese marks.
        if (language && !language->isEmpty()) open.language = language;
        open.paragraph.segments.push_back({i, text, language});
        open.length += int(text.size());
        open.units += text.size();
        const QString* next = i + 1 < int(pieces.size()) ? &pieces.text(size_t(i) + 1) : nullptr;
        // The cap comes first and ignores finality and sentence ends: 3990 units plus a piece of
        // 15 gives 4005 and closes. The piece is kept whole, so a paragraph can exceed the cap.
        if (open.units >= kMaxParagraphUnits || shouldBreakParagraph(pieces, open, text, next)) close();
    }
    // Whatever is still open at the end becomes the last paragraph, finished or not.
    close();
    return out;
}

}  // namespace transcript
