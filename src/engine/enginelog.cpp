/*
 * Builds the tag that leads each engine log line from a task number and a stage, then hands the
 * tagged text to the default logger. FileStage and StreamStage make the stage text, InputStage and
 * OutputStage take it from a stream record, and the stage-only EngineLog takes the task from the
 * calling thread's log scope.
 */
#include "enginelog.h"

#include "runstate.h"

namespace {

// Any media type outside the five named here is shown as "unknown".
const char *stageMediaName(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "video";
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "subtitle";
    case AVMEDIA_TYPE_DATA:
        return "data";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "attachment";
    default:
        return "unknown";
    }
}

} // namespace

QString FileStage(bool output, int file)
{
    return QStringLiteral("%1 %2")
        .arg(output ? QStringLiteral("output") : QStringLiteral("input"))
        .arg(file);
}

QString StreamStage(bool output, int file, int stream, AVMediaType type)
{
    // Example: output file 0, stream 1, audio gives "output 0:1 audio".
    return QStringLiteral("%1:%2 %3")
        .arg(FileStage(output, file))
        .arg(stream)
        .arg(QLatin1String(stageMediaName(type)));
}

QString InputStage(const TInputStream &ist)
{
    return StreamStage(false, ist.FileIndex, ist.StreamIndex, ist.Stream->codecpar->codec_type);
}

QString OutputStage(const TOutputStream &ost)
{
    return StreamStage(true, ost.FileIndex, ost.Index, ost.Type);
}

void EngineLog(int task, const QString &stage, TLogLevel level, const QString &text)
{
    QString tag;
    if (task >= 0)
        tag = QStringLiteral("task %1").arg(task);
    if (!stage.isEmpty())
        tag += (tag.isEmpty() ? QString() : QStringLiteral(" ")) + stage;
    DefaultLogger()->Log(nullptr, level,
                         tag.isEmpty() ? text : QStringLiteral("[%1] %2").arg(tag, text));
}

void EngineLog(const QString &stage, TLogLevel level, const QString &text)
{
    EngineLog(LogTaskOfOwnThread(), stage, level, text);
}

bool EngineLogShows(TLogLevel level)
{
    // The logger's own rule: verbose lines pass at every level but quiet.
    const TFFLogger *logger = DefaultLogger();
    const TLogLevel threshold = logger->LogLevel();
    // Without an OnLog handler no level is shown.
    return logger->OnLog && (level <= threshold || (level == llVerbose && threshold != llQuiet));
}
