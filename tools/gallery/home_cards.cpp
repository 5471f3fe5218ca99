// The home cards' language pickers, feature chips and marquee.

#include <QMouseEvent>

#include <optional>
#include <vector>

#include "app/components/language/transcribe_dropdown.h"
#include "app/components/language/translation_dropdown.h"
#include "app/models/language/trans_language.h"
#include "app/pages/home/cards/auto_scroll_container.h"
#include "app/pages/home/cards/feature_chip.h"
#include "tools/gallery/gallery.h"

using gallery::Gallery;

namespace {

// The transcription picker open on each tab (6 and 10 rows, and a narrow
// field), and the translation picker in both directions.
void languagePickers(Gallery& g) {
    // The lists are loaded before the first picker is built. A failed load is only reported on
    // stderr: the scenes still run, and the exit code counts failed saves alone.
    if (!TransLanguageUtil::instance().load()) QTextStream(stderr) << "the language lists do not load\n";
    // Each tab gets one fresh page and two pictures, the first with the 6-row list open and the
    // second with the 10-row list.
    for (const QString& tab : TranscribeDropdown::kTabs) {
        g.page();
        g.caption("closed", 100, 60);
        g.place(new TranscribeDropdown("", "", std::nullopt, 6, {}), 100, 80);
        g.caption("narrow field (135)", 100, 160);
        g.place(new TranscribeDropdown("foreign", "ja", std::nullopt, 6, {}, 135), 100, 180);
        g.caption("open on \"" + tab + "\", 6 rows", 500, 60);
        auto six = g.place(new TranscribeDropdown("", "", std::nullopt, 6, {}), 500, 80);
        g.caption("10 rows", 820, 60);
        auto ten = g.place(new TranscribeDropdown("chinese", "cn", 1, 10, {}), 820, 80);
        // Pending show and layout events are handled first, so the pickers are in place before one
        // is opened.
        Gallery::flush();
        clickOpen(six);
        six->showTab(tab);
        g.save("language_picker_" + tab);
        // The first picker is closed before the second is opened, so their lists never share a
        // picture.
        six->close();
        clickOpen(ten);
        ten->showTab(tab);
        g.save("language_picker_" + tab + "_10_rows");
    }
    // Both directions use the same field position, so the two pictures differ in the caption and
    // in the side the list lines up with.
    for (bool srcFirst : {true, false}) {
        g.page();
        g.caption(srcFirst ? "source first: the list's right edge under the field's"
                           : "source second: the list's left edge under the field's",
                  400, 60);
        auto picker = g.place(new TranslationDropdown("ja", 90, srcFirst, {}), 500, 80);
        Gallery::flush();
        clickOpen(picker);
        g.save(srcFirst ? "translation_picker_src_first" : "translation_picker_src_second");
    }
}

// The chips, and a chip line wider than its strip half-way through a round.
void chipsAndMarquee(Gallery& g) {
    g.page();
    g.caption("feature chips", 100, 60);
    g.place(new FeatureChip("会议模式"), 100, 80);
    g.place(new FeatureChip("普通话"), 190, 80);
    g.place(new FeatureChip("实时转写"), 270, 80);
    g.place(new LanguagePairChip("普通话", "英语"), 360, 80);
    // The container takes a function that builds the chips, not finished widgets. Each chip is
    // created with the parent it is given, so Qt deletes it together with that parent.
    const auto chips = [](QWidget* parent) {
        return std::vector<QWidget*>{new FeatureChip("音视频模式", parent),
                                     new LanguagePairChip("维吾尔语", "阿拉伯语", parent),
                                     new FeatureChip("实时转译", parent)};
    };
    g.caption("marquee that fits (still)", 100, 140);
    auto still = g.place(
        new AutoScrollContainer([](QWidget* parent) {
            return std::vector<QWidget*>{new FeatureChip("会议模式", parent), new FeatureChip("普通话", parent)};
        }),
        100, 160);
    // place() only moves and shows a widget, so the strip's width is set here. The same 220 is
    // used below, which leaves the content as the only difference.
    still->resize(220, AutoScrollContainer::kHeight);
    g.caption("marquee wider than its 220 px strip, scrolled", 100, 220);
    auto moving = g.place(new AutoScrollContainer(chips), 100, 240);
    moving->resize(220, AutoScrollContainer::kHeight);
    Gallery::flush();
    // 16 × 150 = 2400 ms, so at that speed the strip has moved 96 px. The fake clock makes this
    // offset the same on every run, and save() handles events without moving the clock on.
    g.advance(16 * 150);  // 2.4 s at 40 px/s
    g.save("chips_and_marquee");
}

}  // namespace

void gallery::homeCardScenes(Gallery& g) {
    languagePickers(g);
    chipsAndMarquee(g);
}
