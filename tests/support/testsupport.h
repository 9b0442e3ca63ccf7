// Helpers that the test programs share: waiting on the event loop, running a program to its end,
// and making and checking media with the ffmpeg and ffprobe programs.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// Processes events until done() holds; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000);

struct TRun
{
    int Exit = -1; // -1 when the program crashed or ran over its time
    QString Out;
    QString Err;
};

struct TRunSetup
{
    QString Folder;   // working folder; empty: this process's
    QByteArray Input; // written to standard input, which is then closed
    int TimeoutMs = 300000;
};

// Runs program to its end; one that runs over its time is killed.
TRun RunToEnd(const QString &program, const QStringList &args, const TRunSetup &setup = {});

// Runs the ffmpeg program quietly, overwriting its outputs; true when it succeeded.
bool RunFfmpeg(const QStringList &args, int timeoutMs = 300000);

struct TDecoded
{
    int Exit = -1;
    QString Errors;     // what the decoder reported, trimmed
    double Seconds = 0; // the decoded length
};

// Decodes every stream of file to its end with the ffmpeg program.
TDecoded DecodeToEnd(const QString &file, int timeoutMs = 300000);

// The decoded length in seconds, or -1 when decoding failed or the decoder reported anything;
// errors, when given, receives the report.
double DecodedSeconds(const QString &file, QString *errors = nullptr, int timeoutMs = 300000);

// ffprobe's JSON description of file with the given sections.
QJsonObject ProbeJson(const QString &file,
                      const QStringList &show = {"-show_format", "-show_streams"});

// SHA-1 of a file's bytes; empty when it cannot be read.
QByteArray FileDigest(const QString &file);

// Sets the display matrix of an MP4 file's first track header to a clockwise turn of 0, 90, 180
// or 270 degrees, as a phone writes it; false when the file has no track header.
bool SetMp4Rotation(const QString &file, int degrees);
