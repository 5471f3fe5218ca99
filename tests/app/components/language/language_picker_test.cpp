// The two language pickers, offscreen: the language shown first, the first
// report, the tabs, the list's size and place, and picking, also by keys.

#include "app/components/accessible.h"
#include "app/components/language/transcribe_dropdown.h"
#include "app/components/language/translation_dropdown.h"
#include "tests/app/components/component_fixture.h"

namespace {

// Leaving out the type gives an entry with no type, which is not the same as type 1: lists() holds
// two "cn" entries that only the type tells apart.
TransLanguage lang(const char* code, const char* label, const char* group, std::optional<int> type = std::nullopt) {
    return {code, label, group, type};
}

// The lists stand in the order Chinese, foreign, ethnic. The first Chinese entry is the fallback
// that the selection cases expect. "yue" sits in the Chinese list although its group is
// "chinese_dialect", so a language's group need not be the word of the tab it is listed under.
TranscribeDropdown::Lists lists() {
    return {
        {lang("cn", "普通话", "chinese"), lang("cn", "中英混说", "chinese", 1), lang("yue", "粤语", "chinese_dialect")},
        {lang("en", "英语", "foreign"), lang("ja", "日语", "foreign")},
        {lang("ug", "维吾尔语", "ethnic")}};
}

// "en" must stay first, because the tests expect it as the fallback. The count matters too: three
// rows give the list height of 3 × 28 + 12 that is checked below.
std::vector<TransLanguage> targets() {
    return {lang("en", "英语", "foreign"), lang("ja", "日语", "foreign"), lang("ar", "阿拉伯语", "foreign")};
}

class LanguagePickerTest : public ComponentTest {
public:
    // The flush at the end lets the new picker send its first report, so reports already holds an
    // entry on return. A test that counts picks has to clear it first.
    TranscribeDropdown* transcribe(const QString& group, const QString& code, std::optional<int> type, int rows = 6,
                                   QPoint at = {600, 100}) {
        auto d = new TranscribeDropdown(lists(), group, code, type, rows, record(), 220, root);
        d->move(at);
        d->show();
        flush();
        return d;
    }
    // 90 is the width of the field's box; the opened list is wider, 220. As with transcribe(), the
    // first report has been sent by the time this returns.
    TranslationDropdown* translation(const QString& code, bool srcFirst, QPoint at = {600, 100}) {
        auto d = new TranslationDropdown(targets(), code, 90, srcFirst, record(), root);
        d->move(at);
        d->show();
        flush();
        return d;
    }
    // Every picker of a test appends to the same vector, so the indexes run on across pickers in
    // the order the reports arrive.
    LanguageField::OnChanged record() {
        return [this](const TransLanguage& l) { reports.push_back(l); };
    }
    // The field's box in the root's coordinates.
    QRect box(LanguageField* d) const { return QRect(d->mapTo(root, d->box().topLeft()), d->box().size()); }
    // A closed list has no panel and gives an empty rectangle, so a test must assert isOpen()
    // before it compares places and sizes.
    QRect panelRect(LanguageField* d) const {
        QWidget* p = d->panel();
        return p ? QRect(p->mapTo(root, QPoint(0, 0)), p->size()) : QRect();
    }
    // The result is null both when the list is closed and when the open panel has no child of that
    // name. A check that a row is absent therefore means something only while the list is known to
    // be open.
    QWidget* inPanel(LanguageField* d, const QString& name) const {
        return d->panel() ? d->panel()->findChild<QWidget*>(name) : nullptr;
    }
    // This taps the window at the field's centre instead of calling the picker. It toggles: on an
    // open list the same tap closes it.
    void openField(LanguageField* d) { tapAt(box(d).center()); }

