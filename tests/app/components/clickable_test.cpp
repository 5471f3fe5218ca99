// The pointer state and the click of one widget: a click is a left press and
// its release on the same widget, inside its click area, while enabled; the
// pointer's coming and going repaints the widget.
#include <QPointer>

#include "app/components/clickable.h"
#include "component_fixture.h"

namespace {

// Counts its paints and the presses its children pass on to it.
class Panel : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

// A window of its own (the fixture's window has the overlay, whose click
// guard would judge the releases first: what is checked here is the
// widget's own rule) with a 40 × 20 target on a panel and a second widget
// beside it.
class ClickableTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        own = std::make_unique<QWidget>();
        own->resize(300, 200);
        panel = new Panel(own.get());
        panel->setGeometry(0, 0, 300, 200);
        target = new Panel(panel);
        target->setGeometry(20, 20, 40, 20);
        other = new QWidget(panel);
        other->setGeometry(100, 20, 40, 20);
        own->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(own.get()));
    }
    void TearDown() override {
        clickable.reset();
        own.reset();
        ComponentTest::TearDown();
    }
    // As a window delivers one: press, release, double click, release.
    static void doubleClick(QWidget* w, QPoint at) {
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        QTest::mouseDClick(w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    }
    void track(ClickableOptions options = {}) {
        clickable = std::make_unique<Clickable>(
            target, [this] { ++clicks; }, std::move(options));
    }

    std::unique_ptr<QWidget> own;
    Panel* panel = nullptr;
    Panel* target = nullptr;
    QWidget* other = nullptr;
    std::unique_ptr<Clickable> clickable;
    int clicks = 0;
};

const QPoint kInside(20, 10);
const QPoint kOutside(60, 10);  // right of the target, still in the window

TEST_F(ClickableTest, AClickIsAPressAndItsReleaseOnTheWidget) {
    enum class Press { inside, onOther, none };
    struct Case {
        const char* name;
        Press press;
        Qt::MouseButton button;
        QPoint release;
        bool enabled;
        int clicks;
    };
    const Case cases[] = {
        {"press and release inside", Press::inside, Qt::LeftButton, kInside, true, 1},
        {"release outside", Press::inside, Qt::LeftButton, kOutside, true, 0},
        {"press on another widget", Press::onOther, Qt::LeftButton, kInside, true, 0},
        {"a release with no press", Press::none, Qt::LeftButton, kInside, true, 0},
        {"the right button", Press::inside, Qt::RightButton, kInside, true, 0},
        {"disabled", Press::inside, Qt::LeftButton, kInside, false, 0},
    };
    for (const Case& c : cases) {
        clicks = 0;
        track();
        target->setEnabled(c.enabled);
        if (c.press == Press::inside) QTest::mousePress(target, c.button, {}, kInside);
        if (c.press == Press::onOther) QTest::mousePress(other, c.button, {}, QPoint(5, 5));
        EXPECT_EQ(clickable->isDown(), c.press == Press::inside && c.button == Qt::LeftButton && c.enabled) << c.name;
        QTest::mouseRelease(target, c.button, {}, c.release);
        EXPECT_EQ(clicks, c.clicks) << c.name;
        EXPECT_FALSE(clickable->isDown()) << c.name;
        target->setEnabled(true);
    }
}

TEST_F(ClickableTest, AReleaseCountsOnlyInsideTheClickArea) {
    ClickableOptions options;
    options.clickArea = [] { return QRect(10, 0, 20, 20); };
    track(options);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, 10));  // on the widget, left of the area
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(15, 10));
    EXPECT_EQ(clicks, 1);
}

TEST_F(ClickableTest, LeavingWhilePressedDropsTheHoverButNotThePress) {
    track();
    enter(target);
    QTest::mousePress(target, Qt::LeftButton, {}, kInside);
    leave(target);
    EXPECT_FALSE(clickable->isOver());
    EXPECT_TRUE(clickable->isDown());
    // Released away from it: nothing; pressed again, back and released on it: a click.
    QTest::mouseRelease(target, Qt::LeftButton, {}, kOutside);
    EXPECT_EQ(clicks, 0);
    QTest::mousePress(target, Qt::LeftButton, {}, kInside);
    leave(target);
    enter(target);
    QTest::mouseRelease(target, Qt::LeftButton, {}, kInside);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ClickableTest, TheSecondPressOfADoubleClickCountsAsAPress) {
    track();
    doubleClick(target, kInside);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ClickableTest, HidingTheWidgetWhilePressedCancelsTheClick) {
    track();
    QTest::mousePress(target, Qt::LeftButton, {}, kInside);
    target->hide();
    target->show();
    QTest::mouseRelease(target, Qt::LeftButton, {}, kInside);
    EXPECT_EQ(clicks, 0);
}

