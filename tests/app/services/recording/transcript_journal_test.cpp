// The journal of a live transcript: what it writes as pieces turn final,
// and what a replay gives back after the process ended at any moment.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/services/recording/transcript_journal.h"

namespace {

using tovmar::Segment;

// Drives a TranscriptJournal over a file in a temporary directory: pieces go in through open and
// sync, and the static read gives them back as segments. In between, the raw file is counted by
// its line feeds or extended by hand, which stands for a process that ended before it could remove
// its journal. open comes before sync, since it writes the head that names the transcripts and
// without which a file does not read as a journal. The last test needs no journal and compares a
// finished transcript file with the pieces it was encoded from.
Segment journalPiece(const QString& text, bool final) {
    Segment s;
    s.insert = text;
    s.attributes.isFinal = final;
    s.attributes.shorthandStart = 10;
    s.attributes.color = QStringLiteral("#00040A");
    return s;
}

// Counts line feeds, so a torn last line adds nothing. A file that cannot be opened gives -1,
// which keeps it apart from an empty one with 0.
int journalLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return int(f.readAll().count('\n'));
}

class TranscriptJournalTest : public ::testing::Test {
protected:
    QString path() const { return TranscriptJournal::pathIn(m_dir.path()); }
    // Declared before the journal and so destroyed after it: the journal object is gone by the
    // time the directory is removed.
    QTemporaryDir m_dir;
    TranscriptJournal journal;
};

TEST_F(TranscriptJournalTest, FinalsAndAChangedLastFinalAreWrittenOnceIntermediatesNever) {
    ASSERT_TRUE(journal.open(m_dir.path(), {"ast_original", "ast_translation"}, true));
    std::vector<Segment> original{journalPiece("a", false)};
    journal.sync("ast_original", original);
    EXPECT_EQ(journalLines(path()), 1) << "the head only: an intermediate piece waits";
    // The new final is written at index 0 while the intermediate "b" still waits, so the count
    // goes from 1 to 2 and the repeated sync leaves it there.
    original = {journalPiece("a.", true), journalPiece("b", false)};
    journal.sync("ast_original", original);
    journal.sync("ast_original", original);
    EXPECT_EQ(journalLines(path()), 2) << "one line for the new final, none for a repeat";
    original[1] = journalPiece("b.", true);
    journal.sync("ast_original", original);
    // A language change closes the last piece with a line feed.
    original[1].insert = QStringLiteral("b.\n");
    // The piece at index 1 has changed, so it is written again. That makes five lines: the head,
    // "a.", "b.", "b." with its line feed, and " A.". The feed inside the text is escaped in JSON
    // and does not count.
    journal.sync("ast_original", original);
    journal.sync("ast_translation", {journalPiece(" A.", true)});
    EXPECT_EQ(journalLines(path()), 5);

    const auto read = TranscriptJournal::read(path());
    ASSERT_TRUE(read.isOk()) << read.error();
    EXPECT_EQ(read.value().jsonTypes, QStringList({"ast_original", "ast_translation"}));
    EXPECT_TRUE(read.value().enableTrans);
    auto segments = read.value().segments;
    // Two lines carry index 1; the replay lets the later one replace the earlier, so the result
    // has two pieces and not three.
    EXPECT_EQ(segments["ast_original"], (std::vector<Segment>{journalPiece("a.", true), original[1]}));
    EXPECT_EQ(segments["ast_translation"], std::vector<Segment>{journalPiece(" A.", true)});
    EXPECT_TRUE(journal.remove());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(TranscriptJournalTest, AReplayLeavesOutATornLastLineAndRecordsWithoutAPlace) {
    ASSERT_TRUE(journal.open(m_dir.path(), {"ast_original"}, false));
    journal.sync("ast_original", {journalPiece("one", true)});
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        // A record that skips an index, then the line the process was writing when it was killed.
        f.write(R"({"jsonType":"ast_original","index":5,"segment":{"insert":"x","attributes":{}}})"
                "\n");
        // Index 1 would be the right next place after "one", but the line is cut inside a key and
        // has no line feed, so nothing of it may be taken over.
        f.write(R"({"jsonType":"ast_original","index":1,"segm)");
    }
    const auto read = TranscriptJournal::read(path());
    ASSERT_TRUE(read.isOk()) << read.error();
    EXPECT_FALSE(read.value().enableTrans);
    auto segments = read.value().segments;
    EXPECT_EQ(segments["ast_original"], std::vector<Segment>{journalPiece("one", true)});
}

