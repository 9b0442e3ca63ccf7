#include "ffmpeglogger.h"

#include "ffapi.h"
#include "mainthread.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The one logger of the process; set by the constructor, cleared by the destructor.
std::atomic<TFFLogger *> instance{nullptr};
// Serialises DefaultLogger's creation: the callback may ask for a logger from any thread.
std::mutex instanceLock;
// FFmpeg's threshold as last pushed with av_log_set_level; only the logger changes it.
std::atomic<int> ffmpegThreshold{AV_LOG_INFO};

// FFmpeg's formatting buffer: messages usually fit, longer ones are formatted a second time into
// a buffer of their own size.
constexpr int FormatBufferSize = 2048;

// The unfinished line of every thread that has sent FFmpeg output. Lines are cut out under the
// lock but delivered after it is released: delivery may wait for the main thread, and the main
// thread may itself be logging and need this lock.
struct TLogList
{
    std::mutex lock;
    std::map<std::uint32_t, std::string> pending; // guarded by lock
};
TLogList logList;

int fromFFmpegLevelOrdinal(int ffmpegLevel)
{
    const int v = ffmpegLevel / 8 + 1; // C++ division truncates toward zero
    if (v < 0)
        return llQuiet;
    if (v >= llDebug)
        return llDebug;
    return v;
}

std::string contextPrefix(void *context)
{
    if (!context)
        return {};
    const AVClass *cls = *static_cast<const AVClass **>(context);
    const char *name = cls && cls->item_name ? cls->item_name(context) : nullptr;
    std::string prefix = "[";
    prefix += name ? name : "NULL";
    prefix += " @ ";
    // The address in upper-case hexadecimal, as many digits as a pointer has.
    static const char digits[] = "0123456789ABCDEF";
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(context);
    for (int shift = int(sizeof(address) * 8) - 4; shift >= 0; shift -= 4)
        prefix += digits[(address >> shift) & 0xF];
    prefix += ']';
    return prefix;
}

// Formats with the C run-time library of the media libraries, never past the end of a buffer.
bool formatMessage(std::string &out, const char *format, va_list args)
{
    if (!ff::vsnprintf || !format)
        return false;
    char buffer[FormatBufferSize];
    va_list copy;
    va_copy(copy, args);
    const int needed = ff::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (needed < 0)
        return false;
    if (needed < FormatBufferSize) {
        out.assign(buffer, std::size_t(needed));
        return true;
    }
    std::vector<char> large(std::size_t(needed) + 1);
    va_copy(copy, args);
    const int written = ff::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    if (written < 0)
        return false;
    out.assign(large.data(), std::size_t(std::min(written, needed)));
    return true;
}

void libraryLogCallback(void *context, int level, const char *format, va_list args)
{
    // Nothing may escape into the library's code.
    try {
        if (level > ffmpegThreshold.load())
            return;
        std::string message;
        if (!formatMessage(message, format, args))
            return;
        // The text ends at the first zero byte, as a C string would.
        message.resize(std::strlen(message.c_str()));

        const std::uint32_t threadId = CurrentThreadID();
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> guard(logList.lock);
            std::string &pending = logList.pending[threadId];
            if (pending.empty())
                pending = contextPrefix(context) + message;
            else
                pending += message;
            std::size_t start = 0;
            for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos;
                 start = lf + 1)
                lines.emplace_back(pending, start, lf - start);
            pending.erase(0, start);
        }
        if (lines.empty())
            return;
        TFFLogger *logger = DefaultLogger();
        for (const std::string &line : lines)
            logger->deliverLibraryLine(threadId, level, QString::fromUtf8(line));
    } catch (...) {
    }
}