TEST_F(ClickableTest, ThePointerComingAndGoingRepaintsAndIsReported) {
    std::vector<bool> reports;
    ClickableOptions options;
    options.onHover = [&](bool over) { reports.push_back(over); };
    track(options);
    QApplication::processEvents();
    const int before = target->paints;
    enter(target);
    enter(target);  // reported again: a tooltip starts its wait again
    EXPECT_TRUE(clickable->isOver());
    QApplication::processEvents();
    EXPECT_GT(target->paints, before);
    const int over = target->paints;
    leave(target);
    EXPECT_FALSE(clickable->isOver());
    QApplication::processEvents();
    EXPECT_GT(target->paints, over);
    EXPECT_EQ(reports, (std::vector<bool>{true, true, false}));
}

TEST_F(ClickableTest, ADisabledWidgetDoesNotBecomeHoveredButKeepsAHoverItHad) {
    track();
    target->setEnabled(false);
    enter(target);
    EXPECT_FALSE(clickable->isOver());
    leave(target);
    target->setEnabled(true);
    enter(target);
    target->setEnabled(false);
    EXPECT_TRUE(clickable->isOver());
    leave(target);
    EXPECT_FALSE(clickable->isOver());
}

// A press the widget does not take goes on to its parent, as it does from a
// plain widget.
TEST_F(ClickableTest, APressGoesOnToTheParentUnlessTheWidgetTakesIt) {
    auto plain = new QWidget(panel);
    plain->setGeometry(200, 20, 40, 20);
    plain->show();
    struct Case {
        const char* name;
        bool takesPress;
        Qt::MouseButton button;
        int parentPresses;
    };
    for (const Case& c : {Case{"passed on", false, Qt::LeftButton, 1}, Case{"taken", true, Qt::LeftButton, 0},
                          Case{"right button, passed on", false, Qt::RightButton, 1},
                          Case{"right button, taken", true, Qt::RightButton, 0}}) {
        ClickableOptions options;
        options.takesPress = c.takesPress;
        Clickable clickable(
            plain, [] {}, options);
        panel->presses = 0;
        QTest::mouseClick(plain, c.button, {}, QPoint(5, 5));
        EXPECT_EQ(panel->presses, c.parentPresses) << c.name;
    }
}

TEST_F(ClickableTest, AnActionOnPressRunsOnceForADoubleClickAndTakesOnlyTheLeftButton) {
    int pressed = 0;
    auto plain = new QWidget(panel);
    plain->setGeometry(200, 20, 40, 20);
    plain->show();
    ClickableOptions options;
    options.onPress = [&] { ++pressed; };
    Clickable clickable(plain, options);
    doubleClick(plain, QPoint(5, 5));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(panel->presses, 1) << "the double click's second press is not the action's";
    panel->presses = 0;
    QTest::mouseClick(plain, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(panel->presses, 1);
}

TEST_F(ClickableTest, AClickMayDeleteTheWidgetAndItsHelper) {
    struct Owner : QWidget {
        explicit Owner(QWidget* parent) : QWidget(parent) {}
        std::unique_ptr<Clickable> clickable;
    };
    QPointer<Owner> owner = new Owner(panel);
    owner->setGeometry(200, 20, 40, 20);
    owner->show();
    owner->clickable = std::make_unique<Clickable>(owner.data(), [&] { delete owner.data(); });
    QTest::mouseClick(owner.data(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(owner.isNull());
}

TEST_F(ClickableTest, ThePointingHandIsShownWhenAsked) {
    ClickableOptions options;
    options.pointingCursor = true;
    track(options);
    EXPECT_EQ(target->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(target->testAttribute(Qt::WA_Hover));
}

}  // namespace
