#pragma once
// The upload of one file to the cloud storage that a grant names, as a
// multipart POST through the shared signed client. UI thread only, never
// blocks. Every failure is logged under "kivApi" and answered as the error
// "请求失败: <error>".

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/models/struct/base_response.h"
#include "app/models/struct/cloud_records.h"
#include "app/utils/http_guard.h"
#include "engine/result.h"

class KivApi {
public:
    static QCoro::Task<engine::Result<StorageBaseResponse<StorageResponseInfo>>> uploadFile(QString filePath,
                                                                                            QueryParams fields,
                                                                                            QString uploadUrl,
                                                                                            QueryParams query);
    // The form fields and query parameters of a grant.
    static QueryParams grantFields(const AuthorizationResponse& grant);
    static QueryParams grantQuery(const AuthorizationResponse& grant);
};
