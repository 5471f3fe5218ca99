/*
 * Drives the DialogUtils entries through one table of openers, which is reused to check their
 * look, their controls and their teardown. The fixture opens an entry over a page, picks the
 * newest open dialog from the overlay layer and hooks its closed signal and its answer onto a
 * trace that the actions also write to. Comparing that trace checks both what ran and in which
 * order. Usage reports are collected separately through a reporter installed for the length of a
 * test. Further tests cover entries that host a caller's widget, stacked questions and a call
 * without a root window.
 */
#include <QLabel>

#include "app/components/buttons.h"
#include "app/components/dialog_layouts.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "component_fixture.h"

// Every DialogUtils entry: its texts, its buttons (order and colour type),
// what each button and the close icon answer, run and report, and in which
// order: the dialog closes, the action runs, and only then the answer comes.

namespace {

using Trace = std::vector<QString>;
using Type = CorvaneElevatedButtonType;
using Answer = std::shared_ptr<std::optional<bool>>;

// Opens one entry; actions append their names to `trace`. Answers the
// question's answer holder for the entries that ask, else null.
using Opener = std::function<Answer(QWidget* context, Trace* trace)>;

// The returned action keeps both raw pointers, so the trace must outlive the dialog that holds the
// action, and name should be a string literal.
DialogUtils::Action record(Trace* trace, const char* name) {
    return [trace, name] { trace->push_back(name); };
}

struct EntryCase {
    const char* name;
    // Returns the holder for entries that ask a question and an empty pointer otherwise;
    // DialogTest::open relies on this to decide whether it must watch the dialog's own result.
    Opener open;
    QString title;
    QString message;
    std::vector<std::pair<QString, Type>> buttons;  // left to right
};

// The look and teardown suites run over the whole table, while the control suite picks rows by
// name. A new row is thus covered by the first two at once but needs its own ControlCase rows for
// its buttons.
const EntryCase kEntries[] = {
    {"usbBreak",
     [](QWidget* c, Trace* t) {
         DialogUtils::showUsbBreakDialog(c, record(t, "confirm"));
         return Answer();
     },
     "提示",
     "设备连接异常，已自动保存录音",
     {{"知道了", Type::primary}}},
    {"logout",
     [](QWidget* c, Trace* t) {
         DialogUtils::showLogoutDialog(c, record(t, "logout"));
         return Answer();
     },
     "退出登录",
     "退出登录后，将无法使用本程序中的所有功能。",
     {{"取消", Type::primary}, {"退出登录", Type::info}}},
    {"agreement",
     [](QWidget* c, Trace* t) {
         DialogUtils::showAgreementDialog(c, record(t, "agree"));
         return Answer();
     },
     "平台协议及隐私协议",
     "登录即代表你已阅读并同意 平台协议 和 隐私协议",
     {{"取消", Type::info}, {"同意", Type::primary}}},
    {"nameClash",
     [](QWidget*, Trace* t) {
         // The question returns a task rather than a dialog. Passing the trace to answerOf records
         // "answer" here, so open must not attach a second recorder.
         return answerOf(DialogUtils::showCommonDialog("Ostra设备已存在名为“a.wav”的文件", record(t, "cancel"),
                                                       record(t, "keepBoth"), record(t, "replace")),
                         t);
     },
     "提示",
     "Ostra设备已存在名为“a.wav”的文件",
     {{"取消", Type::info}, {"保存两者", Type::info}, {"替换", Type::primary}}},
    {"exitDuringTransfer",
     [](QWidget* c, Trace* t) { return answerOf(DialogUtils::showAppExitWhenTransFileDialog(c), t); },
     "退出",
     "文件传输中，关闭会导致文件传输中断，是否退出？",
     {{"取消", Type::info}, {"退出", Type::primary}}},
    {"transferExpire",
     [](QWidget* c, Trace* t) {
         DialogUtils::showTransferExpire(c, record(t, "quit"), record(t, "continue"));
         return Answer();
     },
     "会员权益到期，转写功能暂停",
     "请至Corvane录音笔App开通录音笔会员服务。您可以选择继续录制纯音频文件。",
     {{"退出", Type::info}, {"继续录音", Type::primary}}},
    {"benefitsExpire",
     [](QWidget* c, Trace* t) {
         DialogUtils::showMembershipBenefitsExpire(c, record(t, "pressed"));
         return Answer();
     },
     "会员权益已到期",
     "如继续使用，请至Corvane录音笔App续费录音笔会员服务。",
     {{"知道了", Type::primary}}},
    {"benefitsExpireWithoutAction",
     [](QWidget* c, Trace*) {
         // Leaves the optional action out. Text and button must match the row above, and the
         // button must still close the dialog with no action to run.
         DialogUtils::showMembershipBenefitsExpire(c);
         return Answer();
     },
     "会员权益已到期",
     "如继续使用，请至Corvane录音笔App续费录音笔会员服务。",
     {{"知道了", Type::primary}}},
    {"noVip",
     [](QWidget* c, Trace* t) {
         DialogUtils::showNoVipDialog(c, record(t, "pressed"));
         return Answer();
     },
     "暂无会员权益",
     "请开通录音笔会员服务或购买时长",
     {{"知道了", Type::primary}}},
    {"noVipWithoutAction",
     [](QWidget* c, Trace*) {
         DialogUtils::showNoVipDialog(c);
         return Answer();
     },
     "暂无会员权益",
     "请开通录音笔会员服务或购买时长",
     {{"知道了", Type::primary}}},
    {"claimBenefits",
     [](QWidget* c, Trace* t) {
         DialogUtils::showClaimMembershipBenefits(c, record(t, "confirm"));
         return Answer();
     },
     "当前账号还未领取硬件权益",
     "如继续使用，请至Corvane录音笔App领取硬件权益。",
     {{"知道了", Type::primary}}},
};

// Looks a row up by its name and returns a reference into the static table, valid for the whole
// run.
const EntryCase& entry(const char* name) {
    for (const auto& e : kEntries)
        if (std::string(e.name) == name) return e;
    // An unknown name, such as a misspelt one in the control table, fails the test at once with
    // that name instead of testing some other entry.
    throw std::logic_error(name);
}

class DialogTest : public ComponentTest {
protected:
    void SetUp() override {
        // Must come first: root, which the page below is parented to and sized from, belongs to
        // the base fixture.
        ComponentTest::SetUp();
        DialogUtils::setUsageReporter([this](const QString& id) { reports.push_back(id); });
        page = new QWidget(root);
        page->setGeometry(root->rect());
        page->show();
    }
    void TearDown() override {
        // The installed reporter captures this fixture, so it is replaced before the fixture goes
        // away; otherwise a later report would call into a dead object.
        DialogUtils::setUsageReporter({});
        ComponentTest::TearDown();
    }
    // Lists the dialogs still open, in the layer's order with the newest last. Closed ones are
    // filtered out because they may remain in the layer for a while after closing.
    std::vector<ModalDialog*> dialogs() const {
        std::vector<ModalDialog*> out;
        for (QWidget* w : layer->entries())
            if (auto d = qobject_cast<ModalDialog*>(w); d && !d->isClosed()) out.push_back(d);
        return out;
    }
    // Opens `e` over the page and watches the dialog's close and its answer
    // (the entry's own for the questions).
    ModalDialog* open(const EntryCase& e) {
        answer = e.open(page, &trace);
        flush();
        auto all = dialogs();
        if (all.empty()) return nullptr;
        // The newest dialog is the one just opened, even if others lie beneath it.
        ModalDialog* d = all.back();
        QObject::connect(d, &ModalDialog::closed, d, [this] { trace.push_back("closed"); });
        // For questions the opener has already hooked the answer. Attaching again would put
        // "answer" into the trace twice.
        if (!answer) answerOf(d->result(), &trace);
        return d;
    }
    // Maps a name from the control table to an object name: "closeIcon" is used as it is, while
    // "同意" becomes "dialogButton_同意".
    static QWidget* control(ModalDialog* d, const QString& name) {
        return d->findChild<QWidget*>(name == "closeIcon" ? name : "dialogButton_" + name);
    }
    // Returns the text as the user reads it, or a null string if the label does not exist, so a
    // missing label shows up as a text mismatch. Rich text is stripped of its markup; other labels
    // are returned unchanged, so literal angle brackets survive.
    static QString text(ModalDialog* d, const char* objectName) {
        auto label = d->findChild<QLabel*>(objectName);
        if (!label) return {};
        // The agreement's paragraph is coloured piece by piece.
        QTextDocument doc;
        doc.setHtml(label->text());
        return label->textFormat() == Qt::RichText ? doc.toPlainText() : label->text();
    }

