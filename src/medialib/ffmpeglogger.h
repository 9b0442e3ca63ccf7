// The log component: FFmpeg's log callback and the components' own messages, filtered by level,
// assembled into whole lines per thread and handed to OnLog.
#pragma once

#include "ffbasecomponent.h"

#include <QString>

#include <cstdint>
#include <functional>

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

int LogLevelToFFmpeg(TLogLevel level);
TLogLevel LogLevelFromFFmpeg(int ffmpegLevel);

using TLogEvent = std::function<void(TFFBaseComponent *Sender, std::uint32_t AThreadID,
                                     TLogLevel ALogLevel, const QString &ALogMsg)>;

struct TLogInfo
{
    TFFBaseComponent *Sender = nullptr;
    std::uint32_t ThreadID = 0;
    TLogLevel LogLevel = llInfo;
    QString LogMsg;
};

class TFFLogger : public TFFBaseComponent
{
public:
    TFFLogger();
    ~TFFLogger() override;

    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel level);
    // Known names in any letter case, otherwise a decimal FFmpeg level; throws
    // std::invalid_argument for anything else.
    void SetLogLevelByName(const QString &text);
    // True: OnLog runs on the main thread. A line from another thread is queued for it, and its
    // thread waits until the line was handled unless the main thread is busy (TMainThreadBusy);
    // queued lines come before the main thread's own next line.
    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool value);

    // Assign before the libraries log: it is read from every logging thread without a lock.
    TLogEvent OnLog;

    void HookLibraryLog();
    void Log(TFFBaseComponent *sender, TLogLevel level, const QString &text);
    void LogFmt(TFFBaseComponent *sender, TLogLevel level, const char *format, ...)
        __attribute__((format(printf, 4, 5)));

    // One whole line of the libraries' output, already filtered by FFmpeg's threshold.
    void deliverLibraryLine(std::uint32_t threadId, int ffmpegLevel, const QString &line);

private:
    void applyLevel();
    bool passes(TLogLevel level) const;
    void fire(const TLogInfo &info);

    struct Private;
    Private *d;
};

// The process-wide logger, created without owner when none exists. Only one TFFLogger may exist:
// constructing a second one throws std::logic_error.
TFFLogger *DefaultLogger();

// Identifier of the calling thread as the log reports it.
std::uint32_t CurrentThreadID();

// Marks the calling thread as working for a task while the scope lives, so that a log reader can
// say whose a line is. The engine opens one around each task's run.
class TLogTaskScope
{
public:
    explicit TLogTaskScope(int task);
    ~TLogTaskScope();
    TLogTaskScope(const TLogTaskScope &) = delete;
    TLogTaskScope &operator=(const TLogTaskScope &) = delete;

private:
    std::uint32_t m_thread;
};

// The task a logging thread works for: the one whose scope is open on it; for another thread (a
// codec's own, which the libraries start) the only task running, when exactly one runs; else -1.
int LogTaskOfThread(std::uint32_t threadId);
// The task whose scope is open on the calling thread, -1 when none is.
int LogTaskOfOwnThread();
