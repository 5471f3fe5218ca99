// Export to a chosen folder: the folder choice (with a scripted picker in
// place of the desktop's dialog), the exported files of real projects in a
// real database, and the notice of the outcome.
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <QTreeView>
#include <QWindow>

#include <deque>
#include <functional>
#include <future>
#include <set>

#include "app/components/overlay_layer.h"
#include "app/framework/callback_awaiter.h"
#include "app/l10n/app_localizations.h"
#include "app/models/project_file/project_file_util.h"
#include "app/pages/project_actions/download/directory_picker.h"
#include "app/pages/project_actions/download/download_util.h"
#include "app/pages/project_actions/download/project_export.h"
#include "tests/app/models/project_file/project_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/small_disk.h"

namespace project_test {
namespace {

using quarn::ProjectInfo;
using tovmar::Attribute;
using tovmar::Segment;
using Outcome = DirectoryChoice::Outcome;

// Answers each dialog with the next scripted choice (cancelled when none is
// left), or holds it open until release() when holding.
class ScriptedPicker : public DirectoryPicker {
public:
    // Noted before the answer is worked out, so cancelled and held dialogs count as well.
    struct Call {
        QString title;
        QString initialFolder;
    };

    // With `hold` set the coroutine suspends until release(); otherwise it takes the front of
    // `script` and finishes without suspending. Answers are used up in the order in which dialogs
    // open, so a test that expects a retry has to script two.
    QCoro::Task<DirectoryChoice> chooseDirectory(QWidget*, QString title, QString initialFolder) override {
        calls.push_back({title, initialFolder});
        if (hold) {
            // The resolve function is kept in the picker, which therefore has to outlive the held
            // dialog. A QCoro task starts running at once, so m_pending is already set when the
            // caller gets its task back.
            co_return co_await fw::awaitCallback<DirectoryChoice>([this](auto resolve) { m_pending = resolve; });
        }
        // Stays as constructed when the script is empty, which callers see as a cancelled dialog.
        DirectoryChoice next;
        if (!script.empty()) {
            next = script.front();
            script.pop_front();
        }
        co_return next;
    }

    // Clears `hold` before resolving, because resolving can resume the waiting code at once, and a
    // dialog opened from there has to follow the script. Without a held dialog it just clears the
    // flag. Call it once for a held dialog, since m_pending is kept afterwards.
    void release(DirectoryChoice choice) {
        hold = false;
        if (m_pending) m_pending(choice);
    }

    std::deque<DirectoryChoice> script;
    // Grows over the whole test, so counts taken from it are totals and not per request.
    std::vector<Call> calls;
    bool hold = false;

private:
    std::function<void(DirectoryChoice)> m_pending;
};

// Runs DownloadUtil on a scratch home and a scratch export folder, with the scripted picker in
// place of the dialog. DownloadUtil is reached through static functions and keeps the picker
// between calls, so it is reset both before and after a test; otherwise one test's choices could
// reach the next.
class DownloadFixture : public ProjectFixture {
protected:
    // The base fixture goes first, since home() and target() are built on its support() folder.
    // HOME then points into that folder before DownloadUtil is used, so a lookup of ~/Downloads
    // lands there.
    void SetUp() override {
        ProjectFixture::SetUp();
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home()));
        // Removed so that a profile folder from the surrounding environment cannot compete with
        // the scratch HOME.
        qunsetenv("USERPROFILE");
        QDir().mkpath(home());
        // The export folder exists from the start, but ~/Downloads does not: a case that needs it
        // makes it itself.
        QDir().mkpath(target());
        DownloadUtil::resetForTesting();
        DownloadUtil::setDirectoryPicker(&m_picker);
    }
    // DownloadUtil was given the address of m_picker, a member that dies with the fixture, so the
    // picker is taken away first. The base fixture, whose folder the rest relies on, goes last.
    void TearDown() override {
        DownloadUtil::setDirectoryPicker(nullptr);
        DownloadUtil::resetForTesting();
        qputenv("HOME", m_oldHome);
        ProjectFixture::TearDown();
    }

    QString home() const { return support() + "/home"; }
    QString target() const { return support() + "/export"; }

    // Plays a caller's whole part: it scripts one chosen folder, runs the export to its end and
    // shows the report. A notice can therefore be looked for right after this returns. Tests of a
    // cancelled dialog, or of an export that shows nothing by itself, call action() directly.
    ExportReport exportTo(const QString& folder, std::vector<ProjectInfo> projects, const QString& kind) {
        m_picker.script.push_back({Outcome::Chosen, folder, {}});
        // The recordings are copied on a worker: the loop runs meanwhile.
        const ExportReport report = awaitTask(DownloadUtil::action(nullptr, std::move(projects), kind));
        DownloadUtil::showOutcome(report);  // as the library and the review pages do
        return report;
    }

    // A finished recording: WAV file, and transcripts when given.
    ProjectInfo recording(const QString& scene, const QByteArray& wav,
                          const std::optional<std::vector<Segment>>& original,
                          const std::optional<std::vector<Segment>>& translation = std::nullopt) {
        ProjectInfo project = finished(ProjectFileUtil::initProjectInfo(scene, "meeting", "cn")).value();
        // The bytes are on disk before initWavAudioFile() is called for them. They need not be a
        // playable recording: the tests pass short texts such as "RIFF-1" and compare what
        // arrives.
        writeAll(ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav"), wav);
        EXPECT_TRUE(finished(ProjectFileUtil::initWavAudioFile(project, 1000)));
        // nullopt makes no transcript at all, while an empty vector makes a transcript without
        // segments. The export has to cope with both, so keep them apart.
        if (original) {
            EXPECT_TRUE(
                awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "ast_original", *original)));
        }
        if (translation) {
            EXPECT_TRUE(
                awaitTask(ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "ast_translation", *translation)));
        }
        return project;
    }

    // Lists plain files in the project's own export folder. A folder that was never made gives an
    // empty set.
    std::set<QString> exported(const ProjectInfo& project) const {
        const QStringList names = QDir(target() + "/" + project.fileName).entryList(QDir::Files);
        return {names.begin(), names.end()};
    }

    ScriptedPicker m_picker;
    QByteArray m_oldHome;
};