    QWidget* page = nullptr;
    Trace trace;
    std::vector<QString> reports;
    Answer answer;
};

class DialogEntryLookTest : public DialogTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DialogEntryLookTest, ShowsItsTextsAndButtonsModallyOverTheWindow) {
    const auto& e = GetParam();
    ModalDialog* d = open(e);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->geometry(), root->rect());  // the barrier covers the window
    EXPECT_EQ(text(d, "dialogTitle"), e.title);
    EXPECT_EQ(text(d, "dialogMessage"), e.message);
    EXPECT_EQ(d->card()->width(), 408);
    // Equal centres mean the card sits in the middle of the barrier, and so of the window.
    EXPECT_EQ(d->card()->geometry().center(), d->rect().center());
    auto buttons = d->findChildren<CorvaneElevatedButton*>();
    // findChildren follows the object tree, not the screen. Sorting by x gives the left-to-right
    // order that the table lists; it presumes the buttons share a parent, since x() is relative to
    // it.
    std::sort(buttons.begin(), buttons.end(), [](auto a, auto b) { return a->x() < b->x(); });
    std::vector<std::pair<QString, Type>> seen;
    for (auto b : buttons) seen.emplace_back(b->text(), b->options().type);
    EXPECT_EQ(seen, e.buttons);
    // The buttons sit at the right end of their row; a tap outside does nothing.
    ASSERT_FALSE(buttons.isEmpty());
    // Maps the right edge of the last button into card coordinates, where it should lie at 376,
    // that is 32 in from the card's 408, give or take 4.
    EXPECT_NEAR(buttons.back()->mapTo(d->card(), QPoint(buttons.back()->width(), 0)).x(), 408 - 32, 4);
    tapAt(QPoint(20, 20));
    EXPECT_FALSE(d->isClosed());
    // Since open hooked both the close and the answer, an empty trace shows that the outside tap
    // set off none of them, nor an action.
    EXPECT_TRUE(trace.empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, DialogEntryLookTest, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

struct ControlCase {
    const char* entry;
    QString control;  // a button text, or "closeIcon"
    Trace trace;      // actions and the close, in order
    // Left empty for entries that are not questions, in which case the value is not checked; the
    // trace still is.
    std::optional<bool> answer;
    // Left out, this means that no report may arrive, since the comparison always runs. That is
    // how the close icon of "logout" is held to silence while its "取消" must report.
    std::vector<QString> reports;
};

class DialogControlTest : public DialogTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(DialogControlTest, ClosesAnswersRunsAndReports) {
    const auto& c = GetParam();
    ModalDialog* d = open(entry(c.entry));
    ASSERT_TRUE(d);
    QWidget* target = control(d, c.control);
    ASSERT_TRUE(target) << c.control.toStdString();
    tapAt(centreIn(target, root));
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(reports, c.reports);
    // The dialog must already count as closed here, before the extra flush below.
    EXPECT_TRUE(dialogs().empty());
    if (c.answer) {
        // A row that expects a value must name an entry that asks; for the others the holder is
        // empty and the next line would dereference null.
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.answer);
    }
    // Closed once: nothing further happens afterwards.
    flush();
    EXPECT_EQ(trace, c.trace);
}