// Lines on their way to the main thread, in the order they were logged. A logging thread waits
// for its line only while the main thread serves hand-overs: a codec thread that waited while the
// main thread runs a task (and waits inside the codec for that very thread) would never return.
struct TQueuedLine
{
    TLogInfo Info;
    bool Done = false; // guarded by lineQueue.lock
};
struct TLineQueue
{
    std::mutex lock;
    std::condition_variable delivered;
    std::deque<std::shared_ptr<TQueuedLine>> lines; // guarded by lock
    bool drainPosted = false;                       // guarded by lock
};
TLineQueue lineQueue;
// Set on the main thread while it hands queued lines out, so that a handler that logs does not
// start a second round inside the first.
thread_local bool draining = false;

// Main thread only: hands every queued line to the logger's current handler.
void drainQueuedLines()
{
    if (draining)
        return;
    draining = true;
    while (true) {
        std::shared_ptr<TQueuedLine> line;
        {
            std::lock_guard<std::mutex> guard(lineQueue.lock);
            lineQueue.drainPosted = false;
            if (lineQueue.lines.empty())
                break;
            line = lineQueue.lines.front();
            lineQueue.lines.pop_front();
        }
        TFFLogger *logger = instance.load();
        const TLogEvent handler = logger ? logger->OnLog : TLogEvent();
        try {
            if (handler)
                handler(line->Info.Sender, line->Info.ThreadID, line->Info.LogLevel,
                        line->Info.LogMsg);
        } catch (...) {
            // A failing handler must not leave the thread that logged waiting.
        }
        {
            std::lock_guard<std::mutex> guard(lineQueue.lock);
            line->Done = true;
        }
        lineQueue.delivered.notify_all();
    }
    draining = false;
}

// Any thread but the main one: queues the line for the main thread and waits for it as long as
// the main thread is serving hand-overs.
void handOver(const TLogInfo &info)
{
    auto line = std::make_shared<TQueuedLine>();
    line->Info = info;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(lineQueue.lock);
        lineQueue.lines.push_back(line);
        post = !lineQueue.drainPosted;
        lineQueue.drainPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &drainQueuedLines,
                                  Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(lineQueue.lock);
    // The main thread may become busy after the line was queued, so the wait looks again now
    // and then.
    while (!line->Done && !MainThreadBusy())
        lineQueue.delivered.wait_for(lock, std::chrono::milliseconds(20));
}

struct LevelName
{
    const char *name;
    int ffmpegLevel;
};
constexpr LevelName LevelNames[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
};

} // namespace

int LogLevelToFFmpeg(TLogLevel level)
{
    return (int(level) - 1) * 8;
}

TLogLevel LogLevelFromFFmpeg(int ffmpegLevel)
{
    return TLogLevel(fromFFmpegLevelOrdinal(ffmpegLevel));
}

std::uint32_t CurrentThreadID()
{
    thread_local const std::uint32_t id = std::uint32_t(::syscall(SYS_gettid));
    return id;
}

namespace {
std::mutex taskThreadsLock;
std::map<std::uint32_t, int> taskThreads; // thread id -> task; guarded by taskThreadsLock
} // namespace

TLogTaskScope::TLogTaskScope(int task)
    : m_thread(CurrentThreadID())
{
    std::lock_guard<std::mutex> guard(taskThreadsLock);
    taskThreads[m_thread] = task;
}

TLogTaskScope::~TLogTaskScope()
{
    std::lock_guard<std::mutex> guard(taskThreadsLock);
    taskThreads.erase(m_thread);
}

int LogTaskOfThread(std::uint32_t threadId)
{
    std::lock_guard<std::mutex> guard(taskThreadsLock);
    const auto it = taskThreads.find(threadId);
    if (it != taskThreads.end())
        return it->second;
    return taskThreads.size() == 1 ? taskThreads.begin()->second : -1;
}

int LogTaskOfOwnThread()
{
    const std::uint32_t self = CurrentThreadID();
    std::lock_guard<std::mutex> guard(taskThreadsLock);
    const auto it = taskThreads.find(self);
    return it != taskThreads.end() ? it->second : -1;
}

struct TFFLogger::Private
{
    std::atomic<TLogLevel> level{llInfo};
    std::atomic<bool> triggerEventInMainThread{true};
};

