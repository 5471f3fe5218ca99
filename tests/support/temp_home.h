#pragma once
// A private home for one test, inside this process: XDG_DATA_HOME (and, when
// asked, XDG_CONFIG_HOME) point into a temporary folder, so the preferences,
// the database and the logs the test makes are its own and never the user's.
// The support folder is <tmp>/data/<application name>.
//
// TempHome is the part a fixture holds: enter() in its SetUp, before anything
// that reads the preferences or the support folder, and leave() in its
// TearDown, after everything that writes them (or as a scope in a test body).
// Both start the process-wide preference store afresh and clear the support
// path, and the log too unless the fixture's window owns it (AppWindowTest
// starts it in a folder of its own); leave() puts the variables back as they
// were. TempSupport is the fixture for tests that need nothing more. (A
// whole-program run in a child process takes its folders from
// tests/support/sonvale_home.h instead.)

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/preferences/pref_util.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "app/utils/monitor_service.h"

class TempHome {
public:
    struct Options {
        bool config = false;    // XDG_CONFIG_HOME too (<tmp>/config), where the DataProtector key lives
        bool resetsLog = true;  // off where the fixture's window owns the log
    };

    TempHome() = default;
    explicit TempHome(Options options) : m_options(options) {}
    ~TempHome() { leave(); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // False when the temporary folder could not be made; nothing is changed then.
    [[nodiscard]] bool enter() {
        if (!m_dir.isValid()) return false;
        if (!m_entered) {
            m_savedData = qgetenv("XDG_DATA_HOME");
            m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        }
        qputenv("XDG_DATA_HOME", filePath("data").toUtf8());
        if (m_options.config) qputenv("XDG_CONFIG_HOME", filePath("config").toUtf8());
        m_entered = true;
        startAfresh();
        return true;
    }

    void leave() {
        if (!m_entered) return;
        startAfresh();
        restore("XDG_DATA_HOME", m_savedData);
        if (m_options.config) restore("XDG_CONFIG_HOME", m_savedConfig);
        m_entered = false;
    }

    // A path inside the temporary folder itself (beside data/).
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // The support folder, and a path inside it.
    static QString support() { return FileUtil::supportDir(); }
    static QString path(const QString& relative) { return QDir(support()).filePath(relative); }

private:
    void startAfresh() const {
        PrefUtil::resetForTesting();
        if (m_options.resetsLog) LogUtil::resetForTesting();
        FileUtil::setSupportPath({});
    }
    static void restore(const char* name, const QByteArray& saved) {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }

    Options m_options;
    QTemporaryDir m_dir;
    QByteArray m_savedData, m_savedConfig;
    bool m_entered = false;
};

// A test with a private support folder and nothing else, with helpers to
// read and write its files.
class TempSupport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.enter()); }
    void TearDown() override {
        // Before a test's fake clock goes: these hold its timers.
        MonitorService::resetForTesting();
        m_tmp.leave();
    }

    static QString support() { return TempHome::support(); }
    static QString path(const QString& relative) { return TempHome::path(relative); }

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

    TempHome m_tmp;
};