    std::vector<TransLanguage> reports;
};

// The tab and the language are settled separately, so a language that is not found falls back to
// the first Chinese one while the tab asked for stays.
TEST_F(LanguagePickerTest, TheTranscriptionPickerStartsFromTheStateOrTheFirstChineseLanguage) {
    struct Case {
        const char* what;
        QString group, code;
        std::optional<int> type;
        QString tab, label;
    };
    // A match needs both code and type. "cn" with type 1 finds 中英混说, but "ug" with type 1 finds
    // nothing, since the ethnic entry has no type: the label falls back to 普通话 and the tab stays
    // "ethnic". An empty group or an empty code also sends the tab back to "chinese".
    const std::vector<Case> cases{
        {"empty group (a new process)", "", "cn", std::nullopt, "chinese", "普通话"},
        {"empty code", "foreign", "", std::nullopt, "chinese", "普通话"},
        {"code and type match", "chinese", "cn", 1, "chinese", "中英混说"},
        {"code and no type match", "chinese", "cn", std::nullopt, "chinese", "普通话"},
        {"a foreign language", "foreign", "ja", std::nullopt, "foreign", "日语"},
        {"none against 1 does not match", "ethnic", "ug", 1, "ethnic", "普通话"},
        {"unknown code", "foreign", "xx", std::nullopt, "foreign", "普通话"},
        {"a group under a tab's word", "chinese_dialect", "yue", std::nullopt, "chinese_dialect", "粤语"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = TranscribeDropdown::initialSelection(lists(), c.group, c.code, c.type);
        EXPECT_EQ(s.tab, c.tab);
        // The language may be absent, so this has to stop the test before the label is read
        // through it.
        ASSERT_TRUE(s.language);
        EXPECT_EQ(s.language->label, c.label);
    }
    // No list to take a first language from: nothing is shown or reported.
    EXPECT_FALSE(TranscribeDropdown::initialSelection({}, "", "", std::nullopt).language);
    // The picker is shown and flushed just as a filled one would be, so the missing report comes
    // from the missing language and not from a report still waiting.
    auto empty = new TranscribeDropdown(TranscribeDropdown::Lists{}, "", "", std::nullopt, 6, record(), 220, root);
    empty->show();
    flush();
    EXPECT_TRUE(reports.empty());
    openField(empty);
    EXPECT_TRUE(empty->isOpen()) << "an empty list still opens (with no rows)";

    // The translation side has neither tabs nor types: an empty list gives no language, and an
    // unknown or empty code gives the first target.
    EXPECT_FALSE(TranslationDropdown::initialLanguage({}, "en"));
    EXPECT_EQ(TranslationDropdown::initialLanguage(targets(), "ja")->code, "ja");
    EXPECT_EQ(TranslationDropdown::initialLanguage(targets(), "zz")->code, "en");
    EXPECT_EQ(TranslationDropdown::initialLanguage(targets(), "")->code, "en");
}

TEST_F(LanguagePickerTest, EachPickerReportsItsFirstLanguageOncePerCreationAfterItIsShown) {
    auto hidden = new TranscribeDropdown(lists(), "foreign", "en", std::nullopt, 6, record(), 220, root);
    // An explicit hide() keeps the child from being shown along with its parent, so the flush runs
    // with a picker that has never been on screen.
    hidden->hide();
    flush();
    EXPECT_TRUE(reports.empty()) << "a picker that is never shown never reports";
    delete hidden;

    auto d = new TranscribeDropdown(lists(), "foreign", "en", std::nullopt, 6, record(), 220, root);
    d->show();
    EXPECT_TRUE(reports.empty()) << "not inside the first show: after the first frame";
    // The report is put off until events are processed, and this flush is what delivers it.
    flush();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "en");
    // Hiding and showing keeps the same object, and the report is tied to the object's creation,
    // not to its becoming visible.
    d->hide();
    d->show();
    flush();
    EXPECT_EQ(reports.size(), 1u) << "shown again, same picker: no second report";

    // The report of the transcription picker is still at index 0, so this one is expected at index
    // 1.
    auto t = translation("ja", true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code, "ja");
    // Placed anew (the swap moves it to the other end): a new picker reports again.
    delete t;
    // The pointer is not needed: the new field stays under root, and only its report is looked at.
    translation("ja", false);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].code, "ja");
}

