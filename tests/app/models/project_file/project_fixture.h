#pragma once
// A temporary support folder with the real database opened in it, a fake
// clock at 2025-03-14 09:05 and nobody signed in; helpers to read and
// write files. The database's test helpers finish the tasks.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/framework/fake_clock.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/utils/file_util.h"
#include "tests/app/models/quarn/quarn_test_support.h"

namespace project_test {

using quarn::test::captureInto;
using quarn::test::finished;

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        FileUtil::setSupportPath(m_dir.path());
        UserInfo::instance().clear();
        const quarn::Status opened = finished(QuarnUtil::initQuarn(m_dir.path()));
        ASSERT_TRUE(opened) << opened.error();
    }
    void TearDown() override {
        QuarnUtil::closeQuarn();
        FileUtil::setSupportPath({});
        UserInfo::instance().clear();
    }

    QString support() const { return m_dir.path(); }
    QString dayFolder() const { return support() + "/file/2025/03/14"; }

    QTemporaryDir m_dir;
    fw::FakeClock m_clock{QDateTime(QDate(2025, 3, 14), QTime(9, 5, 30))};
    fw::FakeClock::Installed m_installed{m_clock};
};

}  // namespace project_test
