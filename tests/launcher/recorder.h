// Test programs that record how they were started: folder, VELMORA_MARK and arguments.
#pragma once

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

namespace recorder {

// The text as one single-quoted /bin/sh word.
inline QByteArray quoted(const QString &text)
{
    return '\'' + text.toUtf8().replace("'", "'\\''") + '\'';
}

inline void writeScript(const QString &path, const QByteArray &body)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("#!/bin/sh\n" + body);
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

// The pause shows whether the caller waited for the program.
inline void writeRecorder(const QString &path, const QString &record, int status = 0)
{
    writeScript(path, "/bin/sleep 0.2\nprintf '%s\\0' \"$(pwd -P)\" \"${VELMORA_MARK-unset}\" \"$@\" > " +
                          quoted(record) + "\nexit " + QByteArray::number(status) + '\n');
}

// Empty when the recorder never ran.
inline QByteArrayList read(const QString &record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList fields = file.readAll().split('\0');
    fields.removeLast();
    return fields;
}

// A copy of one of our built programs, so that it can be started under any name and folder.
inline void copyProgram(const QString &name, const QString &to)
{
    QVERIFY(QDir().mkpath(QFileInfo(to).path()));
    QVERIFY2(QFile::copy(QStringLiteral(VELMORA_BIN_DIR "/") + name, to), qPrintable(to));
}

struct Run
{
    int exitCode = -1; // also when the process did not end normally within its time
    QByteArray output;
    QByteArray errors;
};

inline Run run(QProcess &process, const QString &program, const QStringList &args)
{
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace recorder