TEST_F(LanguagePickerTest, TabsChangeOnlyTheTabAndAnOutsideTapClosesWithoutAReport) {
    auto d = transcribe("", "", std::nullopt);
    // Drops the first report sent during transcribe(), so that from here on an entry can only come
    // from a pick.
    reports.clear();
    openField(d);
    ASSERT_TRUE(d->isOpen());
    EXPECT_EQ(d->arrowImage(), "assets/images/settings/arrow_up.png");
    EXPECT_EQ(d->shownTab(), "chinese");
    EXPECT_NE(inPanel(d, "languageRow_普通话"), nullptr);
    EXPECT_NE(inPanel(d, "languageScroll"), nullptr) << "the Chinese rows scroll";

    click(inPanel(d, "languageTab_foreign"));
    // The rows are looked up by name in the panel, so the change of tab has to be worked off
    // before the new rows are expected and the old ones are expected gone.
    flush();
    EXPECT_TRUE(d->isOpen());
    EXPECT_EQ(d->shownTab(), "foreign");
    EXPECT_NE(inPanel(d, "languageRow_英语"), nullptr);
    EXPECT_EQ(inPanel(d, "languageRow_普通话"), nullptr);
    EXPECT_EQ(d->currentSelectedLanguage()->label, "普通话") << "a tab does not change the language";

    // The field's box ends at 100 + 34 = 134 and the list runs from 142 to 368, so a tap at y 600
    // lies well below both.
    tapAt({20, 600});  // outside the panel
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(d->listLayer(), nullptr);
    EXPECT_TRUE(reports.empty());

    openField(d);
    EXPECT_EQ(d->shownTab(), "foreign") << "reopens on the tab last shown";
    EXPECT_NE(inPanel(d, "languageRow_英语"), nullptr);
    click(inPanel(d, "languageTab_ethnic"));
    flush();
    EXPECT_EQ(inPanel(d, "languageScroll"), nullptr) << "the ethnic rows stand unscrolled";
    // Picking a row does three things at once: it closes the list, reports the language once and
    // makes it the current one. Its tab is then the one shown at the next opening.
    click(inPanel(d, "languageRow_维吾尔语"));
    flush();
    EXPECT_FALSE(d->isOpen());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "ug");
    EXPECT_EQ(d->currentSelectedLanguage()->code, "ug");
    openField(d);
    EXPECT_EQ(d->shownTab(), "ethnic");

    // A click on the field closes it again, also without a report.
    openField(d);
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(reports.size(), 1u);
}

// By keys alone: Enter opens the list, Right and Left show the tab beside
// (a reader hears its name), no further than the last or the first; Down
// goes to a row (its name is said) and Enter picks it. In a list without
// tabs Right closes the list, as every other key does.
TEST_F(LanguagePickerTest, TheKeysReachEveryTabAndPickFromIt) {
    auto d = transcribe("", "", std::nullopt);
    window->activateWindow();
    // Key events only reach the focused field in an active window, so the test cannot go on until
    // the window has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    d->setFocus(Qt::TabFocusReason);
    reports.clear();
    const auto press = [&](Qt::Key key) {
        // The key goes to the window and not to the picker, so the test also covers that focus is
        // where the key is needed. The flush lets the list or tab change before the next check.
        QTest::keyClick(window->windowHandle(), key);
        flush();
    };
    press(Qt::Key_Return);
    ASSERT_TRUE(d->isOpen());
    EXPECT_EQ(d->shownTab(), "chinese");
    press(Qt::Key_Left);
    EXPECT_EQ(d->shownTab(), "chinese") << "no tab before the first";
    ASSERT_TRUE(d->isOpen());
    press(Qt::Key_Right);
    EXPECT_EQ(d->shownTab(), "foreign");
    EXPECT_EQ(Accessible::lastAnnouncement(d), "外语");
    // Two presses from "foreign": the first reaches "ethnic", the second must neither wrap round
    // nor close the list.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(d->shownTab(), "ethnic") << "no tab after the last";
    press(Qt::Key_Left);
    ASSERT_EQ(d->shownTab(), "foreign");
    EXPECT_NE(inPanel(d, "languageRow_英语"), nullptr);
    // The foreign rows are 英语 and then 日语, so two presses end on the second row, and Enter must
    // report "ja".
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(Accessible::lastAnnouncement(d), "日语");
    press(Qt::Key_Return);
    EXPECT_FALSE(d->isOpen());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "ja");
    // Focus never moves into the list, so the field can be opened again by key right after a pick.
    EXPECT_EQ(window->focusWidget(), d) << "the keys stay on the field";

    // Placed lower than the first field, which is still on screen at y 100.
    auto t = translation("en", false, {600, 300});
    t->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(t->isOpen());
    press(Qt::Key_Right);
    EXPECT_FALSE(t->isOpen());
}

