#pragma once
// A private support folder for one test: XDG_DATA_HOME points into a
// temporary folder, and the process-wide preference store and log start
// afresh. The support folder is <tmp>/data/<application name>.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/preferences/pref_util.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "app/utils/monitor_service.h"

class TempSupport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        qputenv("XDG_DATA_HOME", m_tmp.filePath("data").toUtf8());
        PrefUtil::resetForTesting();
        LogUtil::resetForTesting();
        FileUtil::setSupportPath({});
    }
    void TearDown() override {
        // Before a test's fake clock goes: these hold its timers.
        MonitorService::resetForTesting();
        LogUtil::resetForTesting();
        PrefUtil::resetForTesting();
        qunsetenv("XDG_DATA_HOME");
    }

    QString support() const { return FileUtil::supportDir(); }
    QString path(const QString& relative) const { return QDir(support()).filePath(relative); }

    static QByteArray readAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QTemporaryDir m_tmp;
};