// Shared by the rows below and matched literally in control, so both must keep the same spelling.
const QString kClose = "closeIcon";

// "answer" last everywhere: an awaiting caller sees what the action left.
INSTANTIATE_TEST_SUITE_P(Controls, DialogControlTest,
                         ::testing::Values(ControlCase{"usbBreak", "知道了", {"closed", "confirm", "answer"}},
                                           // The close icon runs the confirm action just before closing.
                                           ControlCase{"usbBreak", kClose, {"confirm", "closed", "answer"}},
                                           ControlCase{"logout", "取消", {"closed", "answer"}, {}, {"FD2508002002"}},
                                           ControlCase{"logout", "退出登录", {"closed", "logout", "answer"}},
                                           ControlCase{"logout", kClose, {"closed", "answer"}},  // no report
                                           ControlCase{"agreement", "取消", {"closed", "answer"}},
                                           ControlCase{"agreement", "同意", {"closed", "agree", "answer"}},
                                           ControlCase{"agreement", kClose, {"closed", "answer"}},
                                           ControlCase{"nameClash", "取消", {"closed", "cancel", "answer"}, false},
                                           ControlCase{"nameClash", "保存两者", {"closed", "keepBoth", "answer"}, true},
                                           ControlCase{"nameClash", "替换", {"closed", "replace", "answer"}, true},
                                           // Acts as "取消".
                                           ControlCase{"nameClash", kClose, {"cancel", "closed", "answer"}, false},
                                           ControlCase{"exitDuringTransfer", "取消", {"closed", "answer"}, false},
                                           ControlCase{"exitDuringTransfer", "退出", {"closed", "answer"}, true},
                                           ControlCase{"exitDuringTransfer", kClose, {"closed", "answer"}, false},
                                           ControlCase{"transferExpire", "退出", {"closed", "quit", "answer"}},
                                           ControlCase{"transferExpire", "继续录音", {"closed", "continue", "answer"}},
                                           ControlCase{
                                               "transferExpire", kClose, {"closed", "answer"}},  // neither action
                                           ControlCase{"benefitsExpire", "知道了", {"closed", "pressed", "answer"}},
                                           ControlCase{"benefitsExpire", kClose, {"closed", "answer"}},
                                           ControlCase{"benefitsExpireWithoutAction", "知道了", {"closed", "answer"}},
                                           ControlCase{"noVip", "知道了", {"closed", "pressed", "answer"}},
                                           ControlCase{"noVip", kClose, {"closed", "answer"}},
                                           ControlCase{"noVipWithoutAction", "知道了", {"closed", "answer"}},
                                           ControlCase{"claimBenefits", "知道了", {"closed", "confirm", "answer"}},
                                           ControlCase{"claimBenefits", kClose, {"closed", "answer"}}),
                         [](const auto& info) {
                             // The index keeps names unique, as an entry recurs once per control:
                             // "usbBreak_0", "usbBreak_1", "logout_2". The control's text cannot
                             // serve instead, because GoogleTest wants ASCII letters, digits and
                             // underscores in parameter names.
                             std::string name = std::string(info.param.entry) + "_" + std::to_string(info.index);
                             return name;
                         });

