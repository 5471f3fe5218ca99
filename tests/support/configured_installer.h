#pragma once
// An installer command in the services file for one test: the updater
// downloads and offers to install a package only when one is configured.
// Laid over the file that SONVALE_CONFIG names (a simulator's), or, with
// none, in a file of its own; the destructor puts the file, the variable
// and the loaded settings back as they were. GUI thread.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "app/api/service_settings.h"

class ConfiguredInstaller {
public:
    explicit ConfiguredInstaller(const QString& command = QStringLiteral("/bin/true")) {
        m_path = qEnvironmentVariable("SONVALE_CONFIG");
        nlohmann::ordered_json config = nlohmann::ordered_json::object();
        if (m_path.isEmpty()) {
            m_path = m_own.filePath("services.json");
            qputenv("SONVALE_CONFIG", m_path.toUtf8());
            m_setVariable = true;
        } else {
            QFile in(m_path);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << m_path.toStdString();
            m_before = in.readAll();
            config = nlohmann::ordered_json::parse(m_before->toStdString());
        }
        config["installerCommand"] = command.toStdString();
        write(QByteArray::fromStdString(config.dump()));
        ServiceSettings::reload();
    }
    ~ConfiguredInstaller() {
        if (m_before) write(*m_before);
        if (m_setVariable) qunsetenv("SONVALE_CONFIG");
        ServiceSettings::reload();
    }
    ConfiguredInstaller(const ConfiguredInstaller&) = delete;
    ConfiguredInstaller& operator=(const ConfiguredInstaller&) = delete;

private:
    void write(const QByteArray& bytes) {
        QFile out(m_path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << m_path.toStdString();
        out.write(bytes);
    }

    QTemporaryDir m_own;
    QString m_path;
    std::optional<QByteArray> m_before;
    bool m_setVariable = false;
};
