// The tests' Xvfb keeps answering new clients after another program has
// removed its socket file, as KWin's Xwayland does while it looks for a
// free display, however often its clients come and go.
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include "tests/support/service_process.h"

TEST(TestXvfb, AnswersEveryClientAfterItsSocketFileWasRemoved) {
    QProcess xvfb;
    QString number;
    ASSERT_TRUE(startXvfb(xvfb, number)) << xvfb.readAllStandardError().toStdString();
    const QString display = ":" + number;
    ASSERT_TRUE(xClientAnswers(display));
    const QString socketFile = "/tmp/.X11-unix/X" + number;
    ASSERT_TRUE(QFile::remove(socketFile)) << socketFile.toStdString();
    // Each client is the last to leave: a resetting server resets after each.
    for (int client = 1; client <= 4; ++client)
        EXPECT_TRUE(xClientAnswers(display)) << "client " << client << " after the socket file went";
    stop(xvfb);
}