// A dialog torn down without an answer completes its awaiting code with false.
class DialogTeardownTest : public DialogTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DialogTeardownTest, DestroyedWithoutAnAnswerCompletesFalse) {
    const auto& e = GetParam();
    ModalDialog* d = open(e);
    ASSERT_TRUE(d);
    // For a plain dialog this watches the result a second time, without the trace. The watcher
    // from open still records, so "answer" appears once in either case.
    Answer result = answer ? answer : answerOf(d->result());
    // Guards the check after the deletion: the false must come from the teardown and not have been
    // there before.
    EXPECT_FALSE(result->has_value());
    // Deletes the dialog directly instead of closing it, so no "closed" is expected in the trace
    // either.
    delete d;
    flush();
    ASSERT_TRUE(result->has_value());
    // The first star opens the shared pointer, the second the optional.
    EXPECT_FALSE(**result);
    EXPECT_EQ(trace, Trace{"answer"});  // no action runs
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, DialogTeardownTest, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the entries that hold a body of another part -------------------------

struct BodyCase {
    const char* name;
    std::function<void(QWidget* context, DialogUtils::BodyFactory)> open;
    // Width is compared in each case, height only if it is above zero.
    QSize cardSize;  // a zero height: the body's own height
};

class DialogBodyTest : public DialogTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DialogBodyTest, HoldsTheBodyWhichClosesItsOwnDialog) {
    const auto& c = GetParam();
    // Becomes null when the widget is destroyed, which is how the end of the test can tell that
    // the body went with its dialog.
    QPointer<QWidget> body;
    c.open(page, [&] {
        auto w = new QWidget;
        w->setObjectName("body");
        // Gives the body a known size. Entries that fit their card to the body must come out 300
        // wide, while the others impose their own width, 408 or 620.
        w->setMinimumSize(300, 200);
        body = w;
        return w;
    });
    flush();
    ASSERT_EQ(dialogs().size(), 1u);
    ModalDialog* d = dialogs().front();
    ASSERT_TRUE(body);
    // The body finds its dialog from inside, which is what lets a hosted widget close it without
    // being handed a pointer.
    EXPECT_EQ(ModalDialog::of(body), d);
    EXPECT_EQ(d->card()->width(), c.cardSize.width());
    if (c.cardSize.height() > 0) {
        EXPECT_EQ(d->card()->height(), c.cardSize.height());
    }
    tapAt(QPoint(10, 10));  // not on a tap outside
    EXPECT_FALSE(d->isClosed());
    // Passes the body, not the dialog, to take the same route as a widget that closes its own
    // window.
    ModalDialog::closeFrom(body, false);
    flush();
    EXPECT_TRUE(dialogs().empty());
    EXPECT_FALSE(body);
}