// A final segment. nullopt gives a segment without text, which must add nothing to the exported
// text.
Segment piece(std::optional<QString> text) { return Segment{std::move(text), Attribute{.isFinal = true}}; }

// The folder the dialog starts in.
struct InitialCase {
    const char* name;
    std::function<std::optional<QString>(const QString& root)> stored;  // root: a scratch folder
    // When false the scratch home has no ~/Downloads to fall back on.
    bool downloadsExists;
    // An empty result means that the dialog is given no folder to start in.
    std::function<QString(const QString& root)> expected;
};

// GoogleTest finds this function by the argument's type and prints the name of a failing case in
// place of its raw bytes.
void PrintTo(const InitialCase& c, std::ostream* os) { *os << c.name; }

class InitialFolder : public DownloadFixture, public ::testing::WithParamInterface<InitialCase> {};

// The script stays empty, so the dialog is cancelled in each case. What is checked is the folder
// offered to the dialog, and that cancelling does not change what was stored.
TEST_P(InitialFolder, ComesFromTheRememberedFolderOrDownloadsAndCancellingKeepsIt) {
    const QString root = support() + "/scratch";
    QDir().mkpath(root + "/last");
    if (GetParam().downloadsExists) QDir().mkpath(home() + "/Downloads");
    const std::optional<QString> stored = GetParam().stored(root);
    // nullopt skips the call, so "nothing was ever remembered" is a different case from a
    // remembered empty string.
    if (stored) {
        ASSERT_TRUE(DownloadUtil::setLastFolder(*stored));
    }

    EXPECT_EQ(finished(DownloadUtil::pickDirectory()), std::nullopt);
    ASSERT_EQ(m_picker.calls.size(), 1u);
    EXPECT_EQ(m_picker.calls[0].title, "选择文件夹");
    EXPECT_EQ(m_picker.calls[0].initialFolder, GetParam().expected(root));
    // Compared with the text as stored: "root//last/./" is offered to the dialog as "root/last",
    // yet stays untidy in the setting.
    EXPECT_EQ(DownloadUtil::lastFolder(), stored) << "a cancelled dialog leaves the remembered folder alone";
}

// A remembered folder that cannot be used gives no start folder. It is not replaced by Downloads:
// "folder_gone" has a Downloads folder and still expects nothing.
const auto kNone = [](const QString&) { return QString(); };