TEST_F(TranscriptJournalTest, AFileWithoutItsHeadIsNoJournal) {
    // Two ways to lack a head: the process ended before it wrote a byte, or in the middle of the
    // first key.
    for (const QByteArray& text : {QByteArray(), QByteArray("{\"jsonTy")}) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_FALSE(TranscriptJournal::read(path()).isOk()) << text.toStdString();
    }
    EXPECT_FALSE(TranscriptJournal::read(m_dir.filePath("missing")).isOk());
}

TEST_F(TranscriptJournalTest, ALineOverTheBoundIsSkippedAndTheRestStillReads) {
    // Small enough that the text of 3 * 4096 = 12288 characters below is over it, while the
    // ordinary lines fit.
    constexpr qint64 kBound = 4096;
    ASSERT_TRUE(journal.open(m_dir.path(), {"ast_original"}, true));
    journal.sync("ast_original", {journalPiece("one", true)});
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        // A line no writer of ours makes, longer than the reader holds, then a good one.
        f.write(R"({"jsonType":"ast_translation","index":0,"segment":{"insert":")" + QByteArray(3 * kBound, 'x') +
                R"(","attributes":{"is-final":true}}})"
                "\n");
        // Index 1 follows the journaled "one" at index 0. It is found only if the reader picks up
        // again right after the line feed of the skipped line.
        f.write(R"({"jsonType":"ast_original","index":1,"segment":{"insert":"two","attributes":{"is-final":true}}})"
                "\n");
    }
    const auto read = TranscriptJournal::read(path(), kBound);
    ASSERT_TRUE(read.isOk()) << read.error();
    auto segments = read.value().segments;
    ASSERT_EQ(segments["ast_original"].size(), 2u);
    EXPECT_EQ(segments["ast_original"][1].insert, "two");
    EXPECT_TRUE(segments["ast_translation"].empty());
    // With the bound it is written under, the long line reads.
    auto wide = TranscriptJournal::read(path()).value().segments;
    ASSERT_EQ(wide["ast_translation"].size(), 1u);
    EXPECT_EQ(wide["ast_translation"][0].insert->size(), 3 * kBound);

    // The writer never writes a line the reader would skip.
    TranscriptJournal writer;
    // Opening in the same directory starts the file over: the four lines it held before are not in
    // the count below.
    ASSERT_TRUE(writer.open(m_dir.path(), {"ast_original"}, true));
    // The text alone is as long as the bound, so with the JSON around it the line is over it and
    // sync leaves it out.
    writer.sync("ast_original", {journalPiece(QString(int(TranscriptJournal::kMaxLineBytes), 'y'), true)});
    EXPECT_EQ(journalLines(path()), 1) << "only the head";
}

TEST_F(TranscriptJournalTest, ATranscriptReadsBackOnlyWhenItHoldsWhatWasWritten) {
    const std::vector<Segment> pieces{journalPiece("one", true), journalPiece("two", true)};
    const QByteArray whole = QByteArray::fromStdString(tovmar::encodeTranscript(pieces));
    const QString file = m_dir.filePath("t.json");
    struct Row {
        const char* name;
        QByteArray bytes;  // null: no file
        bool readsBack;
        // Weaker than readsBack: a well-formed transcript with other content is enough, so "[]"
        // gives true here and false there.
        bool holds;
    };
    for (const Row& row :
         {Row{"whole", whole, true, true}, Row{"emptied", QByteArray(""), false, false},
          Row{"cut_short", whole.left(whole.size() / 2), false, false},
          Row{"another_transcript", QByteArray("[]"), false, true}, Row{"missing", QByteArray(), false, false}}) {
        SCOPED_TRACE(row.name);
        // The rows share one path, so without this the "missing" row would find the file of the
        // row before it.
        QFile::remove(file);
        // QByteArray("") is empty but not null, so "emptied" creates a file of no bytes, while the
        // null array of "missing" creates none.
        if (!row.bytes.isNull()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(row.bytes);
        }
        EXPECT_EQ(TranscriptJournal::readsBack(file, pieces), row.readsBack);
        EXPECT_EQ(TranscriptJournal::holdsTranscript(file), row.holds);
    }
}

}  // namespace
