/*
 * Checks toasts by finding them as direct children of the root named "toast" and reading their
 * text and icon properties. Time is the fake clock: a test shows a toast, advances to just before
 * or exactly at its end, and flushes so that the removal takes effect. Toasts do not wait for each
 * other; each lies at the same height with its own timer. They stay above dialogs and pages,
 * survive a route reset, and are not made at all while no overlay layer exists.
 */
#include <QFontMetricsF>
#include <QLabel>

#include <cmath>

#include "app/components/component_style.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/framework/router.h"
#include "component_fixture.h"

namespace {

using namespace std::chrono_literals;

class ToastTest : public ComponentTest {
protected:
    QList<QWidget*> toasts() const { return root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly); }
    // Gives the first toast with exactly this text, or null. Tests with several toasts use
    // different texts so that each can be found.
    QWidget* toast(const QString& text) const {
        for (QWidget* t : toasts())
            if (t->property("text").toString() == text) return t;
        return nullptr;
    }
    // Index among the root's children: later is drawn above.
    int stackIndex(QWidget* w) const { return int(root->children().indexOf(w)); }
    // The text's advance is fractional and is rounded up, so the last glyph is not cut. The other
    // 60 do not depend on the text: an empty toast is exactly that wide.
    static int expectedWidth(const QString& text) {
        const QFontMetricsF metrics(ComponentStyle::appFont(14));
        return int(std::ceil(metrics.horizontalAdvance(text))) + 20 + 8 + 32;
    }
};

// One row per way of showing a toast. The text is the same in all of them, so icon and lifetime
// are what differ.
struct KindCase {
    const char* name;
    std::function<void()> show;
    const char* icon;
    int lifetimeMs;
};

class ToastKindTest : public ToastTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ToastKindTest, ShowsItsIconCentredNearTheTopForItsTime) {
    const auto& c = GetParam();
    c.show();
    QWidget* t = toast("已保存");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->property("icon").toString(), c.icon);
    EXPECT_EQ(t->width(), expectedWidth("已保存"));
    EXPECT_EQ(t->y(), 100);
    EXPECT_EQ(t->x(), (1100 - t->width()) / 2);
    // One millisecond short of the lifetime the toast must still be there; the last millisecond
    // then removes it, which pins the time exactly.
    clock.advance(c.lifetimeMs - 1);
    flush();
    EXPECT_TRUE(toast("已保存"));
    // Removed at once, without fading.
    clock.advance(1);
    flush();
    EXPECT_FALSE(toast("已保存"));
}

INSTANTIATE_TEST_SUITE_P(Table, ToastKindTest,
                         ::testing::Values(KindCase{"warning", [] { ToastUtil::showWarning("已保存"); },
                                                    "assets/icons/common/icon_warn.png", 1000},
                                           KindCase{"warningTwoSeconds", [] { ToastUtil::showWarning("已保存", 2s); },
                                                    "assets/icons/common/icon_warn.png", 2000},
                                           KindCase{"success", [] { ToastUtil::showSuccess("已保存"); },
                                                    "assets/icons/common/icon_success.png", 1000},
                                           KindCase{"info", [] { ToastUtil::showInfo("已保存"); },
                                                    "assets/icons/common/icon_info.png", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToastTest, OverlappingToastsLieOnTopOfEachOtherAndLeaveOnTheirOwnTime) {
    ToastUtil::showWarning("第一条", 2s);
    // On one time line, the first toast lasts from 0 to 2000 ms and the second from 500 to 1500
    // ms, so the newer one leaves first.
    clock.advance(500);
    ToastUtil::showSuccess("第二条");
    QWidget* first = toast("第一条");
    QWidget* second = toast("第二条");
    ASSERT_TRUE(first && second);
    // No queue: same top, the newest uppermost.
    EXPECT_EQ(first->y(), second->y());
    // Both have the same top, so the order among the root's children alone decides which one is
    // seen.
    EXPECT_GT(stackIndex(second), stackIndex(first));
    clock.advance(1000);  // 1.5 s: the second has had its second
    flush();
    EXPECT_TRUE(toast("第一条"));
    EXPECT_FALSE(toast("第二条"));
    clock.advance(500);  // 2 s
    flush();
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(ToastTest, StaysAboveDialogsAndPagesOpenedAfterIt) {
    ToastUtil::showWarning("请输入反馈内容");
    // Both the dialog and the page are added after the toast and would lie above it by plain child
    // order.
    auto dialog = ModalDialog::show(layer, new QLabel("body"));
    auto page = new QWidget(root);
    page->show();
    flush();  // the layer restacks after a page is added
    QWidget* t = toast("请输入反馈内容");
    ASSERT_TRUE(t && dialog);
    EXPECT_GT(stackIndex(t), stackIndex(dialog));
    EXPECT_GT(stackIndex(t), stackIndex(page));
}

TEST_F(ToastTest, LongTextStaysOnOneLineCentredAndWiderThanTheWindow) {
    const QString text = QString("文件传输中，请稍候。").repeated(20);
    ToastUtil::showInfo(text);
    QWidget* t = toast(text);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width(), expectedWidth(text));
    EXPECT_GT(t->width(), 1100);
    // Centring is kept even when the text is wider than the window, so the left end runs off the
    // screen instead of being held at 0.
    EXPECT_LT(t->x(), 0);
    // The x position is a whole number, so an odd width can put the centre half a pixel off; hence
    // the tolerance.
    EXPECT_NEAR(t->x() + t->width() / 2.0, 550, 1);
    // One line: as high as a short toast.
    ToastUtil::showInfo("短");
    EXPECT_EQ(t->height(), toast("短")->height());
}

TEST_F(ToastTest, EmptyTextGivesAnEmptyToast) {
    ToastUtil::showWarning("");
    QWidget* t = toast("");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width(), 20 + 8 + 32);
}

TEST_F(ToastTest, OutlivesARouteReset) {
    ToastUtil::showWarning("请先连接设备");
    fw::Router::instance().replaceAll("/home");
    flush();
    EXPECT_TRUE(toast("请先连接设备"));
    // The reset neither stops nor restarts the timer: the toast still ends 1000 ms after it was
    // shown.
    clock.advance(1000);
    flush();
    EXPECT_FALSE(toast("请先连接设备"));
}

TEST_F(ToastTest, IsNotShownBeforeTheRootOverlayExists) {
    OverlayLayer::resetForTesting();
    flush();
    ToastUtil::showWarning("太早了");
    ToastUtil::showSuccess("太早了");
    EXPECT_TRUE(toasts().isEmpty());
    // No timer may be left either, as it would later fire for a toast that was never made.
    EXPECT_EQ(clock.activeTimers(), 0);
}

}  // namespace
