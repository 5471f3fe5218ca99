#pragma once
// The service endpoints and secrets, read from one JSON file: the path in the
// environment variable SONVALE_CONFIG, else <user config folder>/sonvale/
// services.json. Keys are listed in config/services.example.json.
// load() blocks briefly on the file; current() is cached after the first
// call. UI thread for current()/reload(); the value type may be copied to any
// thread. A missing or broken file gives empty settings (every call that needs
// a value then fails with a clear error) and the reason in loadError.

#include <QByteArray>
#include <QString>

#include "engine/result.h"

struct ServiceSettings {
    QString businessHost;         // base address of the business service, no trailing slash
    QString eventHost;            // base address of the event-collection service
    QByteArray reportPublicKey;   // base64 DER SubjectPublicKeyInfo of the report key
    QByteArray sessionHeaderKey;  // the 16 AES-128 key bytes of the X-Session header
    QString signingPrefix;        // the signing prefix of New-Signature
    int signingOffset = 0;        // the offset of the signing key's mask
    QString fallbackUserId;       // X-User-Id while nobody is signed in
    QString fallbackSn;           // X-SN-Id while no recorder is selected
    QString eventAppId;           // the event-collection application id
    QString accountHost;          // base address of the account service, no trailing slash
    QString accessKeyId;          // the account access-key id
    QString accessKeySecret;      // the account HMAC key, also the AES key's source: never log it
    QString accountAppId;         // the application's id at the account service
    QString updateHost;           // base address of the update service, no trailing slash
    QString updateAppId;          // the application's id at the update service
    QString updateProductId;      // the product id at the update service
    QString installerCommand;     // the program a verified package is handed to; empty: none
    QString serviceHotline;       // the number the settings page shows after "客服热线: "
    QString loadError;            // why the file could not be used; empty when it could

    static QString configPath();
    static engine::Result<ServiceSettings> fromJson(const QByteArray& json);
    static engine::Result<ServiceSettings> load(const QString& path);
    // The process's settings, loaded from configPath() on first use.
    static const ServiceSettings& current();
    // Reads the file again (tests and a changed SONVALE_CONFIG).
    static void reload();
};