namespace {
TFFLogger *claimInstance(TFFLogger *self)
{
    TFFLogger *expected = nullptr;
    if (!instance.compare_exchange_strong(expected, self))
        throw std::logic_error("Allow creating only one instance of TFFLogger.");
    return self;
}
} // namespace

TFFLogger::TFFLogger()
{
    claimInstance(this);
    d = new Private;
    d->level = LogLevelFromFFmpeg(ffmpegThreshold.load());
}

TFFLogger::~TFFLogger()
{
    TFFLogger *self = this;
    instance.compare_exchange_strong(self, nullptr);
    delete d;
}

TLogLevel TFFLogger::LogLevel() const
{
    return d->level;
}

void TFFLogger::applyLevel()
{
    if (!ff::av_log_set_level)
        return; // the threshold follows when the hook is installed
    const int threshold = LogLevelToFFmpeg(d->level);
    ffmpegThreshold = threshold;
    ff::av_log_set_level(threshold);
}

void TFFLogger::SetLogLevel(TLogLevel level)
{
    if (d->level.exchange(level) != level)
        applyLevel();
}

void TFFLogger::SetLogLevelByName(const QString &text)
{
    const QString name = text.trimmed().toLower();
    for (const LevelName &entry : LevelNames) {
        if (name == QLatin1String(entry.name)) {
            SetLogLevel(LogLevelFromFFmpeg(entry.ffmpegLevel));
            return;
        }
    }
    bool ok = false;
    const int level = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    SetLogLevel(LogLevelFromFFmpeg(level));
}

bool TFFLogger::TriggerEventInMainThread() const
{
    return d->triggerEventInMainThread;
}

void TFFLogger::SetTriggerEventInMainThread(bool value)
{
    d->triggerEventInMainThread = value;
}

void TFFLogger::HookLibraryLog()
{
    assert(ff::av_log_set_callback && ff::av_log_set_level && "FFmpegLogger: avutil not bound");
    if (!ff::av_log_set_callback || !ff::av_log_set_level)
        return;
    ff::av_log_set_callback(libraryLogCallback);
    applyLevel();
}

void TFFLogger::fire(const TLogInfo &info)
{
    const TLogEvent handler = OnLog;
    if (!handler)
        return;
    if (!d->triggerEventInMainThread) {
        handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    } else if (IsMainThread()) {
        // Lines other threads queued meanwhile come first, in the order they were logged.
        drainQueuedLines();
        handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    } else {
        handOver(info);
    }
}

void TFFLogger::deliverLibraryLine(std::uint32_t threadId, int ffmpegLevel, const QString &line)
{
    if (!OnLog)
        return;
    TLogInfo info;
    info.Sender = this;
    info.ThreadID = threadId;
    info.LogLevel = LogLevelFromFFmpeg(ffmpegLevel);
    info.LogMsg = line;
    fire(info);
}

bool TFFLogger::passes(TLogLevel level) const
{
    const TLogLevel threshold = d->level;
    return level <= threshold || (level == llVerbose && threshold != llQuiet);
}

void TFFLogger::Log(TFFBaseComponent *sender, TLogLevel level, const QString &text)
{
    if (!OnLog || !passes(level))
        return;
    TLogInfo info;
    info.Sender = sender;
    info.ThreadID = CurrentThreadID();
    info.LogLevel = level;
    info.LogMsg = text;
    fire(info);
}

void TFFLogger::LogFmt(TFFBaseComponent *sender, TLogLevel level, const char *format, ...)
{
    if (!OnLog || !passes(level))
        return;
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    Log(sender, level, text);
}

TFFLogger *DefaultLogger()
{
    if (TFFLogger *logger = instance.load())
        return logger;
    std::lock_guard<std::mutex> guard(instanceLock);
    if (TFFLogger *logger = instance.load())
        return logger;
    // Owned by nobody: it lives until the process ends or until it is deleted by whoever takes
    // it over.
    return new TFFLogger;
}
