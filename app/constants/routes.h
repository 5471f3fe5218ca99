#pragma once
// The names of the component's routes, the one place they are written: the
// route table, the pages that open one another and the services that send
// the user to a screen (a forced sign-out to sign-in) all name them from
// here, so none has to reach up to the router for a string. Constants; any
// thread.

#include <QString>

namespace route {
inline const QString auth = QStringLiteral("/auth");
inline const QString registration = QStringLiteral("/register");
inline const QString home = QStringLiteral("/home");
inline const QString file = QStringLiteral("/file");
inline const QString settings = QStringLiteral("/settings");
inline const QString development = QStringLiteral("/development");
inline const QString detailTranscribe = QStringLiteral("/detailTranscribe");
inline const QString detailTranslation = QStringLiteral("/detailTranslation");
inline const QString recordTranscribe = QStringLiteral("/recordTranscribe");
inline const QString recordTranslation = QStringLiteral("/recordTranslation");
}  // namespace route
