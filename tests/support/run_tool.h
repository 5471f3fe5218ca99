#pragma once
// Runs a command-line tool (for example openssl) with arguments, no shell,
// feeding stdin; answers its standard output. Tests use it to compute
// expected values independently of our code.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

inline QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                          int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (exitCode) *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}