// Downloads is expected just where nothing is remembered. The path of "a_file" climbs from
// scratch/last up to support() and down to database/default.sqlite, so it names a file and not a
// folder. The network share and the relative path are turned down as well, both with Downloads
// present.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialFolder,
    ::testing::Values(
        InitialCase{"unset_uses_downloads", [](const QString&) { return std::nullopt; }, true,
                    [](const QString&) { return qEnvironmentVariable("HOME") + "/Downloads"; }},
        InitialCase{"empty_without_downloads_has_none", [](const QString&) { return QString(); }, false, kNone},
        InitialCase{"existing_folder", [](const QString& root) { return root + "/last"; }, true,
                    [](const QString& root) { return root + "/last"; }},
        InitialCase{"untidy_existing_folder", [](const QString& root) { return root + "//last/./"; }, false,
                    [](const QString& root) { return root + "/last"; }},
        InitialCase{"folder_gone", [](const QString& root) { return root + "/gone"; }, true, kNone},
        InitialCase{"a_file", [](const QString& root) { return root + "/last/../../database/default.sqlite"; }, true,
                    kNone},
        InitialCase{"network_share", [](const QString&) { return QString("//server/share"); }, true, kNone},
        InitialCase{"relative_path", [](const QString&) { return QString("scratch/last"); }, true, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

struct DialogCase {
    const char* name;
    // In the order of the dialogs. The path of a Chosen answer is left empty here, because
    // target() is known only once the fixture runs; the test fills it in.
    std::vector<DirectoryChoice> answers;
    bool chosen;
    // 2 where the first failure reads as a bad parameter, otherwise 1.
    size_t dialogs;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DialogOutcome : public DownloadFixture, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogOutcome, AChosenFolderIsRememberedAndABadParameterGetsOnePlainRetry) {
    // The answers are copied, so filling in the path does not change the shared parameter.
    for (DirectoryChoice answer : GetParam().answers) {
        if (answer.outcome == Outcome::Chosen) answer.path = target();
        m_picker.script.push_back(answer);
    }
    // Remembers a folder other than target(), so that a kept setting and a replaced one give
    // different results below.
    ASSERT_TRUE(DownloadUtil::setLastFolder(home()));
    const auto chosen = finished(DownloadUtil::pickDirectory());
    EXPECT_EQ(chosen, GetParam().chosen ? std::optional<QString>(target()) : std::nullopt);
    EXPECT_EQ(DownloadUtil::lastFolder(), GetParam().chosen ? target() : home());
    ASSERT_EQ(m_picker.calls.size(), GetParam().dialogs);
    // The retry drops both the title and the start folder, the two parameters that the first
    // dialog could have stumbled over.
    if (GetParam().dialogs == 2) {
        EXPECT_TRUE(m_picker.calls[1].title.isEmpty());
        EXPECT_TRUE(m_picker.calls[1].initialFolder.isEmpty());
    }
}

// The failure's text decides about the retry: an HRESULT code, English wording in mixed case and
// Chinese wording each lead to a second dialog, while "no display" ends the request at once.
// "twice_failed" shows that the retry happens once: its second failure is as bad as the first, and
// still no third dialog opens.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogOutcome,
    ::testing::Values(
        DialogCase{"chosen", {{Outcome::Chosen, {}, {}}}, true, 1},
        DialogCase{"cancelled", {{Outcome::Cancelled, {}, {}}}, false, 1},
        DialogCase{
            "code_then_chosen", {{Outcome::Failed, {}, "HRESULT 0x80070057"}, {Outcome::Chosen, {}, {}}}, true, 2},
        DialogCase{
            "wording_then_chosen", {{Outcome::Failed, {}, "Invalid ARGUMENT"}, {Outcome::Chosen, {}, {}}}, true, 2},
        DialogCase{
            "chinese_then_cancelled", {{Outcome::Failed, {}, "参数错误"}, {Outcome::Cancelled, {}, {}}}, false, 2},
        DialogCase{
            "twice_failed", {{Outcome::Failed, {}, "bad parameter"}, {Outcome::Failed, {}, "bad parameter"}}, false, 2},
        DialogCase{"other_failure", {{Outcome::Failed, {}, "no display"}}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class Export : public DownloadFixture {};

TEST_F(Export, ASecondRequestWhileTheDialogIsOpenEndsAtOnce) {
    // Keeps the first dialog open, so that the second request arrives while the first is still
    // suspended.
    m_picker.hold = true;
    std::optional<std::optional<QString>> first;
    auto pending = captureInto(DownloadUtil::pickDirectory(), &first);
    EXPECT_FALSE(first.has_value());
    // Ends without reaching the picker: the report says that no folder was chosen, and the number
    // of calls stays at 1.
    const auto second = finished(DownloadUtil::action(nullptr, {}, "download_all"));
    EXPECT_FALSE(second.folderChosen);
    EXPECT_EQ(m_picker.calls.size(), 1u);

    // Resumes the first request inside this call, so its result can be read on the next line
    // without running the loop. It also ends the holding, so the dialog after it follows the
    // script again.
    m_picker.release({Outcome::Chosen, target(), {}});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, target());
    m_picker.script.push_back({Outcome::Cancelled, {}, {}});
    finished(DownloadUtil::pickDirectory());
    EXPECT_EQ(m_picker.calls.size(), 2u) << "the guard is released when the dialog ends";
}

// `kind` is the text handed to action(); the two flags say which of <fileName>.wav and
// <fileName>.txt have to appear.
struct KindCase {
    const char* kind;
    bool audio;
    bool text;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class ExportKind : public DownloadFixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ExportKind, CopiesTheWavAndWritesTheTranscriptText) {
    // 16 bytes of header text and 5000 of data. The copy is compared byte for byte, so a file cut
    // short or changed on the way would show.
    const QByteArray wav = "RIFF....WAVEfmt " + QByteArray(5000, '\x01');
    // The middle segment has no text. The other two must join directly, "第一句。" and " second.",
    // with no separator added between them.
    const ProjectInfo project =
        recording("transcribe", wav, std::vector<Segment>{piece("第一句。"), piece(std::nullopt), piece(" second.")});
    const ExportReport report = exportTo(target(), {project}, GetParam().kind);
    EXPECT_TRUE(report.succeeded()) << report.failures.join("; ").toStdString();
    EXPECT_EQ(report.projectsExported, 1);

    // The whole set of names is compared, so a file that was not asked for fails the test too:
    // "download_audio" expects the .wav and nothing beside it.
    std::set<QString> expected;
    if (GetParam().audio) expected.insert(project.fileName + ".wav");
    if (GetParam().text) expected.insert(project.fileName + ".txt");
    EXPECT_EQ(exported(project), expected);
    const QString folder = target() + "/" + project.fileName;
    if (GetParam().audio) {
        EXPECT_EQ(readAll(folder + "/" + project.fileName + ".wav"), wav);
    }
    if (GetParam().text) {
        EXPECT_EQ(readAll(folder + "/" + project.fileName + ".txt"), "第一句。 second.");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportKind,
                         ::testing::Values(KindCase{"download_all", true, true},
                                           KindCase{"download_audio", true, false},
                                           KindCase{"download_doc", false, true},
                                           KindCase{"download_trans_txt", false, true}),
                         [](const auto& info) { return std::string(info.param.kind); });

// The first project has no transcript and the second has two without segments. Under
// "download_all" neither is a failure and neither leaves an empty .txt behind. A text-only export
// of a project without transcript records does fail; see the "noTranscriptRecordTextOnly" case.
TEST_F(Export, ProjectsWithoutTranscriptsOrWithEmptyOnesGetNoTextFile) {
    const ProjectInfo bare = recording("transcribe", "RIFF-1", std::nullopt);
    const ProjectInfo silent = recording("translation", "RIFF-2", std::vector<Segment>{}, std::vector<Segment>{});
    const ExportReport report = exportTo(target(), {bare, silent}, "download_all");
    EXPECT_TRUE(report.succeeded()) << report.failures.join("; ").toStdString();
    EXPECT_EQ(exported(bare), std::set<QString>{bare.fileName + ".wav"});
    EXPECT_EQ(exported(silent), std::set<QString>{silent.fileName + ".wav"});
}

TEST(ExportText, TranslationComesFirstUnderHeadingsWhenBothHaveSegments) {
    const std::vector<Segment> original = {piece("你好"), piece("世界")};
    const std::vector<Segment> translation = {piece("Hello "), piece(std::nullopt), piece("world")};
    // Segments are joined without separators, so "Hello ", a segment without text and "world" give
    // "Hello world". The headings appear because both sides have text, and a blank line parts
    // them.
    EXPECT_EQ(ProjectExport::composeText(original, translation), "译文:\nHello world\n\n原文:\n你好世界");
    // A translation alone loses its heading but keeps the two line ends after it, whereas an
    // original alone, on the next line, ends without any.
    EXPECT_EQ(ProjectExport::composeText({}, translation), "Hello world\n\n");
    EXPECT_EQ(ProjectExport::composeText(original, {}), "你好世界");
    EXPECT_EQ(ProjectExport::composeText({}, {}), "");
    // A list whose segments have no text gives the same empty result as an empty list.
    EXPECT_EQ(ProjectExport::composeText({piece(std::nullopt)}, {}), "");
}

TEST_F(Export, AFailedProjectIsReportedAndTheOthersAreStillExported) {
    const ProjectInfo blocked = recording("transcribe", "RIFF-1", std::vector<Segment>{piece("a")});
    const ProjectInfo fine = recording("transcribe", "RIFF-2", std::vector<Segment>{piece("b")});
    // A plain file under that name keeps the export folder from being made, which fails this
    // project alone.
    writeAll(target() + "/" + blocked.fileName, "a file holds the export folder's name");

    const ExportReport report = exportTo(target(), {blocked, fine}, "download_all");
    EXPECT_TRUE(report.folderChosen);
    EXPECT_FALSE(report.succeeded()) << "a failed export is not a success";
    EXPECT_EQ(report.projectsExported, 1);
    // The number of lines is left open. What matters is that the first one begins with the
    // project's file name, so a reader can tell which project failed.
    ASSERT_FALSE(report.failures.isEmpty());
    EXPECT_TRUE(report.failures.first().startsWith(blocked.fileName + ": ")) << report.failures.first().toStdString();
    // The file in the way must be left as it was, neither replaced nor removed.
    EXPECT_EQ(readAll(target() + "/" + blocked.fileName), "a file holds the export folder's name");
    EXPECT_EQ(exported(fine), (std::set<QString>{fine.fileName + ".wav", fine.fileName + ".txt"}));
}

TEST_F(Export, ProjectsOfTheSameNameShareOneFolderAndTheLaterWins) {
    const ProjectInfo first = recording("transcribe", "RIFF-first", std::vector<Segment>{piece("one")});
    ProjectInfo second = recording("transcribe", "RIFF-second", std::vector<Segment>{piece("two")});
    second.fileName = first.fileName;  // the export folder follows the name, not the folder on disk
    // Projects are exported in the order given, so the second writes its text over the first one's
    // and "two" is what remains. This counts as a success.
    const ExportReport report = exportTo(target(), {first, second}, "download_doc");
    EXPECT_TRUE(report.succeeded());
    EXPECT_EQ(readAll(target() + "/" + first.fileName + "/" + first.fileName + ".txt"), "two");
}

TEST_F(Export, ACancelledDialogExportsNothing) {
    const ProjectInfo project = recording("transcribe", "RIFF", std::vector<Segment>{piece("a")});
    m_picker.script.push_back({Outcome::Cancelled, {}, {}});
    // Calls action() directly, because exportTo() scripts a chosen folder of its own.
    const ExportReport report = finished(DownloadUtil::action(nullptr, {project}, "download_all"));
    EXPECT_FALSE(report.folderChosen);
    EXPECT_TRUE(QDir(target()).isEmpty());
    // Nothing had been remembered before, and the cancelled dialog adds nothing.
    EXPECT_EQ(DownloadUtil::lastFolder(), std::nullopt);
}

// A window with the overlay layer, so the export's notice can be seen.
class ExportNotice : public DownloadFixture {
protected:
    // A layer left from earlier is dropped before the new window is built. The new one is
    // installed last, on a root that already fills the shown window, since the notice is placed in
    // the middle of that area.
    void SetUp() override {
        DownloadFixture::SetUp();
        OverlayLayer::resetForTesting();
        window = std::make_unique<QWidget>();
        window->resize(1100, 668);
        root = new QWidget(window.get());
        root->setGeometry(window->rect());
        window->show();
        OverlayLayer::install(root);
    }
    // Deleting the window deletes root with it. The layer is reset next, and events still queued
    // are run before the database fixture under it is taken down.
    void TearDown() override {
        window.reset();
        OverlayLayer::resetForTesting();
        QCoreApplication::processEvents();
        DownloadFixture::TearDown();
    }
    // Pending deferred deletions are delivered first, so a toast already given up with
    // deleteLater() is not found again. Returns null when no toast is shown, which the tests use
    // to prove silence.
    QWidget* notice() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return root->findChild<QWidget*>("toast", Qt::FindDirectChildrenOnly);
    }
    // Where the project's transcript of `jsonType` lies.
    static QString transcriptOf(const ProjectInfo& project, const QString& jsonType) {
        const auto files = finished(QuarnUtil::findByProjectInfoId(project.id));
        // A failed lookup gives an empty path, and so does a project without such a transcript. A
        // test that writes to the path or removes it should check for that first.
        if (!files) return {};
        for (const auto& file : files.value())
            if (file.jsonType == jsonType) return file.filePath;
        return {};
    }

    std::unique_ptr<QWidget> window;
    // A child of `window` and owned by it, so it must not be used once the window has been reset.
    QWidget* root = nullptr;
};

struct OutcomeCase {
    const char* name;
    // When false, the transcript is overwritten with broken JSON before the export.
    bool transcriptReadable;
    QString text;
    QString icon;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ExportOutcome : public ExportNotice, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ExportOutcome, ShowsInTheMiddleOfTheWindowForTwoSeconds) {
    const ProjectInfo project = recording("transcribe", "RIFF", std::vector<Segment>{piece("a")});
    // The list is never closed, so the text does not parse, although its first segment looks
    // complete.
    if (!GetParam().transcriptReadable) writeAll(transcriptOf(project, "ast_original"), "[{\"insert\": \"a\"");
    const ExportReport report = exportTo(target(), {project}, "download_doc");
    EXPECT_EQ(report.succeeded(), GetParam().transcriptReadable);

    QWidget* shown = notice();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("text").toString(), GetParam().text);
    EXPECT_EQ(shown->property("icon").toString(), GetParam().icon);
    // QRect::center() works in whole pixels: for the root, 1100 by 668, it is (549, 333). Rounding
    // may put the two centres one pixel apart.
    EXPECT_LE(std::abs(shown->geometry().center().x() - root->rect().center().x()), 1);
    EXPECT_LE(std::abs(shown->geometry().center().y() - root->rect().center().y()), 1);
    // The fixture's clock is moved by hand: at 1999 ms the notice still stands, and one more
    // millisecond makes 2000 and removes it. This pins the exact limit without real waiting.
    m_clock.advance(1999);
    EXPECT_NE(notice(), nullptr);
    m_clock.advance(1);
    EXPECT_EQ(notice(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportOutcome,
    ::testing::Values(OutcomeCase{"exported", true, "下载成功", "assets/icons/common/icon_success.png"},
                      OutcomeCase{"transcriptUnreadable", false, "下载失败", "assets/icons/common/icon_warn.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// The export shows nothing itself: its callers show the report, and a
// report without a chosen folder shows nothing.
TEST_F(ExportNotice, OnlyTheCallerShowsTheOutcome) {
    const ProjectInfo project = recording("transcribe", "RIFF", std::vector<Segment>{piece("a")});
    m_picker.script.push_back({Outcome::Chosen, target(), {}});
    // The report is a success and yet no toast exists, because showOutcome() has not been called.
    const ExportReport report = finished(DownloadUtil::action(nullptr, {project}, "download_doc"));
    ASSERT_TRUE(report.succeeded());
    EXPECT_EQ(notice(), nullptr);

    m_picker.script.push_back({Outcome::Cancelled, {}, {}});
    DownloadUtil::showOutcome(finished(DownloadUtil::action(nullptr, {project}, "download_doc")));
    EXPECT_EQ(notice(), nullptr);

    // The first report is shown at last. That the notice now appears proves that the nulls above
    // came from silence and not from a layer unable to show anything.
    DownloadUtil::showOutcome(report);
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(notice()->property("text").toString(), "下载成功");
}

// A transcript that cannot be read fails its project's export: no text is
// made from what could be read, the audio is still copied, and the other
// projects are exported. An empty transcript is no failure (see above).
struct UnreadableCase {
    const char* name;
    // The transcript to damage; the project's other one stays readable.
    const char* jsonType;
    std::optional<QByteArray> content;  // none: the file is gone
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableTranscript : public ExportNotice, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableTranscript, FailsItsProjectsExport) {
    // Has both transcripts, of which one is damaged. The readable one must not be exported alone,
    // as if it were the whole text.
    const ProjectInfo broken =
        recording("translation", "RIFF-1", std::vector<Segment>{piece("原文")}, std::vector<Segment>{piece("译文")});
    const ProjectInfo fine = recording("transcribe", "RIFF-2", std::vector<Segment>{piece("b")});
    const QString path = transcriptOf(broken, GetParam().jsonType);
    ASSERT_FALSE(path.isEmpty());
    if (GetParam().content) {
        writeAll(path, *GetParam().content);
    } else {
        ASSERT_TRUE(QFile::remove(path));
    }

    const ExportReport report = exportTo(target(), {broken, fine}, "download_all");
    EXPECT_FALSE(report.succeeded());
    EXPECT_EQ(report.projectsExported, 1);
    // One damaged transcript gives exactly one line, and the line names the file that could not be
    // read.
    ASSERT_EQ(report.failures.size(), 1) << report.failures.join("; ").toStdString();
    EXPECT_EQ(report.failures[0], broken.fileName + ": cannot read the transcript " + path);
    // The audio arrives, yet the project does not count as exported: the report says 1 of 2
    // although both projects have a .wav in the target.
    EXPECT_EQ(exported(broken), std::set<QString>{broken.fileName + ".wav"});
    EXPECT_EQ(exported(fine), (std::set<QString>{fine.fileName + ".wav", fine.fileName + ".txt"}));
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(notice()->property("text").toString(), "下载失败：已导出 1/2 个文件");
}

// The cases fail at different stages: JSON cut off inside a string, valid JSON that is an object
// where a list is needed, bytes that cannot occur in UTF-8, and no file at all. A file of zero
// bytes is a failure too, unlike a transcript that holds an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableTranscript,
    ::testing::Values(UnreadableCase{"originalCutShort", "ast_original", QByteArray("[{\"insert\": \"原")},
                      UnreadableCase{"originalNotAList", "ast_original", QByteArray("{\"insert\": \"a\"}")},
                      UnreadableCase{"translationBadUtf8", "ast_translation", QByteArray("[\"\xff\xfe\"]")},
                      UnreadableCase{"translationEmptyFile", "ast_translation", QByteArray()},
                      UnreadableCase{"originalGone", "ast_original", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Asked for something the project does not have on disk: that project's
// export fails (no "下载成功" for nothing exported), the others go on, and
// a batch says how many of how many were exported.
struct MissingCase {
    const char* name;
    const char* kind;
    // Run after the recordings are made and before the export, on the first project alone.
    std::function<void(const ProjectInfo&)> damage;
    QString failure;  // begins the line, after "<fileName>: "
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingFromProject : public ExportNotice, public ::testing::WithParamInterface<MissingCase> {
public:
    // Public and static, so the functions in the case table, which are not members, can call it.
    // The lookup has to succeed, since its value is read without a check; a project without a WAV
    // record gives an empty path.
    static QString wavOf(const ProjectInfo& project) {
        const auto files = finished(QuarnUtil::findByProjectInfoId(project.id));
        for (const auto& file : files.value())
            if (file.audioType == "mono_wav") return file.filePath;
        return {};
    }
};

TEST_P(MissingFromProject, FailsThatProjectAndTheBatchSaysHowManyWent) {
    // Three projects with the first one damaged: the two after it must still be exported, which
    // gives the 2/3 in the notice and shows that a failure does not end the batch.
    const ProjectInfo broken = recording("transcribe", "RIFF-1", std::vector<Segment>{piece("a")});
    const ProjectInfo fine = recording("transcribe", "RIFF-2", std::vector<Segment>{piece("b")});
    const ProjectInfo also = recording("transcribe", "RIFF-3", std::vector<Segment>{piece("c")});
    GetParam().damage(broken);

    const ExportReport report = exportTo(target(), {broken, fine, also}, GetParam().kind);
    EXPECT_FALSE(report.succeeded());
    EXPECT_EQ(report.projectsExported, 2);
    EXPECT_EQ(report.projectsTotal, 3);
    ASSERT_EQ(report.failures.size(), 1) << report.failures.join("; ").toStdString();
    EXPECT_TRUE(report.failures[0].startsWith(broken.fileName + ": " + GetParam().failure))
        << report.failures[0].toStdString();
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(notice()->property("text").toString(), "下载失败：已导出 2/3 个文件");
    EXPECT_EQ(notice()->property("icon").toString(), "assets/icons/common/icon_warn.png");

    // One project alone: the plain failure.
    m_clock.advance(3000);
    const ExportReport alone = exportTo(target(), {broken}, GetParam().kind);
    EXPECT_FALSE(alone.succeeded());
    EXPECT_EQ(alone.projectsExported, 0);
    ASSERT_NE(notice(), nullptr);
    // With a single project the counts are left out of the text.
    EXPECT_EQ(notice()->property("text").toString(), "下载失败");
}

// "wavFileGone" still has a transcript to write under "download_all" and counts as failed all the
// same. The first two cases remove the file and keep its record; the last two remove the records
// and leave the files, so the export has nothing to look for and gives a different reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingFromProject,
    ::testing::Values(
        MissingCase{"wavFileGone", "download_all",
                    [](const ProjectInfo& p) { ASSERT_TRUE(QFile::remove(MissingFromProject::wavOf(p))); },
                    "the recording is missing: "},
        MissingCase{"wavFileGoneAudioOnly", "download_audio",
                    [](const ProjectInfo& p) { ASSERT_TRUE(QFile::remove(MissingFromProject::wavOf(p))); },
                    "the recording is missing: "},
        MissingCase{"noWavRecord", "download_audio",
                    [](const ProjectInfo& p) {
                        quarn::test::rawSql(QuarnUtil::store()->databaseFile(),
                                            "DELETE FROM FileInfo WHERE audioType = 'mono_wav' AND projectInfoId = " +
                                                std::to_string(p.id));
                    },
                    "the project has no recording"},
        MissingCase{"noTranscriptRecordTextOnly", "download_doc",
                    [](const ProjectInfo& p) {
                        // Removes the records of the transcripts, so a text-only export has
                        // nothing to write. The recording is still there but was not asked for,
                        // and so does not save the project.
                        quarn::test::rawSql(
                            QuarnUtil::store()->databaseFile(),
                            "DELETE FROM FileInfo WHERE fileType = 'json' AND projectInfoId = " + std::to_string(p.id));
                    },
                    "the project has no transcript"}),
    [](const auto& info) { return std::string(info.param.name); });

// An export onto a full disk (a real small tmpfs) says so, in both
// languages, for one project and for several.
struct FullDiskCase {
    const char* name;
    const char* kind;
    // Decides the wording: one project gives the plain failure with its reason, several add the
    // counts.
    int projects;
    QString zh;
    QString en;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskExport : public ExportNotice, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    // The test's loop ends on English, so Chinese is put back for the tests that follow and
    // compare Chinese texts.
    void TearDown() override {
        AppLocalizations::setCurrent(m_chinese);
        ExportNotice::TearDown();
    }
    SmallDisk m_small;
    AppLocalizationsZh m_chinese;
    AppLocalizationsEn m_english;
};

TEST_P(FullDiskExport, NamesTheFullDisk) {
    const FullDiskCase& c = GetParam();
    // Mounted first: the copy's worker threads, started later, share the mount.
    const QString full = support() + "/full";
    QDir().mkpath(full);
    // Where a private mount cannot be made the test is skipped, since the machine and not the
    // export is the cause.
    if (!m_small.mount(QFile::encodeName(full).toStdString(), 256)) GTEST_SKIP() << "no private mount here";
    std::vector<ProjectInfo> projects;
    for (int i = 0; i < c.projects; ++i)
        projects.push_back(recording("transcribe", QByteArray(64 * 1024, 'w'), std::vector<Segment>{piece("a")}));
    // Filled after the recordings are made, so it is the export that meets the full disk and not
    // the set-up.
    ASSERT_TRUE(m_small.fill());

    // The same projects are exported once in each language. The casts give the list one element
    // type, which pointers to two different classes would not.
    for (const AppLocalizations* language :
         {static_cast<const AppLocalizations*>(&m_chinese), static_cast<const AppLocalizations*>(&m_english)}) {
        AppLocalizations::setCurrent(*language);
        // Lets the notice of the pass before run out, so the text read below comes from this
        // export.
        m_clock.advance(3000);
        const ExportReport report = exportTo(full, projects, c.kind);
        EXPECT_FALSE(report.succeeded());
        ASSERT_NE(notice(), nullptr);
        EXPECT_EQ(notice()->property("text").toString(), language->isChinese() ? c.zh : c.en)
            << report.failures.join("; ").toStdString();
    }
}

// With two projects neither gets through, hence 0 of 2, and the reason moves into brackets after
// the counts.
INSTANTIATE_TEST_SUITE_P(Cases, FullDiskExport,
                         ::testing::Values(FullDiskCase{"recording", "download_audio", 1, "下载失败：磁盘空间已满",
                                                        "Export failed: the disk is full"},
                                           FullDiskCase{"text", "download_doc", 1, "下载失败：磁盘空间已满",
                                                        "Export failed: the disk is full"},
                                           FullDiskCase{"several", "download_all", 2,
                                                        "下载失败：已导出 0/2 个文件（磁盘空间已满）",
                                                        "Export failed: 0 of 2 files exported (the disk is full)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recordings are copied off the UI thread: while a copy is held on its
// worker the loop runs, and the notice in the middle of the window shows
// which project of how many and the share copied; it goes at the end.
TEST_F(ExportNotice, TheCopyRunsOffTheUiThreadWithItsProgressShown) {
    // 3 MiB, so that a copy takes several pieces and can be stopped part of the way.
    const QByteArray big(3 * 1024 * 1024, '\x02');
    const ProjectInfo first = recording("transcribe", "RIFF" + big, std::vector<Segment>{piece("a")});
    const ProjectInfo second = recording("transcribe", "RIFF" + big, std::vector<Segment>{piece("b")});
    // The worker waits on this promise. The observer holds its own copy of the shared future,
    // while the test keeps the end that releases it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic, as is the flag below, because the observer works on them on the copying thread while
    // the test reads from the UI thread.
    std::atomic<int> held{0};
    std::atomic<bool> onUiThread{false};
    QThread* ui = QThread::currentThread();
    // Called while copying, with the number of bytes copied so far. Both files reach 1 MiB, but
    // held++ gives 0 just the first time, so the second copy passes without waiting.
    ProjectExport::setCopyObserverForTesting([&, released](qint64 copied) {
        if (QThread::currentThread() == ui) onUiThread = true;
        if (copied == 1024 * 1024 && held++ == 0) released.wait();  // the first piece of the first copy
    });

    m_picker.script.push_back({Outcome::Chosen, target(), {}});
    std::optional<ExportReport> report;
    // Starts the export and returns while it is suspended, which leaves this thread free to run
    // the loop and look at the notice.
    auto running = captureInto(DownloadUtil::action(nullptr, {first, second}, "download_all"), &report);
    EXPECT_FALSE(report.has_value()) << "the export waits for its worker";
    // Runs waiting events before looking, because the progress reaches the window through the
    // loop. Gives an empty text when no progress is shown.
    const auto progressShown = [&] {
        QCoreApplication::processEvents();
        auto* shown = root->findChild<QWidget*>("exportProgress");
        return shown ? shown->property("text").toString() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressShown().startsWith("正在导出 1/2"); }, 5000))
        << progressShown().toStdString();
    // One piece of 1 MiB out of two files of 3 MiB and 4 bytes is 1048576 / 6291464, or 16.7 %,
    // cut to 16. The share is therefore that of the whole batch; of the first file alone it would
    // be 33 %.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressShown() == "正在导出 1/2（16%）"; }, 5000))
        << progressShown().toStdString();
    // Holds for certain, because the first copy is still waiting for `release`.
    EXPECT_FALSE(report.has_value());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 10000));
    // The observer refers to locals of this test, so it has to be gone before they are.
    ProjectExport::setCopyObserverForTesting({});
    EXPECT_FALSE(onUiThread) << "no piece was copied on the UI thread";
    EXPECT_TRUE(report->succeeded()) << report->failures.join("; ").toStdString();
    EXPECT_EQ(report->projectsExported, 2);
    EXPECT_EQ(readAll(target() + "/" + first.fileName + "/" + first.fileName + ".wav"), "RIFF" + big);
    // The progress widget may be waiting for its deferred deletion, so that is delivered before
    // the widget is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(root->findChild<QWidget*>("exportProgress"), nullptr);
    EXPECT_TRUE(QDir(target() + "/" + first.fileName).entryList({"*.part"}, QDir::Files).isEmpty());
}

// The desktop's dialog itself, on the offscreen platform.
QFileDialog* openDialog() {
    QFileDialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // The picker hands back a task and no dialog, so the dialog is looked for among the
            // top-level windows. Hidden ones are passed over, which keeps a dialog closed a moment
            // ago from being taken for the new one. Returns null after 5 seconds without a find.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
            }
            return found != nullptr;
        },
        5000);
    return found;
}

TEST(DesktopPicker, TheFolderDialogsColumnsFitTheirTextsInChinese) {
    QTranslator chinese;
    ASSERT_TRUE(chinese.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    // Installed before the dialog opens, so that its texts come up in Chinese. Qt keeps a pointer
    // to this local translator, hence the removal at the end.
    QCoreApplication::installTranslator(&chinese);
    QTemporaryDir dir;
    // Three folders with names from one letter to a long one; the wait for the rows below counts
    // on exactly three.
    for (const char* name : {"会议记录", "一个名字相当长的文件夹用来看列宽", "b"})
        ASSERT_TRUE(QDir(dir.path()).mkpath(name));
    DesktopDirectoryPicker picker;
    std::optional<DirectoryChoice> answer;
    auto running = captureInto(picker.chooseDirectory(nullptr, "选择文件夹", dir.path()), &answer);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setViewMode(QFileDialog::Detail);
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    // The dialog's file model reads the folder in the background, so its rows come some time after
    // the dialog is visible.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tree->model() && tree->model()->rowCount(tree->rootIndex()) == 3; }, 5000));
    // Gives the column widths time to settle once the rows are in.
    QTest::qWait(100);
    QHeaderView* header = tree->header();
    int used = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) continue;
        used += header->sectionSize(column);
        // The first column counts towards the total width, but its texts are not required to fit,
        // so a long name does not fail the test.
        if (column == 0) continue;
        SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "the heading fits";
        for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
            const QModelIndex index = tree->model()->index(row, column, tree->rootIndex());
            // Measured row by row, because the widest text of a column may stand in any of them.
            EXPECT_GE(header->sectionSize(column), tree->sizeHintForIndex(index).width())
                << index.data().toString().toStdString() << ": every row's text fits";
        }
    }
    EXPECT_LE(used, tree->viewport()->width()) << "no column runs past the view";
    // The label's Chinese text confirms that the translation is really in use; with English texts
    // the width checks would prove nothing about Chinese.
    EXPECT_EQ(dialog->findChild<QLabel*>("lookInLabel")->text(), "查找范围：");
    // The dialog is closed and its answer awaited while the picker, the folder and `answer` still
    // exist, since the suspended task refers to them.
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    QCoreApplication::removeTranslator(&chinese);
}

TEST(DesktopPicker, ShowsAFolderDialogAndAnswersItsOutcome) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("chosen"));
    DesktopDirectoryPicker picker;

    std::optional<DirectoryChoice> cancelled;
    auto first = captureInto(picker.chooseDirectory(nullptr, "选择文件夹", dir.path()), &cancelled);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "选择文件夹");
    EXPECT_EQ(dialog->directory().absolutePath(), dir.path());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(cancelled.has_value()) << "the dialog is awaited, not run in a nested loop";
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.has_value(); }, 5000));
    EXPECT_EQ(cancelled->outcome, DirectoryChoice::Outcome::Cancelled);

    std::optional<DirectoryChoice> chosen;
    // The same picker serves a second dialog. The rejected one is no longer visible, so
    // openDialog() finds the new one.
    auto second = captureInto(picker.chooseDirectory(nullptr, "选择文件夹", dir.path()), &chosen);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Moves into the folder without selecting anything in it: accepting then answers with the
    // folder the dialog stands in.
    dialog->setDirectory(dir.filePath("chosen"));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog makes its override protected
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, 5000));
    EXPECT_EQ(chosen->outcome, DirectoryChoice::Outcome::Chosen);
    EXPECT_EQ(chosen->path, dir.filePath("chosen"));
}

