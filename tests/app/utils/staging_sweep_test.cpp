// The checked replacement's staging files after a kill -9 in the middle of
// a write (a forked child, killed at the moment its staging file holds
// every byte): the next start removes those in the support folder, the
// next export those of its own targets in the user's folder; a write that
// still runs keeps its file, and nothing else of anybody's is removed.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include "app/models/project_file/project_file_util.h"
#include "app/models/tovmar/segment.h"
#include "app/pages/project_actions/download/project_export.h"
#include "app/utils/checked_replace.h"
#include "app/utils/file_util.h"
#include "tests/app/models/project_file/project_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/killed_child.h"

namespace staging_sweep_test {
namespace {

using project_test::finished;
using project_test::readAll;
using project_test::writeAll;

constexpr char kOwnPrefix[] = ".sonvale-staging.";

// The hidden files under `folder` (recursively) and their bytes.
struct Hidden {
    QStringList names;
    qint64 bytes = 0;
};
Hidden hiddenFiles(const QString& folder) {
    Hidden hidden;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (!file.fileName().startsWith('.')) continue;
        hidden.names << QDir(folder).relativeFilePath(file.absoluteFilePath());
        hidden.bytes += file.size();
    }
    hidden.names.sort();
    return hidden;
}

// The staging files of `target` beside it and their bytes.
Hidden stagingOf(const QString& target) {
    Hidden staging;
    const QFileInfo info(target);
    const QString prefix = QString::fromLatin1(kOwnPrefix) + info.fileName() + '.';
    for (const QFileInfo& file : QDir(info.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (!file.fileName().startsWith(prefix)) continue;
        staging.names << file.fileName();
        staging.bytes += file.size();
    }
    return staging;
}

// Stops the calling (child) process for good once the staging file of a
// write holds every byte, after telling the parent.
void stopWhenStaged(int ready) {
    CheckedReplace::setStagedObserverForTesting([ready](const QString&) {
        const char byte = 1;
        (void)::write(ready, &byte, 1);
        for (;;) ::pause();
    });
}

std::vector<tovmar::Segment> pieces(int count) {
    std::vector<tovmar::Segment> segments;
    for (int i = 0; i < count; ++i) {
        tovmar::Segment s;
        s.insert = QStringLiteral("第%1句，会议记录的一段话。").arg(i);
        s.attributes.isFinal = true;
        segments.push_back(s);
    }
    return segments;
}

class StagingSweep : public project_test::ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        auto created = finished(ProjectFileUtil::initProjectInfo("transcribe", "meeting", "cn"));
        ASSERT_TRUE(created.isOk()) << created.error();
        project = created.value();
        transcript =
            QDir(project.path)
                .filePath(ProjectFileUtil::getFileNameByProjectInfo(project, "json", std::nullopt, "ast_original"));
    }
    void TearDown() override {
        CheckedReplace::setStagedObserverForTesting({});
        ProjectExport::setCopyObserverForTesting({});
        ProjectFixture::TearDown();
    }
    // The program's next start: the database opens again.
    void restart() {
        QuarnUtil::closeQuarn();
        const quarn::Status opened = finished(QuarnUtil::initQuarn(support()));
        ASSERT_TRUE(opened) << opened.error();
    }

    quarn::ProjectInfo project;
    QString transcript;
};

// A file planted in the support folder and whether the start-up sweep takes it.
struct Planted {
    const char* where;  // below the support folder; "<project>" is the project's folder
    bool removed;
};

