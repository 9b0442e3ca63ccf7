// Running a program (vconv, or ffmpeg and ffprobe to make and check media) to its end.
#pragma once

#include <QString>
#include <QStringList>

struct TRun
{
    int Exit = -1; // -1 when the program crashed or ran over its five minutes
    QString Out;
    QString Err;
};

TRun run(const QString &program, const QStringList &args);