// Without a folder to start in (no ~/Downloads, or a remembered one gone)
// the dialog starts in the user's home, not in the process's working
// folder; it belongs to the window of the widget that asked for it.
TEST(DesktopPicker, StartsInTheHomeWithoutAFolderAndIsTransientForTheWindow) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // Points the user's home at a fresh folder, so the start folder can be told from both the real
    // home and the working folder.
    qputenv("HOME", home.path().toUtf8());
    QWidget window;
    // The dialog is asked for from a child widget, so the picker has to find the window that the
    // child stands in.
    auto* inside = new QWidget(&window);
    window.resize(400, 300);
    window.show();
    // The window has to be on screen with a native handle, as that handle is compared with the
    // dialog's transient parent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DesktopDirectoryPicker picker;
    // Two ways to lack a folder: none given, and a path that was never made in the fresh home.
    for (const QString& initial : {QString(), home.filePath("Downloads")}) {
        SCOPED_TRACE(initial.toStdString());
        std::optional<DirectoryChoice> answer;
        auto running = captureInto(picker.chooseDirectory(inside, "选择文件夹", initial), &answer);
        QFileDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().absolutePath(), QDir(home.path()).absolutePath());
        // Checked first because the transient parent is read through this handle.
        ASSERT_NE(dialog->windowHandle(), nullptr);
        EXPECT_EQ(dialog->windowHandle()->transientParent(), window.windowHandle());
        // Each pass closes its dialog and waits for the answer, so the next openDialog() cannot
        // pick up the old one.
        dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    }
    qputenv("HOME", oldHome);
}

}  // namespace
}  // namespace project_test
