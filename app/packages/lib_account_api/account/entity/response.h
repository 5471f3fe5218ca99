#pragma once
// One successful account reply: its code, desc and "data" as compact JSON
// text ("" when the member is absent or null).

#include <QByteArray>
#include <QString>

#include <optional>

struct Response {
    QString code;
    QString desc;
    QString data;

    // A 200 reply's body: decrypted with `secret` (key and IV), then read as
    // an object with a text "code"; none when it does not decrypt, is not
    // such an object, or is no JSON at all. Pure, any thread.
    static std::optional<Response> read(const QByteArray& body, const QString& secret);
};
