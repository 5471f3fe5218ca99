#pragma once
// Protects stored credentials for the current user: AES-256-GCM under a
// random per-user key kept in "$XDG_CONFIG_HOME/sonvale/data_protector.key"
// (created exclusively, mode 0600, in a 0700 folder). Each value gets a
// fresh 12-byte nonce; the preference key it is stored under is the
// associated data, so a value moved to another key does not open. The stored
// form is "dp1:" + base64(nonce | ciphertext | tag). Any thread for the
// crypto; the key file is read once per process. Blocking: small file I/O on
// first use. Never throws: a failure answers nullopt.

#include <QString>

#include <optional>

class DataProtector {
public:
    // The stored form of `plain` under `key`; nullopt when the key file
    // cannot be made or read, or the cipher fails.
    static std::optional<QString> protect(const QString& key, const QString& plain);
    // The text back; nullopt for anything that does not open (another key,
    // another user's key file, a tampered or plain value).
    static std::optional<QString> unprotect(const QString& key, const QString& stored);

    static QString keyFilePath();
    // For tests: forget the key read, so the next call reads the file again.
    static void resetForTesting();
};
