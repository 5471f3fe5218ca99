// Files read whole, each within its ceiling: the read itself at, below and
// past a ceiling on real files (a sparse one of 2 GB among them), and each
// reader of a stored or user's file refusing one past its own ceiling as it
// refuses a file it cannot read, while one that fits reads as before.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "app/api/service_settings.h"
#include "app/preferences/pref_store.h"
#include "app/services/recording/transcript_journal.h"
#include "app/utils/bounded_read.h"

namespace {

class BoundedReadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // `text`, then spaces up to `size` bytes (sparse NULs past `text` with `sparse`).
    QString file(const QString& name, const QByteArray& text, qint64 size, bool sparse = false) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        EXPECT_EQ(out.write(text), text.size());
        if (sparse) {
            EXPECT_TRUE(out.resize(size));
        } else {
            const QByteArray spaces(1 << 20, ' ');
            while (out.size() < size) out.write(spaces.constData(), std::min<qint64>(spaces.size(), size - out.size()));
        }
        return path;
    }
    QTemporaryDir m_dir;
};

TEST_F(BoundedReadTest, TheCeilingHoldsAtItsSizeAndRefusesOneByteMore) {
    struct Case {
        const char* name;
        qint64 size, ceiling;
        bool sparse, read;
    };
    const Case cases[] = {
        {"empty", 0, 16, false, true},
        {"below", 10, 16, false, true},
        {"at", 16, 16, false, true},
        {"oneByteOver", 17, 16, false, false},
        {"largerThanAReadStep", (3 << 20) + 5, 4 << 20, false, true},
        {"sparseTwoGigabytes", qint64(2) << 30, 64 << 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name, QByteArray(), c.size, c.sparse);
        const auto bytes = bounded_read::readWhole(path, c.ceiling);
        ASSERT_EQ(bool(bytes), c.read) << (bytes ? "" : bytes.error());
        if (c.read) {
            EXPECT_EQ(bytes.value(), QByteArray(c.size, ' '));
        } else {
            EXPECT_EQ(bytes.error(), "larger than " + std::to_string(c.ceiling) + " bytes");
        }
    }
    EXPECT_FALSE(bounded_read::readWhole(m_dir.filePath("missing"), 16)) << "a missing file fails";
}

// Each reader's file, valid JSON padded with whitespace to its ceiling,
// reads; one byte more and it is refused as a file that cannot be read.
TEST_F(BoundedReadTest, EachStoredFilesReaderRefusesOnePastItsCeiling) {
    struct Case {
        const char* name;
        QByteArray text;
        qint64 ceiling;
        std::function<bool(const QString&)> reads;
    };
    const Case cases[] = {
        {"preferences", R"({"fontSizeMode":1})", 4LL << 20,
         [](const QString& path) {
             PrefStore store(path, {"fontSizeMode"});
             store.load();
             return store.contains("fontSizeMode");
         }},
        {"servicesConfiguration", R"({"businessHost":"https://b.example/"})", 1LL << 20,
         [](const QString& path) {
             const auto loaded = ServiceSettings::load(path);
             return loaded && loaded.value().businessHost == "https://b.example";
         }},
        {"journal",
         R"({"jsonTypes":["ast_original"],"enableTrans":true})"
         "\n",
         TranscriptJournal::kMaxFileBytes,
         [](const QString& path) {
             const auto read = TranscriptJournal::read(path);
             return read && read.value().enableTrans;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.reads(file(QString(c.name) + ".at", c.text, c.ceiling))) << "at the ceiling";
        EXPECT_FALSE(c.reads(file(QString(c.name) + ".over", c.text, c.ceiling + 1))) << "one byte over";
    }
}

}  // namespace
