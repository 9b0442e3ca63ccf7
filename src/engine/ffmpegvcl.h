// The transcoding component: a list of tasks (one input, one or more outputs each), run one after
// another in the caller's thread or several at once on worker threads, with progress, preview,
// per-frame hook and termination events.
//
// Threads: every public operation is called from one thread (normally the main thread). Events:
// OnProgress and OnPreviewBitmap are raised on the thread that runs the task and, with
// TriggerEventInMainThread, handed to the main thread while the worker waits; OnCustomHook runs
// on the task's thread; OnTerminate runs on a short-lived helper thread in thread mode and on
// the caller's thread otherwise.
#pragma once

#include "ffbasecomponent.h"
#include "ffmpegexception.h"
#include "ffrecords.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct AVFormatContext;
class TAVProbe;
class TFFmpeg;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

using TCustomHookEvent = std::function<void(TFFBaseComponent *Sender, PHookInfo AHookInfo)>;
using TPreviewBitmapEvent =
    std::function<void(TFFBaseComponent *Sender, const TPreviewInfo &APreviewInfo)>;
using TProgressEvent = std::function<void(TFFBaseComponent *Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent =
    std::function<void(TFFBaseComponent *Sender, const TTerminateInfo &ATerminateInfo)>;

// Most input and output files of one task.
constexpr int MaxFiles = 20;

class TCustomFFmpegVCL : public TFFBaseComponent
{
public:
    TCustomFFmpegVCL();
    ~TCustomFFmpegVCL() override;
    TCustomFFmpegVCL(const TCustomFFmpegVCL &) = delete;
    TCustomFFmpegVCL &operator=(const TCustomFFmpegVCL &) = delete;

    bool MediaLibrariesLoaded() const;
    // On failure LastErrorMessage holds the loader's message.
    bool LoadMediaLibraries(const QString &path);

    // Returns the new task's index, or -1 with LastErrorMessage set. When InputOptions is given
    // and its FileName is empty, FileName receives fileName. Raises FFmpegException
    // "Cannot AddTask while working." during and after a batch (until ClearTasks).
    int AddTask(const QString &fileName, TInputOptions *InputOptions = nullptr);
    // Adds one output to a task; false with LastErrorMessage set on failure. Raises
    // std::out_of_range for a bad index and FFmpegException while working.
    bool SetOutputFile(int taskIndex, const QString &fileName,
                       TOutputOptions *OutputOptions = nullptr);
    void RemoveTask(int taskIndex);
    // threadCount <= 0: runs every task in this thread and returns after the batch end event;
    // N > 0: runs up to N tasks at once on worker threads and returns at once, starting them in
    // list order. With a core budget (> 0) a waiting task starts only while its weight and those
    // of the running tasks fit in the budget, or when nothing runs; the first waiting task in
    // list order that fits goes first, so light jobs run beside a heavy one.
    void StartTask(int threadCount, int coreBudget = 0);
    // How many cores a task keeps busy by itself (at least 1, the default); read at StartTask.
    void SetTaskWeight(int taskIndex, int weight);
    // Whether the batch has given the task a worker yet (thread mode); safe from any thread.
    bool TaskStarted(int taskIndex) const;
    void Pause();
    void Resume();
    // No further task starts; running tasks stop (their outputs stay valid and playable) and
    // waiting tasks end at once. With wait, returns when every running task has left its run,
    // serving main-thread hand-overs meanwhile.
    void Stop(bool wait);
    void ClearTasks();

    int TaskCount() const;
    // What a finished task wrote, in microseconds of its longest output stream; -1 unknown.
    // Safe in OnTerminate on the helper thread: the task list does not change during a batch.
    std::int64_t ConvertedDuration(int taskIndex) const;
    // The opened input container of a task (nullptr for an empty slot); its duration is in
    // microseconds.
    AVFormatContext *InputContext(int taskIndex, int inputIndex);

    QString LastErrorMessage() const { return m_lastErrorMessage; }
    // Not owned by anyone else; may be null while the probe component is not available.
    TAVProbe *AVProbe() const { return m_avProbe.get(); }

    QString About() const { return m_about; }
    void SetAbout(const QString &value) { m_about = value; }
    QString Version() const { return QStringLiteral("3.3"); }
    bool Preview() const { return m_preview; }
    void SetPreview(bool value);
    bool PreviewBitmap() const { return m_previewBitmap; }
    void SetPreviewBitmap(bool value);
    int ProgressInterval() const { return m_progressInterval; }
    // Milliseconds; 100 or less is stored as 100.
    void SetProgressInterval(int value) { m_progressInterval = value <= 100 ? 100 : value; }
    TThreadPriority ThreadPriority() const { return m_threadPriority; }
    void SetThreadPriority(TThreadPriority value) { m_threadPriority = value; }
    bool TriggerEventInMainThread() const { return m_triggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool value) { m_triggerEventInMainThread = value; }

    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

    // Called back by the tasks, in the thread that runs them.
    virtual void DoCustomHook(TFFmpeg *task, PHookInfo info);
    virtual void DoPreviewBitmap(TFFmpeg *task, const TPreviewInfo &info);
    virtual void DoProgress(TFFmpeg *task, PProgressInfo info);
    virtual void DoTerminate(TFFmpeg *task);

private:
    void checkWorking(const char *operation) const;
    TFFmpeg *taskAt(int index) const;
    // The steps of AddTask and SetOutputFile on a task; they change nothing of the component,
    // so that a task that let its files go can be made again in its own thread.
    bool openInput(TFFmpeg &task, const QString &fileName, const TInputOptions *options,
                   QString *error) const;
    bool addOutputFile(TFFmpeg *task, const QString &fileName, TOutputOptions *OutputOptions,
                       QString *error);
    void remake(TFFmpeg &task);
    // Every task but `keep` that can open its source again lets its files go until it starts.
    void letWaitingTasksGo(const TFFmpeg *keep);
    // False with LastErrorMessage when the task's source no longer opens as it did.
    bool takeFilesBack(TFFmpeg *task);
    int indexOf(const TFFmpeg *task) const;
    void startTasks();
    bool startNextTask();
    int nextTaskToStart() const;
    int weightOf(int taskIndex) const;
    void deliverTerminate(const TTerminateInfo &info);
    void guardedCall(const QString &event, const std::function<void()> &call);

    std::vector<std::unique_ptr<TFFmpeg>> m_tasks;
    QString m_lastErrorMessage;
    std::unique_ptr<TAVProbe> m_avProbe; // free for callers to examine files before adding them
    QString m_about;
    bool m_preview = false;
    bool m_previewBitmap = false;
    int m_progressInterval = 500;
    TThreadPriority m_threadPriority = tpNormal;
    bool m_triggerEventInMainThread = true;
    int m_verbosity = 1;

    // Batch state, guarded by m_terminateLock once the batch has started.
    int m_finishedCount = 0;
    int m_nextTask = 0;
    int m_tasksToStart = 0;
    int m_threadCount = 0;
    int m_coreBudget = 0;
    int m_runningCount = 0;
    int m_runningWeight = 0;
    std::vector<int> m_weights; // per task; set while no batch runs
    enum TLaunch : char { Waiting, Running, Ended };
    std::vector<TLaunch> m_launched; // per task, in thread mode
    bool m_startingTasks = false;    // startTasks is under way in this thread
    std::atomic<bool> m_allDone{false};
    bool m_threadMode = false;
    std::atomic<bool> m_working{false};

    // One lock per event path; each also guards the reused record of its kind.
    std::recursive_mutex m_hookLock;
    std::recursive_mutex m_previewLock;
    std::recursive_mutex m_progressLock;
    mutable std::recursive_mutex m_terminateLock;
    THookInfo m_hookInfo;
    TPreviewInfo m_previewInfo;
    TProgressInfo m_progressInfo;
    TTerminateInfo m_terminateInfo;
    // Helper threads that deliver OnTerminate in thread mode; joined on destruction.
    struct TerminateThreads;
    std::unique_ptr<TerminateThreads> m_terminateThreads;
};

class TFFmpegVCL : public TCustomFFmpegVCL
{
public:
    TFFmpegVCL() = default;
};

// The extended option text split into (name, value) entries: line breaks and "<CRLF>" separate
// entries, the whole text is trimmed, names are lower-cased, values kept as they are, empty
// entries dropped. An entry without "=" has an empty value.
struct TExtOption
{
    std::string Name;
    std::string Value;
};
std::vector<TExtOption> ParseExtOptions(const QString &text);
