/*
 * Shared test helpers built around QProcess and the event loop. RunToEnd is how each program here
 * is run: RunFfmpeg, DecodeToEnd and ProbeJson add their own arguments and read its result, and
 * DecodedSeconds reduces a DecodeToEnd result to one number. SetMp4Rotation edits an MP4 file's
 * track header in place.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

bool WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // done is tested before the clock, so a condition that already holds returns at once, even
    // with a zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

TRun RunToEnd(const QString &program, const QStringList &args, const TRunSetup &setup)
{
    QProcess p;
    if (!setup.Folder.isEmpty())
        p.setWorkingDirectory(setup.Folder);
    p.start(program, args);
    // The input is written before the wait and the channel is then closed, so a program that reads
    // to the end of its input can finish.
    p.write(setup.Input);
    p.closeWriteChannel();
    TRun r;
    // On timeout the killed program's output is dropped, and the default TRun is returned.
    if (!p.waitForFinished(setup.TimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash counts as -1 rather than as its exit code.
    r.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool RunFfmpeg(const QStringList &args, int timeoutMs)
{
    TRunSetup setup;
    setup.TimeoutMs = timeoutMs;
    return RunToEnd(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args, setup)
               .Exit == 0;
}

TDecoded DecodeToEnd(const QString &file, int timeoutMs)
{
    TRunSetup setup;
    setup.TimeoutMs = timeoutMs;
    const TRun r = RunToEnd(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-nostdin", "-i", file, "-progress", "pipe:1", "-f", "null", "-"}, setup);
    TDecoded d;
    d.Exit = r.Exit;
    d.Errors = r.Err.trimmed();
    // -progress repeats its block; the last out_time_us is the length decoded.
    for (const QString &line : r.Out.split(u'\n'))
        if (line.startsWith(QLatin1String("out_time_us=")))
            d.Seconds = line.mid(12).toDouble() / 1e6;
    return d;
}

double DecodedSeconds(const QString &file, QString *errors, int timeoutMs)
{
    const TDecoded d = DecodeToEnd(file, timeoutMs);
    if (errors)
        *errors = d.Errors;
    return d.Exit != 0 || !d.Errors.isEmpty() ? -1 : d.Seconds;
}

QJsonObject ProbeJson(const QString &file, const QStringList &show)
{
    const TRun r = RunToEnd(QStringLiteral("ffprobe"),
                            QStringList{"-v", "error"} + show + QStringList{"-of", "json", file});
    // Output that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(r.Out.toUtf8()).object();
}

QByteArray FileDigest(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

bool SetMp4Rotation(const QString &file, int degrees)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = f.readAll();
    // The first occurrence of these four bytes anywhere in the file is taken as the box type; box
    // points at it, so box + 4 is the version byte.
    const qsizetype box = data.indexOf("tkhd");
    if (box < 0)
        return false;
    // Version and flags, two times, track id, reserved, duration (wider in version 1), reserved,
    // layer, alternate group, volume, reserved; then the 3x3 matrix in 16.16 and 2.30.
    const bool wide = data[box + 4] == 1;
    // Version 0 gives box + 4 + 4 + 8 + 8 + 4 + 8 + 8 = box + 44; version 1 gives box + 56.
    const qsizetype matrix = box + 4 + 4 + (wide ? 16 : 8) + 8 + (wide ? 8 : 4) + 8 + 8;
    if (matrix + 36 > data.size())
        return false;
    // One in 16.16 fixed point; the last matrix entry, 0x40000000, is one in 2.30.
    const std::int32_t one = 0x10000;
    std::int32_t a = one, b = 0, c = 0, d = one;
    switch (degrees) {
    case 90:
        a = 0, b = one, c = -one, d = 0;
        break;
    case 180:
        a = -one, d = -one;
        break;
    case 270:
        a = 0, b = -one, c = one, d = 0;
        break;
    // Any other angle writes the identity matrix.
    default:
        break;
    }
    const std::int32_t values[9] = {a, b, 0, c, d, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        for (int byte = 0; byte < 4; ++byte)
            data[matrix + i * 4 + byte] =
                char((std::uint32_t(values[i]) >> (24 - 8 * byte)) & 0xff);
    // The data keeps its length, so writing it over the file from the start leaves no stale bytes.
    return f.seek(0) && f.write(data) == data.size();
}