TEST_F(LanguagePickerTest, TheTranscriptionListIsSizedForItsRowsAndClampedToTheRoomBelow) {
    // The two heights differ by 120 for four rows, which is 30 a row on top of a fixed 46.
    EXPECT_EQ(TranscribeDropdown::listHeight(6), 226);
    EXPECT_EQ(TranscribeDropdown::listHeight(10), 346);
    struct Case {
        int rows;
        QPoint at;
        int height;
        bool upwards;
    };
    // The window is 668 high; the box's bottom is at y + 2 + 32. Where the
    // whole list and its shadow do not fit below but do above, it opens
    // upwards (the home card's field at the default size is at y 452);
    // where neither side has the room, it is cut to the room below.
    const std::vector<Case> cases{{6, {600, 100}, 226, false}, {10, {600, 100}, 346, false},
                                  {10, {600, 400}, 346, true}, {6, {600, 450}, 226, true},
                                  {6, {600, 640}, 226, true},  {10, {600, 298}, 668 - 332 - 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.y());
        auto d = transcribe("", "", std::nullopt, c.rows, c.at);
        openField(d);
        ASSERT_TRUE(d->isOpen());
        const QRect field = box(d);
        const QRect panel = panelRect(d);
        EXPECT_EQ(panel.height(), c.height);
        EXPECT_EQ(panel.width(), 220);
        if (c.upwards) {
            // QRect::bottom() is the last row inside the rectangle, so + 1 gives the edge from
            // which the gap is counted.
            EXPECT_EQ(panel.bottom() + 1 + 8, field.top()) << "8 above the field";
            EXPECT_GE(panel.top(), TranscribeDropdown::kShadowRoom) << "inside the window, shadow and all";
        } else {
            EXPECT_EQ(panel.top(), field.bottom() + 1 + 8) << "8 below the field";
        }
        EXPECT_EQ(panel.right(), field.right()) << "right edges aligned";
        d->close();
        // Several cases use the same place, so the old field must be gone before the next one is
        // made and tapped there.
        delete d;
    }
    EXPECT_EQ(TranscribeDropdown::panelHeight(6, 100, 200), 0) << "never negative";
}

TEST_F(LanguagePickerTest, TheTranslationListOpensUnderTheFieldOnTheSideOfItsDirection) {
    struct Case {
        bool srcFirst;
        int y;
        bool upwards;
    };
    // The window is 668 high and the list 3 × 28 + 12 = 96: from a field
    // near the bottom (the home card's at the default size) it would run
    // off the window, so it opens upwards, 6 above the field.
    const Case cases[] = {
        {true, 100, false}, {false, 100, false}, {true, 520, false}, {false, 540, true}, {true, 600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcFirst << " at " << c.y);
        auto d = translation("en", c.srcFirst, {600, c.y});
        openField(d);
        ASSERT_TRUE(d->isOpen());
        const QRect field = box(d);
        const QRect panel = panelRect(d);
        // The field is 90 wide and its list 220, so the list sticks out on one side: to the left
        // when srcFirst aligns the right edges, to the right otherwise.
        EXPECT_EQ(field.width(), 90);
        if (c.upwards) {
            EXPECT_EQ(panel.bottom() + 1 + 6, field.top());
        } else {
            // The offset is taken from the field's top, so the 38 include the field's own height,
            // unlike the 6 used for opening upwards.
            EXPECT_EQ(panel.top(), field.top() + 38);
        }
        EXPECT_LE(panel.bottom() + LanguageField::kShadowRoom, 668) << "the list and its shadow stay in the window";
        EXPECT_EQ(panel.width(), 220);
        EXPECT_EQ(panel.height(), 3 * 28 + 12);
        if (c.srcFirst)
            EXPECT_EQ(panel.right(), field.right());
        else
            EXPECT_EQ(panel.left(), field.left());
        d->close();
        delete d;
    }
    // Twenty rows would need 20 × 28 + 12 = 572, but only 130 are left below the field, so the
    // room decides. In the next call the room is 668 - 660 - 38 = -30, and the height stops at 0.
    EXPECT_EQ(TranslationDropdown::panelHeight(20, 668, 500), 668 - 500 - 38);
    EXPECT_EQ(TranslationDropdown::panelHeight(3, 668, 660), 0);

    reports.clear();
    auto d = translation("", true);
    // The empty code falls back to "en", which has just been reported on creation; clearing again
    // leaves only the pick to count.
    reports.clear();
    openField(d);
    EXPECT_EQ(inPanel(d, "languageTab_chinese"), nullptr) << "rows only";
    click(inPanel(d, "languageRow_阿拉伯语"));
    flush();
    EXPECT_FALSE(d->isOpen());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "ar");
}

}  // namespace
