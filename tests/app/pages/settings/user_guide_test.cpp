// The usage guide offscreen: its rows as written, the outline on opening,
// after scrolling and after a click, and both openers (the settings link
// and the home page's guide button).

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "app/components/buttons.h"
#include "app/pages/home/home_page.h"
#include "app/pages/settings/section_highlight.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "tests/app/pages/settings/settings_fixture.h"

namespace {

using settings_test::SettingsFixture;

class UserGuideTest : public SettingsFixture {
protected:
    UserGuideDialog* openGuide() {
        DialogUtils::showUserGuideDialog(UserGuideDialog::factory());
        flush();
        auto found = root->findChildren<UserGuideDialog*>();
        return found.size() == 1 ? found[0] : nullptr;
    }
    static QScrollBar* bar(UserGuideDialog* g) { return g->scrollArea()->verticalScrollBar(); }
    static int headingTop(UserGuideDialog* g, int i) { return g->heading(i)->mapTo(g->window(), QPoint(0, 0)).y(); }
};

TEST_F(UserGuideTest, TheRowsStandAsWritten) {
    UserGuideDialog* g = openGuide();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->size(), UserGuideDialog::kSize);
    QStringList headers, seconds, contents;
    for (auto* l : g->findChildren<QLabel*>("sectionHeader")) headers << l->text();
    for (auto* l : g->findChildren<QLabel*>("secondTitle")) seconds << l->text();
    for (auto* l : g->findChildren<QLabel*>("sectionContent")) contents << l->text();
    EXPECT_EQ(headers, (QStringList{"如何开启电脑内录", "录音模式", "录音类型"}));
    EXPECT_EQ(seconds, (QStringList{"会议模式", "音视频模式", "录音转写", "同声转译"}));
    ASSERT_EQ(contents.size(), 10);
    EXPECT_EQ(contents[0], "1.将Ostra与电脑USB连接，在录音笔屏幕上选择\"电脑内录\"选项。");
    EXPECT_EQ(contents[5], "·可通过录音页面的\"麦克风\"按钮的开启或关闭控制现场的声音是否被录制。");
    EXPECT_EQ(contents[6], "·适用于线上课程、讲座,学习培训等场景的录音需求。");
    EXPECT_TRUE(contents[7].startsWith("·支持中文（含方言》、英语")) << contents[7].toStdString();
    QList<QSize> pictures;
    QStringList assets;
    for (auto* image : g->findChildren<AssetImage*>("sectionImage")) {
        pictures << image->size();
        assets << image->asset();
    }
    EXPECT_EQ(pictures, (QList<QSize>{{492, 180}, {492, 110}, {492, 184}, {492, 100}, {492, 218}, {492, 218}}));
    for (int i = 0; i < assets.size(); ++i)
        EXPECT_EQ(assets[i], QString("assets/images/settings/guide_%1.png").arg(i + 1));
    // Every picture is delivered.
    for (const QString& a : assets) EXPECT_FALSE(AssetImage(a, {492, 100}).grab().isNull()) << a.toStdString();
}

TEST_F(UserGuideTest, TheOutlineFollowsTheHeadingNearestTheTop) {
    UserGuideDialog* g = openGuide();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->currentSection(), 0);
    EXPECT_EQ(g->outline()->current(), "如何开启电脑内录");

    // A click on the current section at the top: no scroll, no change.
    click(g->outline()->entry("如何开启电脑内录"));
    settle(UserGuideDialog::kScrollMs + 100);
    EXPECT_EQ(bar(g)->value(), 0);
    EXPECT_EQ(g->currentSection(), 0);

    // The second heading just above the window's top edge, within its height:
    // still a candidate, and nearer than the third.
    const int second = g->heading(1)->mapTo(g->scrollArea()->widget(), QPoint(0, 0)).y();
    const int toWindow = g->scrollArea()->viewport()->mapTo(g->window(), QPoint(0, 0)).y();
    bar(g)->setValue(second + toWindow + 2);
    flush();
    ASSERT_LT(headingTop(g, 1), 0);
    ASSERT_GT(headingTop(g, 1), -g->heading(1)->height());
    EXPECT_EQ(g->currentSection(), 1);

    // Scrolling down in wheel steps to the bottom: the last heading came
    // nearest the top on the way and, once no heading reaches into the
    // window, nothing changes.
    while (bar(g)->value() < bar(g)->maximum()) {
        bar(g)->setValue(bar(g)->value() + 40);
        flush();
    }
    EXPECT_LT(headingTop(g, 2), -g->heading(2)->height());
    EXPECT_EQ(g->currentSection(), 2);
    EXPECT_EQ(g->outline()->current(), "录音类型");
}

TEST_F(UserGuideTest, AClickScrollsItsHeadingIntoViewIn200Ms) {
    UserGuideDialog* g = openGuide();
    ASSERT_NE(g, nullptr);
    click(g->outline()->entry("录音模式"));
    EXPECT_EQ(g->currentSection(), 0) << "the listener moves the highlight, not the click";
    settle(UserGuideDialog::kScrollMs + 150);
    const int wanted = std::min(g->heading(1)->mapTo(g->scrollArea()->widget(), QPoint(0, 0)).y(), bar(g)->maximum());
    EXPECT_EQ(bar(g)->value(), wanted);
    EXPECT_EQ(g->currentSection(), 1);

    // The current section's heading in view but below the top: a click on
    // its entry brings it to the top all the same.
    bar(g)->setValue(wanted - 30);
    flush();
    ASSERT_EQ(g->currentSection(), 1);
    ASSERT_GT(headingTop(g, 1), 0);
    click(g->outline()->entry("录音模式"));
    settle(UserGuideDialog::kScrollMs + 150);
    EXPECT_EQ(bar(g)->value(), wanted);
}

TEST_F(UserGuideTest, BothOpenersShowTheGuide) {
    openRoute("/settings");
    settle(50);
    click(page<SettingsPage>()->findChild<SettingsLink*>("guideLink"));
    flush();
    EXPECT_EQ(root->findChildren<UserGuideDialog*>().size(), 1);
    click(root->findChildren<UserGuideDialog*>()[0]->findChild<QWidget*>("closeIcon"));
    flush();
    EXPECT_TRUE(root->findChildren<UserGuideDialog*>().isEmpty());

    HomePage::setUserGuideBody(UserGuideDialog::factory());
    openRoute("/home");
    settle(50);
    click(page<HomePage>()->findChild<QWidget*>("usageGuide"));
    flush();
    EXPECT_EQ(root->findChildren<UserGuideDialog*>().size(), 1);
    HomePage::setUserGuideBody({});
    EXPECT_EQ(sortedIds(), (std::vector<std::string>{"FD2503001001", "FD2508004001"}));
}

}  // namespace