TEST_F(StagingSweep, AKillDuringTheFinalSaveLeavesNoStagingFileAfterTheNextStart) {
    const QByteArray earlier = QByteArray::fromStdString(tovmar::encodeTranscript(pieces(3)));
    ASSERT_TRUE(FileUtil::replaceFile(transcript, earlier).isOk());
    const QString projectFolder = QDir(support()).relativeFilePath(project.path);
    const Planted planted[] = {
        // An earlier version's staging file, in the project tree.
        {"<project>/.a_ast_translation.json.k3j2p.tmp", true},
        // Files of the same look that are not staging files.
        {"<project>/.x.tmp", false},
        {"<project>/notes.tmp", false},
        {"<project>/.sonvale-staging.", false},
        // The earlier naming outside the project tree is left.
        {".shared_preferences.json.k3j2p.tmp", false},
    };
    for (const Planted& p : planted)
        writeAll(support() + '/' + QString::fromLatin1(p.where).replace("<project>", projectFolder), "planted");
    QuarnUtil::closeQuarn();

    killWhenReady([&](int ready) {
        stopWhenStaged(ready);
        (void)FileUtil::replaceFile(transcript, QByteArray::fromStdString(tovmar::encodeTranscript(pieces(15000))));
        ::_exit(11);  // the moment never came
    });
    const Hidden left = stagingOf(transcript);
    ASSERT_EQ(left.names.size(), 1) << hiddenFiles(project.path).names.join(',').toStdString();
    std::cout << "after the kill: " << left.bytes << " bytes of staging file in the project folder\n";

    restart();
    for (const Planted& p : planted) {
        const QString path = support() + '/' + QString::fromLatin1(p.where).replace("<project>", projectFolder);
        EXPECT_EQ(QFileInfo::exists(path), !p.removed) << p.where;
    }
    EXPECT_EQ(hiddenFiles(support()).names.filter(kOwnPrefix), QStringList{projectFolder + "/.sonvale-staging."})
        << "only the look-alike without a random part stays";
    EXPECT_EQ(readAll(transcript), earlier) << "the transcript is the one before the killed save";
}

TEST_F(StagingSweep, AKillDuringAnExportLeavesNothingAfterTheNextExport) {
    QTemporaryDir home;
    const QString source = support() + "/audio/rec.wav";
    writeAll(source, QByteArray(4 * 1024 * 1024, 'w'));
    const QString chosen = home.filePath("Downloads");
    const QString folder = QDir(chosen).filePath(FileUtil::sanitizeFileName(project.fileName));
    const QString target = QDir(folder).filePath("rec.wav");
    // The user's own files, some of a staging file's look.
    const QStringList usersOwn = {".x.tmp", ".rec.wav.k3j2p.tmp", ".sonvale-staging.other.wav.k3j2p", "rec.wav.tmp"};
    for (const QString& name : usersOwn) writeAll(QDir(folder).filePath(name), "the user's");

    killWhenReady([&](int ready) {
        ProjectExport::setCopyObserverForTesting([ready](qint64 copied) {
            if (copied < 1024 * 1024) return;
            const char byte = 1;
            (void)::write(ready, &byte, 1);
            for (;;) ::pause();
        });
        (void)ProjectExport::copyReplacing(source, target, nullptr);
        ::_exit(11);
    });
    const Hidden left = stagingOf(target);
    ASSERT_EQ(left.names.size(), 1) << hiddenFiles(folder).names.join(',').toStdString();
    std::cout << "after the kill: " << left.bytes << " bytes of the export hidden in the user's folder\n";

    quarn::FileInfo wav;
    wav.audioType = QStringLiteral("mono_wav");
    wav.filePath = source;
    const auto exported = awaitTask(ProjectExport::exportProject(project, {wav}, "download_audio", chosen, nullptr));
    ASSERT_TRUE(exported.failures.isEmpty()) << exported.failures.join(',').toStdString();

    QStringList expected = usersOwn;
    expected << "rec.wav";
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected)
        << "the interrupted copy is gone, every file of the user's stays";
    EXPECT_EQ(QFileInfo(target).size(), 4 * 1024 * 1024);
    for (const QString& name : usersOwn) EXPECT_EQ(readAll(QDir(folder).filePath(name)), "the user's");
}

TEST_F(StagingSweep, AWriteThatStillRunsKeepsItsStagingFile) {
    QString seen;
    CheckedReplace::Swept duringTree;
    CheckedReplace::Swept duringTarget;
    CheckedReplace::setStagedObserverForTesting([&](const QString& staging) {
        seen = staging;
        duringTree = CheckedReplace::sweepTree(support(), CheckedReplace::Naming::ownAndEarlier);
        duringTarget = CheckedReplace::sweepFor(transcript);
        EXPECT_TRUE(QFileInfo::exists(staging));
    });
    const QByteArray bytes = QByteArray::fromStdString(tovmar::encodeTranscript(pieces(10)));
    const auto written = FileUtil::replaceFile(transcript, bytes);
    ASSERT_TRUE(written.isOk()) << written.error();
    EXPECT_TRUE(QFileInfo(seen).fileName().startsWith(kOwnPrefix)) << seen.toStdString();
    EXPECT_EQ(duringTree.files, 0);
    EXPECT_EQ(duringTarget.files, 0);
    EXPECT_EQ(readAll(transcript), bytes);
    EXPECT_TRUE(hiddenFiles(project.path).names.isEmpty());
}

}  // namespace
}  // namespace staging_sweep_test
