// Starting, running, pausing, stopping and ending a task, in the caller's thread or its worker.
#include "customffmpeg.h"

#include "ffmpeglogger.h"
#include "mainthread.h"
#include "runstate.h"

#include <QThread>

namespace {

class TConvertThread : public QThread
{
public:
    explicit TConvertThread(TCustomFFmpeg *task)
        : m_task(task)
    {
    }

protected:
    void run() override { m_task->Run(); }

private:
    TCustomFFmpeg *m_task;
};

// Ends a task that never started, outside the caller's thread (as its worker would have).
class TDoTerminateThread : public QThread
{
public:
    explicit TDoTerminateThread(TCustomFFmpeg *task)
        : m_task(task)
    {
    }

protected:
    void run() override
    {
        // The empty files made when its outputs were added are of no use to anyone.
        try {
            m_task->CleanUpNeverStarted();
        } catch (const std::exception &e) {
            m_task->Log(llQuiet, QString::fromUtf8(e.what()));
        }
        m_task->Terminate();
    }

private:
    TCustomFFmpeg *m_task;
};

} // namespace

QThread *TCustomFFmpeg::Start(bool threadMode, int priority)
{
    if (m_running || m_terminated)
        return nullptr;
    auto endWith = [&](const QString &message) {
        CleanUp();
        Log(llQuiet, message);
        m_exception = true;
        m_exceptionMessage = message;
        Terminate();
        return nullptr;
    };
    // A task that let its files go makes them again in its own thread and looks then.
    const QString failure = FilesLetGo() ? QString() : StartFailure();
    // The starting thread may be an earlier task's worker inside the component's terminate
    // lock: a log line from there would wait for the main thread, which may be waiting for that
    // lock in Stop. The task's own worker reports the failure instead.
    if (!failure.isEmpty() && !threadMode)
        return endWith(failure);
    m_startFailure = failure;
    m_running = true;
    m_stopRequested = false;
    m_finished = false;
    m_terminated = false;
    if (!threadMode) {
        Run();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_worker = std::make_unique<TConvertThread>(this);
    (void)priority; // applied by QThread::start
    return m_worker.get();
}

QString TCustomFFmpeg::StartFailure() const
{
    if (m_outputs.empty())
        return m_outputFailure.isEmpty()
                   ? QStringLiteral("At least one output file must be specified")
                   : m_outputFailure;
    if (m_inputs.empty())
        return QStringLiteral("At least one input file must be specified");
    return QString();
}

namespace {

bool startThread(QThread &thread, QThread::Priority priority)
{
    thread.start(priority);
    // QThread only warns when the system gives no thread; it then neither runs nor finished.
    return thread.isRunning() || thread.isFinished();
}

std::atomic<TThreadStart> threadStart{startThread};

} // namespace

TThreadStart SetThreadStart(TThreadStart start)
{
    return threadStart.exchange(start ? start : startThread);
}

bool TCustomFFmpeg::StartWorker(QThread::Priority priority)
{
    QThread *worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        worker = m_worker.get();
    }
    if (worker && threadStart.load()(*worker, priority))
        return true;
    // Out of threads (a memory limit, a process cap): the task ends now with the reason, so
    // that the batch goes on with the next one or ends instead of waiting for ever. No log
    // line here: this may be an earlier task's worker inside the component's terminate lock.
    m_exceptionMessage = QStringLiteral("Cannot create a thread for the task (out of memory or "
                                        "of threads)");
    m_exception = true;
    CleanUp();
    Terminate();
    return false;
}

void TCustomFFmpeg::Run()
{
    const TLogTaskScope logTask(m_logTask);
    m_inRun = true;
    m_finished = false;
    try {
        if (!m_startFailure.isEmpty())
            throw FFmpegException(m_startFailure);
        if (FilesLetGo()) {
            TakeFilesBack();
            if (const QString failure = StartFailure(); !failure.isEmpty())
                throw FFmpegException(failure);
        }
        Transcode();
    } catch (const std::exception &e) {
        m_exceptionMessage = QString::fromUtf8(e.what());
        m_exception = true;
        Log(llQuiet, m_exceptionMessage);
    } catch (...) {
        m_exceptionMessage = QStringLiteral("Unknown error");
        m_exception = true;
    }
    // Each step runs even when an earlier one failed.
    auto guarded = [this](auto step) {
        try {
            step();
        } catch (const std::exception &e) {
            m_exceptionMessage = QString::fromUtf8(e.what());
            m_exception = true;
            Log(llQuiet, m_exceptionMessage);
        }
    };
    m_removePartialOutputs = m_exception && !m_stopRequested;
    guarded([this] { CloseCodecs(); });
    guarded([this] { CleanUp(); });
    m_removePartialOutputs = false;
    m_inRun = false;
    guarded([this] { Terminate(); });
}

void TCustomFFmpeg::Terminate()
{
    m_running = false;
    m_terminated = true;
    if (DoTerminate)
        DoTerminate(this);
}

void TCustomFFmpeg::WaitWhilePaused()
{
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_stateChanged.wait(lock, [this] { return !m_paused || m_stopRequested; });
}

void TCustomFFmpeg::Pause()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_worker && m_running)
        m_paused = true;
}

void TCustomFFmpeg::Resume()
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_paused = false;
    }
    m_stateChanged.notify_all();
}

void TCustomFFmpeg::RequestStop(bool wait)
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_stopRequested = true;
        m_paused = false;
    }
    m_stateChanged.notify_all();
    if (!wait || !m_worker)
        return;
    // A worker may be waiting for the main thread (OnProgress); serve it while waiting.
    while (!m_worker->wait(20)) {
        if (IsMainThread())
            ProcessMainThreadMessages();
    }
}

void TCustomFFmpeg::Stop(bool wait)
{
    if (m_running) {
        RequestStop(wait);
        return;
    }
    if (m_terminated || m_terminating)
        return;
    m_terminating = true;
    m_terminateThread = std::make_unique<TDoTerminateThread>(this);
    m_terminateThread->start();
    if (wait)
        while (!m_terminateThread->wait(20))
            if (IsMainThread())
                ProcessMainThreadMessages();
}
