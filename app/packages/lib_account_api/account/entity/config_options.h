#pragma once
// The account client's configuration: the service address, the access key
// pair and the fixed and device members of every envelope's "base" object.
// Plain values; any thread. The secret is a credential: never log it.

#include <QString>

#include <optional>

struct RequestBase {
    QString appId;                             // the application's id at the account service
    QString osId = QStringLiteral("Windows");  // a wire literal of the service
    std::optional<QString> versionName;        // filled at initialisation when empty
    std::optional<QString> devId;              // filled at initialisation when empty
    std::optional<QString> ua;                 // filled at initialisation when empty

    // A new random UUID (version 4) as 32 lower-case hex digits on every read.
    static QString traceId();
};

struct ConfigOptions {
    std::optional<QString> url;              // base address, no trailing slash
    std::optional<QString> accessKeyId;      // goes into Authorization
    std::optional<QString> accessKeySecret;  // the HMAC-SHA1 key; its first 16 characters key the AES body
    RequestBase requestBase;

    // The first 16 characters of the secret (the AES key and IV); none when
    // the secret is unset or shorter.
    std::optional<QString> encryptKeySecret() const;
};
