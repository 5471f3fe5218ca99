// The gallery command run as people run it: it writes every scene it names,
// among them the late settings scenes, and ends with exit code 0.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(GalleryRunTest, WritesEverySceneAndExitsCleanly) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString out = home.filePath("scenes");
    QProcess gallery;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    gallery.setProcessEnvironment(environment);
    gallery.setProgram(QStringLiteral(GALLERY_PROGRAM));
    gallery.setArguments({out});
    gallery.start();
    ASSERT_TRUE(gallery.waitForStarted(10'000));
    ASSERT_TRUE(gallery.waitForFinished(240'000)) << "still running after 4 minutes";
    const QString stdoutText = QString::fromUtf8(gallery.readAllStandardOutput());
    const std::string stderrText = gallery.readAllStandardError().toStdString();
    EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit) << stderrText;
    EXPECT_EQ(gallery.exitCode(), 0) << stderrText;

    QStringList written;
    for (const QString& line : stdoutText.split('\n', Qt::SkipEmptyParts)) {
        EXPECT_FALSE(line.startsWith("could not write")) << line.toStdString();
        if (line.startsWith("wrote ")) written << line.mid(6);
    }
    for (const QString& path : written) EXPECT_TRUE(QFileInfo(path).size() > 0) << path.toStdString();
    // The last scenes of the run, which come after many pages were replaced.
    for (const char* scene : {"settings_feedback_hovered_focused", "settings_user_guide_scrolled"})
        EXPECT_TRUE(written.contains(QDir(out).filePath(QString(scene) + ".png"))) << scene;
}

}  // namespace
