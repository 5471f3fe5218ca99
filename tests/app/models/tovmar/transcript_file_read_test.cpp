// A transcript file read in two parts, the rest on a pool thread: the head
// of a long file first, the rest after it, verdicts and log lines as the
// blocking read gives them; a read dropped while it runs goes quietly.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "app/models/tovmar/transcript_file.h"
#include "app/utils/log_util.h"
#include "tests/support/await_task.h"

namespace {

using Pieces = std::vector<tovmar::Segment>;

Pieces numbered(int count) {
    Pieces pieces;
    for (int i = 0; i < count; ++i)
        pieces.push_back({QString("piece %1\n").arg(i), tovmar::Attribute{.shorthandStart = i * 10, .isFinal = true}});
    return pieces;
}

class TranscriptFileReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        LogUtil::resetForTesting();
        LogUtil::init(m_dir.filePath("logs"), true);
    }
    void TearDown() override {
        LogUtil::dispose();
        LogUtil::resetForTesting();
    }
    QString write(const QString& name, const std::string& text) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.data(), qint64(text.size()));
        return path;
    }
    QString log() {
        LogUtil::flush();
        QFile in(LogUtil::currentFilePath());
        return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
    }
    // The lines logged since the log read `before`: `logged` once, or none.
    void expectLoggedSince(const QString& before, const char* logged) {
        const QString added = log().mid(before.size());
        if (logged) {
            EXPECT_EQ(added.count(logged), 1) << added.toStdString();
        } else {
            EXPECT_TRUE(added.isEmpty()) << added.toStdString();
        }
    }
    QTemporaryDir m_dir;
};

TEST_F(TranscriptFileReadTest, ALongFileComesHeadFirstThenTheRestInOrder) {
    const Pieces pieces = numbered(250);
    TranscriptFileRead read(write("long.json", tovmar::encodeTranscript(pieces)), 100);
    TranscriptFileRead::FirstPart first = awaitTask(read.first());
    ASSERT_TRUE(first.pieces);
    EXPECT_FALSE(first.whole);
    EXPECT_EQ(first.pieces.value(), Pieces(pieces.begin(), pieces.begin() + 100));
    const auto rest = awaitTask(read.rest());
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest.value(), Pieces(pieces.begin() + 100, pieces.end()));
}

TEST_F(TranscriptFileReadTest, VerdictsAndLogLinesAreThoseOfTheUiThreadRead) {
    const std::string good = tovmar::encodeTranscript(numbered(3));
    struct Case {
        const char* name;
        std::string text;  // empty: no file
        bool headFirst;    // the head comes before the fault is found
        const char* logged;
    };
    const Case cases[] = {
        {"no_longer_than_the_head", tovmar::encodeTranscript(numbered(2)), false, nullptr},
        {"missing", "", false, "File does not exist"},
        {"cut_off_at_once", good.substr(0, 10), false, "readJsonFile error: not valid JSON"},
        {"cut_off_after_the_head", good.substr(0, good.size() - 5), true, "readJsonFile error: not valid JSON"},
        {"bad_piece_after_the_head", good.substr(0, good.size() - 1) + R"(,{"attributes":{}}])", true,
         "readJsonFile error: segment 3: \"is-final\" is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.text.empty() ? m_dir.filePath("none.json") : write(QString(c.name) + ".json", c.text);
        const auto expected = TranscriptFile::readTranscript(path);
        const QString loggedBefore = log();
        TranscriptFileRead read(path, 2);
        TranscriptFileRead::FirstPart first = awaitTask(read.first());
        EXPECT_EQ(first.whole, !c.headFirst);
        engine::Result<Pieces> verdict = std::move(first.pieces);
        if (c.headFirst) {
            ASSERT_TRUE(verdict);
            EXPECT_EQ(verdict.value().size(), 2u);
            verdict = awaitTask(read.rest());
        }
        ASSERT_EQ(bool(verdict), bool(expected));
        if (expected) {
            EXPECT_EQ(verdict.value(), expected.value());
        } else {
            EXPECT_EQ(verdict.error(), expected.error());
        }
        expectLoggedSince(loggedBefore, c.logged);
    }
}

// A file longer than the bytes its head is looked for in: the head comes
// from those bytes when it fits there and the whole file is read on the
// pool thread, with the verdict and log line of the blocking read; a head
// that does not fit is read from the whole file as a short file's is.
TEST_F(TranscriptFileReadTest, ALongFilesHeadComesFromItsFirstBytes) {
    const std::string good = tovmar::encodeTranscript(numbered(400));
    const Pieces longPieces = {{QString(3000, u'长'), tovmar::Attribute{.isFinal = true}},
                               {QString(3000, u'句'), tovmar::Attribute{.isFinal = true}},
                               {QStringLiteral("end"), tovmar::Attribute{.isFinal = true}}};
    struct Case {
        const char* name;
        std::string text;
        const char* logged;
    };
    const Case cases[] = {
        {"whole", good, nullptr},
        {"cut_off_past_the_first_bytes", good.substr(0, good.size() - 5), "readJsonFile error: not valid JSON"},
        {"bad_piece_past_the_first_bytes", good.substr(0, good.size() - 1) + R"(,{"attributes":{}}])",
         "readJsonFile error: segment 400: \"is-final\" is missing"},
        {"head_longer_than_the_first_bytes", tovmar::encodeTranscript(longPieces), nullptr},
    };
    constexpr qint64 kHeadBytes = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(qint64(c.text.size()), kHeadBytes);
        const QString path = write(QString(c.name) + ".json", c.text);
        const auto expected = TranscriptFile::readTranscript(path);
        const QString loggedBefore = log();
        TranscriptFileRead read(path, 2, kHeadBytes);
        TranscriptFileRead::FirstPart first = awaitTask(read.first());
        ASSERT_TRUE(first.pieces);
        EXPECT_FALSE(first.whole);
        Pieces all = first.pieces.value();
        ASSERT_EQ(all.size(), 2u);
        const auto rest = awaitTask(read.rest());
        ASSERT_EQ(bool(rest), bool(expected));
        if (expected) {
            all.insert(all.end(), rest.value().begin(), rest.value().end());
            EXPECT_EQ(all, expected.value());
        } else {
            EXPECT_EQ(rest.error(), expected.error());
        }
        expectLoggedSince(loggedBefore, c.logged);
    }
}

