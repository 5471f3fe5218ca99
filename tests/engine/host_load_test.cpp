// Runs the real sonvale executable from a scratch install folder
// (bin/sonvale beside bin/data/app.so) with different components.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What one finished process left behind. QProcess gives no meaningful exit code after a crash, so
// crashed is kept beside exitCode and is checked first.
struct Run {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// componentSource: a file to install as data/app.so, or empty for none.
Run runHostWith(const QString& componentSource, const QByteArray& garbage = {}) {
    // Deleted with its contents when the function returns, which is after the process has ended
    // and its output has been read.
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString exe = dir.filePath("sonvale");
    EXPECT_TRUE(QFile::copy(SONVALE_PATH, exe));
    QFile::setPermissions(exe, QFile::permissions(SONVALE_PATH));
    QDir(dir.path()).mkpath("data");
    if (!componentSource.isEmpty()) {
        EXPECT_TRUE(QFile::copy(componentSource, dir.filePath("data/app.so")));
    }
    // Opening for writing creates or truncates app.so, so garbage would replace a component copied
    // above. f closes at the end of this block, which flushes the bytes before the process starts.
    if (!garbage.isEmpty()) {
        QFile f(dir.filePath("data/app.so"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Each run is its own single instance: its lock and restore socket live here.
    QDir(dir.path()).mkpath("runtime");
    // The XDG rules ask for a runtime folder that its owner alone can access, mode 0700.
    QFile::setPermissions(dir.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    p.setProcessEnvironment(env);
    // Two arguments, matching the "2 argument(s)" the stub test expects: the program name is not
    // counted.
    p.start(exe, {"--one", "--two"});
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(HostLoad, StubComponentStartsShowsWindowAndExits) {
    auto r = runHostWith(STUB_COMPONENT_PATH);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("stub: started with 2 argument(s)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("stub: reply not-implemented")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("stub: window visible")) << r.out.toStdString();
}

// With component and garbage both empty, no app.so is installed at all.
struct BrokenCase {
    const char* name;
    QString component;
    QByteArray garbage;
    const char* message;
};

// GoogleTest finds this overload by argument lookup and prints the short name instead of the raw
// fields.
inline void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class HostLoadFailure : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(HostLoadFailure, ExitsWithOneAndAClearError) {
    const auto& c = GetParam();
    auto r = runHostWith(c.component, c.garbage);
    EXPECT_FALSE(r.crashed);
    // Exit code 1 without a crash means the host noticed the failure and ended by itself.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
}

// The cases fail at successive stages: no file, a file the loader refuses, and a library that
// loads but lacks the entry symbol.
INSTANTIATE_TEST_SUITE_P(
    Components, HostLoadFailure,
    ::testing::Values(BrokenCase{"missing", {}, {}, "application component not found"},
                      BrokenCase{"not_a_library", {}, "this is not an ELF file", "cannot load application component"},
                      BrokenCase{"no_entry", NO_ENTRY_COMPONENT_PATH, {}, "has no entry engine_component_main"}),
    [](const auto& info) { return std::string(info.param.name); });
