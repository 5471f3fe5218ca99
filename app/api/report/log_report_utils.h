#pragma once
// Usage event reports. Builders are called on the UI thread and return at
// once: each event is encrypted and posted from a worker thread of its own
// with its own network client and deadlines, never retried. The answer (the
// reply text, "加密失败" or "异常: <error>") is logged on the UI thread under
// "LogReportUtils"; no failure reaches the caller. The report body and the
// envelope are never logged.

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/api/service_settings.h"

class LogReportUtils {
public:
    using Json = nlohmann::ordered_json;

    // Where the reports' facts come from; tests replace the clock, the
    // network probe and the settings.
    struct Sources {
        std::function<QDateTime()> now;
        std::function<QString()> networkType;  // "wireless", "wired" or "unknown"
        std::function<std::optional<QString>()> account;
        std::function<ServiceSettings()> settings;
        int connectTimeoutMs = 5000;
        int overallTimeoutMs = 15000;
    };
    static Sources& sources();

    // Fills the process's header map once; later calls do nothing.
    static void init();
    // Adds "sid" and starts the worker; does not wait for the post.
    static void reportEvent(Json event);

    static void firstStartupReportLog();
    static void authReportLog(const QString& id, std::optional<QString> account = std::nullopt,
                              const Json& extraFields = {});
    static void settingReportLog(const QString& id, const Json& extraFields = {});
    static void fileReportLog(const QString& id, std::optional<QString> fileId = std::nullopt,
                              std::optional<QString> fileType = std::nullopt, const Json& extraFields = {});
    static void recordReportLog(std::optional<QString> account, const QString& audioId, const QString& id,
                                const QString& model, const QString& sceneMode, const QString& sn,
                                const Json& extraFields = {});
    static void recordSettingReportLog(const QString& id, const QString& model, const QString& sn,
                                       std::optional<QString> audioId = std::nullopt, const Json& extraFields = {},
                                       bool hasPlatform = true);
    static void deviceReportLog(std::optional<QString> account, const QString& id, const QString& model,
                                const QString& sn, const Json& extraFields = {});
    static void switchDeviceReportLog(std::optional<QString> account, const QString& afterSn, const QString& beforeSn,
                                      const QString& id, const Json& extraFields = {});

    // Reports started whose answer has not been logged yet.
    static int pendingReports();
    // Blocks the UI thread until every report worker has ended or the time is
    // up, so a report sent just before exit is not cut off. True when all
    // ended. Their answers are not logged by this wait.
    static bool waitForReports(int timeoutMs);
    // Forgets the header map so the next report fills it again (tests).
    static void resetHeader();

private:
    static void build(const QString& id, Json udmap);
};