// A file rewritten between its head and the read of the whole (which
// begins when the rest is asked for): the two are never joined into one
// list; the rest is refused and said once in the log.
TEST_F(TranscriptFileReadTest, AFileRewrittenAfterItsHeadIsRefused) {
    const QString path = write("rewritten.json", tovmar::encodeTranscript(numbered(400)));
    TranscriptFileRead read(path, 2, 4096);
    TranscriptFileRead::FirstPart first = awaitTask(read.first());
    ASSERT_TRUE(first.pieces);
    EXPECT_FALSE(first.whole);
    Pieces other = numbered(400);
    other[0].insert = QStringLiteral("changed\n");
    write("rewritten.json", tovmar::encodeTranscript(other));
    const QString loggedBefore = log();
    const auto rest = awaitTask(read.rest());
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error(), "the file changed while it was read");
    EXPECT_EQ(log().mid(loggedBefore.size()).count("readFile error: " + path + ": the file changed"), 1);
}

// A file the program closed while it grew past any real transcript: both
// reads refuse it from its size, with the file's own "cannot be read"
// verdict, before holding it; one at the bound, padded with whitespace,
// is still a valid transcript.
TEST_F(TranscriptFileReadTest, AFileOverTheBoundIsRefusedUnreadAndOneAtItReads) {
    const QString path = m_dir.filePath("grown.json");
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string list = tovmar::encodeTranscript(numbered(1));
        ASSERT_EQ(out.write(list.data(), qint64(list.size())), qint64(list.size()));
        const QByteArray spaces(1 << 20, ' ');
        while (out.size() + spaces.size() <= tovmar::kMaxTranscriptFileBytes)
            ASSERT_EQ(out.write(spaces), spaces.size());
        const QByteArray lineEnds(tovmar::kMaxTranscriptFileBytes - out.size(), '\n');
        ASSERT_EQ(out.write(lineEnds), lineEnds.size());
    }
    ASSERT_EQ(QFileInfo(path).size(), tovmar::kMaxTranscriptFileBytes);
    const auto atTheBound = TranscriptFile::readTranscript(path);
    ASSERT_TRUE(atTheBound) << atTheBound.error();
    EXPECT_EQ(atTheBound.value(), numbered(1));

    for (qint64 size : {tovmar::kMaxTranscriptFileBytes + 1, qint64(2) << 30}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(QFile::resize(path, size));  // sparse: nothing is written
        const QString loggedBefore = log();
        const auto whole = TranscriptFile::readTranscript(path);
        ASSERT_FALSE(whole);
        EXPECT_NE(whole.error().find("larger than"), std::string::npos) << whole.error();
        TranscriptFileRead read(path, 2);
        TranscriptFileRead::FirstPart first = awaitTask(read.first());
        EXPECT_TRUE(first.whole);
        ASSERT_FALSE(first.pieces);
        EXPECT_EQ(first.pieces.error(), whole.error());
        EXPECT_EQ(log().mid(loggedBefore.size()).count("readFile error"), 2);
    }
}

TEST_F(TranscriptFileReadTest, AReadDroppedWhileItRunsEndsQuietly) {
    const QString path = write("long.json", tovmar::encodeTranscript(numbered(20000)));
    const QString loggedBefore = log();
    for (int i = 0; i < 3; ++i) {
        auto read = std::make_unique<TranscriptFileRead>(path, 10);
        if (i > 0) {
            EXPECT_FALSE(awaitTask(read->first()).whole);
        }
        // Awaited after the read is gone, as by a controller left meanwhile;
        // dropped long before a read of this size could end.
        auto rest = i == 2 ? std::optional(read->rest()) : std::nullopt;
        read.reset();
        if (rest) {
            EXPECT_FALSE(awaitTask(std::move(*rest))) << "cancelled";
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(log(), loggedBefore) << "a cancelled read logs nothing";
}

}  // namespace
