#include "logsink.h"

#include <QFileInfo>

#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex sinkLock;
std::map<int, QString> taskNames; // guarded by sinkLock

// clang-format off
const std::pair<const char *, TLogLevel> LevelNames[] = {
    {"quiet", llQuiet},
    {"error", llError},
    {"warning", llWarning},
    {"info", llInfo},
    {"verbose", llVerbose},
    {"debug", llDebug},
};
// clang-format on

} // namespace

std::optional<TLogLevel> LogLevelOption(const QString &name)
{
    for (const auto &[text, level] : LevelNames)
        if (name == QLatin1String(text))
            return level;
    return std::nullopt;
}

TLogSink::TLogSink(TLogLevel level)
{
    TFFLogger *logger = DefaultLogger();
    logger->SetLogLevel(level);
    if (level == llQuiet)
        return; // failures still reach standard output as FAIL lines
    // Printed on the thread that logs: the line's task is known only while that thread works for
    // it, and a line printed there cannot be held up behind a busy main thread.
    logger->SetTriggerEventInMainThread(false);
    const bool terminal = isatty(fileno(stderr)) != 0;
    logger->OnLog = [level, terminal](TFFBaseComponent *, std::uint32_t threadId,
                                      TLogLevel lineLevel, const QString &text) {
        // The logger lets verbose component messages through at every level but quiet.
        if (lineLevel > level)
            return;
        const int task = LogTaskOfThread(threadId);
        std::lock_guard<std::mutex> guard(sinkLock);
        QString owner = QStringLiteral("vconv");
        if (task >= 0) {
            const auto it = taskNames.find(task);
            owner = QStringLiteral("#%1 %2").arg(task + 1).arg(it == taskNames.end() ? QString()
                                                                                     : it->second);
        }
        // Whole lines only; on a terminal the progress bar's line is cleared first.
        const QByteArray line = (terminal ? QByteArray("\r\033[K") : QByteArray()) +
                                (owner.trimmed() + QStringLiteral(": ") + text).toLocal8Bit() +
                                '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
    };
}

TLogSink::~TLogSink()
{
    TFFLogger *logger = DefaultLogger();
    logger->OnLog = nullptr;
}

void NameLogTask(int taskIndex, const QString &name)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    taskNames[taskIndex] = QFileInfo(name).fileName();
}