// Two ways of sizing: the update window and the feedback dialog have a set width, the other two
// follow the body's minimum of 300. Only the update window also sets the height. It returns a
// task, hence startTask around it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DialogBodyTest,
    ::testing::Values(
        BodyCase{"updateWindow",
                 [](QWidget*, DialogUtils::BodyFactory b) { fw::startTask(DialogUtils::openUpdateWindow(b), "test"); },
                 QSize(620, 444)},
        BodyCase{"feedback", [](QWidget* c, DialogUtils::BodyFactory b) { DialogUtils::showFeedbackDialog(c, b); },
                 QSize(408, 0)},
        BodyCase{"equityComparison",
                 [](QWidget*, DialogUtils::BodyFactory b) { DialogUtils::showEquityComparisonDialog(b); },
                 QSize(300, 0)},
        BodyCase{"userGuide", [](QWidget*, DialogUtils::BodyFactory b) { DialogUtils::showUserGuideDialog(b); },
                 QSize(300, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The task must finish once the window is up, not once the user closes it; otherwise an awaiting
// caller would hang behind an open window.
TEST_F(DialogTest, UpdateWindowCompletesAsSoonAsItIsShown) {
    bool done = false;
    fw::startTask(
        [](bool* flag) -> QCoro::Task<void> {
            co_await DialogUtils::openUpdateWindow([] { return new QWidget; });
            *flag = true;
        }(&done),
        "test");
    // Checked without a flush, so completion may not depend on a later turn of the event loop.
    EXPECT_TRUE(done);
    EXPECT_EQ(dialogs().size(), 1u);
}

// A file name can contain markup characters. With QLabel's automatic format "<b>a.wav</b>" would
// appear as a bold a.wav, so the message has to set plain text explicitly.
TEST_F(DialogTest, TheClashMessageIsPlainText) {
    answerOf(DialogUtils::showCommonDialog("<b>a.wav</b>", {}, {}, {}));
    ASSERT_EQ(dialogs().size(), 1u);
    auto label = dialogs().front()->findChild<QLabel*>("dialogMessage");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>a.wav</b>");
}

TEST_F(DialogTest, NothingIsShownBeforeTheRootWindowExists) {
    // Takes the overlay layer away to reproduce the state before a root window exists.
    OverlayLayer::resetForTesting();
    flush();
    Trace t;
    // With no layer to show on, plain entries return null, so their callers must allow for that;
    // the action is dropped, not run.
    EXPECT_EQ(DialogUtils::showNoVipDialog(nullptr, record(&t, "x")), nullptr);
    EXPECT_EQ(DialogUtils::showLogoutDialog(nullptr, record(&t, "x")), nullptr);
    // A question has no null to return. It completes with false instead, so awaiting code goes on
    // as if the user had declined.
    auto answer = answerOf(DialogUtils::showAppExitWhenTransFileDialog());
    flush();
    ASSERT_TRUE(answer->has_value());
    EXPECT_FALSE(**answer);
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(root->findChildren<ModalDialog*>().isEmpty());
}

// Two questions at once: each completes with its own answer.
TEST_F(DialogTest, StackedQuestionsAnswerIndependently) {
    auto first = answerOf(DialogUtils::showAppExitWhenTransFileDialog(page));
    auto second = answerOf(DialogUtils::showCommonDialog("x", {}, {}, {}));
    ASSERT_EQ(dialogs().size(), 2u);
    // The newest lies uppermost and takes the tap.
    tapAt(centreIn(control(dialogs().back(), "替换"), root));
    EXPECT_EQ(*second, true);
    // Answering the upper question must leave the lower one pending, not complete it along the
    // way.
    EXPECT_FALSE(first->has_value());
    // The answered dialog no longer counts as open, so back() is now the first question.
    tapAt(centreIn(control(dialogs().back(), "退出"), root));
    EXPECT_EQ(*first, true);
}

}  // namespace
