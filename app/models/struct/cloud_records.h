#pragma once
// Request and reply records of the cloud upload: the upload grant, the
// stored object and the upload callback. Requests write every key in wire
// order; replies read by the rules of json_read.h. Pure values, any thread.

#include <QString>

#include <vector>

#include "app/models/struct/json_read.h"

struct AuthorizationRequest {
    qint64 fileSize = 0;
    QString code;  // upload kind; the offline order flow sends "4"
    QString fileName;
    JsonRead::Json toJson() const;
};

struct AuthorizationResponse {
    QString path, url, appId, accessKeyId, utc, uuid, signature;
    static AuthorizationResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};

struct StorageResponseInfo {
    QString objectId;
    QString etag;
    static StorageResponseInfo fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};

struct UploadCallbackFile {
    QString audioName;
    QString objectId;
    QString extensionType;
    qint64 originalSize = 0;
    qint64 duration = 0;  // ms
    JsonRead::Json toJson() const;
};

struct UploadCallbackRequest {
    std::vector<UploadCallbackFile> cloudFileDTOS;
    QString fileName;
    QString fileType;
    QString equipmentType;
    QString privateType;
    QString clientFileId;
    QString desc;
    QString location;
    QString behaviorType;
    QString displayType;
    QString srclanguage;
    std::optional<QString> translanguage;
    qint64 transcribeState = 0;
    QString recordingMode;
    JsonRead::Json toJson() const;
};

struct UploadCallbackResponse {
    bool privateCloudStorage = false;
    QString projectId, cloudProjectId, userId;
    static UploadCallbackResponse fromJson(const JsonRead::Json& json);
    JsonRead::Json toJson() const;
};
