#include "engine_support.h"

#include "avprobe.h"
#include "customffmpeg.h"
#include "ffmpeglogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace {

class Threads : public EngineFixture
{
protected:
    // A task that converts the fixture to a small AVI.
    void addTask(TFFmpegVCL &vcl, const QString &name, bool withOutput = true)
    {
        const int index = vcl.AddTask(AvMp4());
        ASSERT_GE(index, 0) << vcl.LastErrorMessage().toStdString();
        if (!withOutput)
            return;
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("mp2");
        ASSERT_TRUE(vcl.SetOutputFile(index, outPath(name), &o))
            << vcl.LastErrorMessage().toStdString();
    }
};

TEST_F(Threads, WorkersRunEveryTaskAndTheBatchEndComesLast)
{
    TFFmpegVCL vcl;
    record(vcl);
    addTask(vcl, QStringLiteral("a.avi"));
    addTask(vcl, QString(), false); // never given an output
    addTask(vcl, QStringLiteral("c.avi"));
    vcl.StartTask(2);
    ASSERT_TRUE(waitForBatchEnd());
    ASSERT_EQ(m_terminates.size(), 4u);
    std::set<int> indices;
    for (int i = 0; i < 3; ++i) {
        const TTerminateInfo &t = m_terminates[std::size_t(i)];
        indices.insert(t.TaskIndex);
        if (t.TaskIndex == 1) {
            EXPECT_TRUE(t.Exception);
            EXPECT_FALSE(t.Finished);
            EXPECT_EQ(t.ExceptionMsg, QStringLiteral("At least one output file must be specified"));
        } else {
            EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
            EXPECT_FALSE(t.Exception);
        }
    }
    EXPECT_EQ(indices, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(m_terminates[3].TaskIndex, -1);
    EXPECT_NEAR(DecodedVideoFrames(outPath(QStringLiteral("a.avi"))), 25, 1);
    EXPECT_NEAR(DecodedVideoFrames(outPath(QStringLiteral("c.avi"))), 25, 1);
    vcl.ClearTasks();
}

// With a core budget, a waiting task starts only when its weight fits beside the running ones;
// the first in list order that fits goes first. The tasks are long, so those started first
// still run when the set is read and when the stop comes.
TEST_F(Threads, CoreBudgetDecidesWhichTasksRunTogether)
{
    struct Case
    {
        const char *what;
        std::vector<int> weights;
        int atOnce;
        int budget;
        std::set<int> startedFirst;
    };
    const Case cases[] = {
        {"no budget: list order", {3, 3, 1, 1}, 2, 0, {0, 1}},
        {"a light task beside a heavy one, not a second heavy one", {3, 3, 1, 1}, 3, 4, {0, 2}},
        {"lights fill the count", {1, 1, 1, 1}, 3, 4, {0, 1, 2}},
        {"heavier than the budget runs alone", {5, 1}, 2, 3, {0}},
    };
    const QString longInput = LongMp4();
    int caseNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("w%1-%2.avi").arg(++caseNumber);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_terminates.clear();
        }
        TFFmpegVCL vcl;
        record(vcl);
        const int count = int(c.weights.size());
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(vcl.AddTask(longInput), i);
            TOutputOptions o;
            o.VideoCodec = QStringLiteral("mpeg4");
            o.AudioCodec = QStringLiteral("mp2");
            ASSERT_TRUE(vcl.SetOutputFile(i, outPath(name.arg(i)), &o));
            vcl.SetTaskWeight(i, c.weights[std::size_t(i)]);
        }
        vcl.StartTask(c.atOnce, c.budget);
        std::set<int> started;
        for (int i = 0; i < count; ++i)
            if (vcl.TaskStarted(i))
                started.insert(i);
        EXPECT_EQ(started, c.startedFirst);
        // A stop holds for the tasks that run beside each other and for those still waiting.
        QThread::msleep(300);
        vcl.Stop(true);
        ASSERT_TRUE(waitForBatchEnd());
        ASSERT_EQ(m_terminates.size(), std::size_t(count) + 1);
        for (int i = 0; i < count; ++i) {
            const bool ran = started.count(i) > 0;
            const QString out = outPath(name.arg(i));
            EXPECT_EQ(QFileInfo::exists(out), ran) << i;
            if (ran) {
                EXPECT_GT(DecodedDuration(out), 0.0) << i;
            }
        }
        EXPECT_EQ(m_terminates.back().TaskIndex, -1);
        vcl.ClearTasks();
    }
}

TEST_F(Threads, StopWhileProgressWaitsForTheMainThreadLeavesPlayableOutputs)
{
    const QString longInput = LongMp4();
    TFFmpegVCL vcl;
    record(vcl);
    vcl.SetProgressInterval(100);
    std::atomic<int> reports{0};
    vcl.OnProgress = [&](TFFBaseComponent *, PProgressInfo) { ++reports; };
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(vcl.AddTask(longInput), i);
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("mp2");
        ASSERT_TRUE(vcl.SetOutputFile(i, outPath(QStringLiteral("s%1.avi").arg(i)), &o));
    }
    vcl.StartTask(2);
    vcl.Pause();
    QThread::msleep(200);
    vcl.Resume();
    while (reports < 1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    vcl.Stop(true);
    ASSERT_TRUE(waitForBatchEnd());
    ASSERT_EQ(m_terminates.size(), 6u);
    int ran = 0;
    for (int i = 0; i < 5; ++i) {
        const TTerminateInfo &t = m_terminates[std::size_t(i)];
        EXPECT_FALSE(t.Finished);
        EXPECT_FALSE(t.Exception) << t.ExceptionMsg.toStdString();
        const QString out = outPath(QStringLiteral("s%1.avi").arg(t.TaskIndex));
        if (t.TaskIndex < 2) {
            ++ran;
            const double seconds = DecodedDuration(out);
            EXPECT_GT(seconds, 0.0) << "stopped output must stay playable";
            EXPECT_LT(seconds, 29.0);
        } else {
            // Never started: no file was ever made for it.
            EXPECT_FALSE(QFileInfo::exists(out));
        }
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(m_terminates[5].TaskIndex, -1);
}

TEST_F(Threads, AFailingTaskEndsWithItsMessageAndLeavesNoEmptyFile)
{
    const QString truncated = outPath(QStringLiteral("truncated.mp4"));
    {
        QFile in(AvMp4());
        in.open(QIODevice::ReadOnly);
        QFile out(truncated);
        out.open(QIODevice::WriteOnly);
        out.write(in.read(in.size() / 3));
    }
    TFFmpegVCL vcl;
    record(vcl);
    // Output 0: an encoder refuses its parameters (closed GOPs with scene-change detection).
    ASSERT_EQ(vcl.AddTask(AvMp4()), 0);
    TOutputOptions bad;
    bad.VideoCodec = QStringLiteral("mpeg4");
    bad.ExtOptions = QStringLiteral("flags=+cgop");
    ASSERT_TRUE(vcl.SetOutputFile(0, outPath(QStringLiteral("bad.mp4")), &bad));
    // Output 1: a truncated source converts what it holds.
    const int t = vcl.AddTask(truncated);
    if (t >= 0) {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("mp2");
        ASSERT_TRUE(vcl.SetOutputFile(t, outPath(QStringLiteral("part.avi")), &o));
    }
    vcl.StartTask(0);
    ASSERT_FALSE(m_terminates.empty());
    EXPECT_TRUE(m_terminates[0].Exception);
    EXPECT_TRUE(m_terminates[0].ExceptionMsg.startsWith(
        QStringLiteral("Error while opening encoder for output stream #0.0 (Video)")))
        << m_terminates[0].ExceptionMsg.toStdString();
    EXPECT_FALSE(QFileInfo::exists(outPath(QStringLiteral("bad.mp4"))));
    EXPECT_EQ(m_terminates.back().TaskIndex, -1);
    if (t >= 0) {
        ASSERT_EQ(m_terminates.size(), 3u);
        EXPECT_FALSE(m_terminates[1].Exception) << m_terminates[1].ExceptionMsg.toStdString();
    }
}

// Ends the test program when the scope is not left in time: a dead-locked main thread cannot be
// freed from outside, and a failure beats a hang.
class DeadlockWatch
{
public:
    DeadlockWatch(int seconds, const char *what)
        : m_thread([this, seconds, what] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_left; })) {
                std::fprintf(stderr, "dead-lock: %s did not return in %d s\n", what, seconds);
                std::abort();
            }
        })
    {
    }
    ~DeadlockWatch()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_left = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_left = false;
    std::thread m_thread;
};

// A task without an output that follows another on the one worker is started from inside the
// component's terminate lock. Its failure line is handed to the main thread; a Stop that the main
// thread makes meanwhile must not wait for that lock while the line waits for the main thread.
TEST_F(Threads, StopDuringAFailedStartsLogLineEnds)
{
    TFFmpegVCL vcl;
    record(vcl);
    TFFLogger *logger = DefaultLogger();
    const TLogEvent previous = logger->OnLog;
    const bool previousMain = logger->TriggerEventInMainThread();
    QStringList lines;
    logger->SetTriggerEventInMainThread(true);
    logger->OnLog = [&](TFFBaseComponent *, std::uint32_t, TLogLevel, const QString &line) {
        lines << line;
    };
    bool firstReported = false;
    vcl.OnProgress = [&](TFFBaseComponent *, PProgressInfo info) {
        if (info->TaskIndex == 0 && info->FileIndex == -1)
            firstReported = true;
    };
    addTask(vcl, QStringLiteral("first.avi"));
    addTask(vcl, QString(), false);
    vcl.StartTask(1);
    {
        DeadlockWatch watch(60, "Stop during a log hand-over");
        // Served until the first task's last report; then the main thread takes no line for a
        // while, so that the second task's failure line, once logged, waits for it.
        while (!firstReported)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(300);
        vcl.Stop(true);
    }
    ASSERT_TRUE(waitForBatchEnd());
    logger->OnLog = previous;
    logger->SetTriggerEventInMainThread(previousMain);
    ASSERT_EQ(m_terminates.size(), 3u);
    EXPECT_EQ(m_terminates[0].TaskIndex, 0);
    EXPECT_EQ(m_terminates[1].TaskIndex, 1);
    EXPECT_FALSE(m_terminates[1].Finished);
    EXPECT_EQ(m_terminates[2].TaskIndex, -1);
    vcl.ClearTasks();
}

// In the caller's thread, the main thread waits inside the decoder for its frame threads; lines
// those threads log must not wait for the main thread in turn.
TEST_F(Threads, CodecThreadsLoggingDuringACallersThreadRunDoNotDeadlock)
{
    TFFLogger *logger = DefaultLogger();
    const TLogEvent previous = logger->OnLog;
    const TLogLevel previousLevel = logger->LogLevel();
    std::mutex lock;
    std::vector<std::uint32_t> threads; // guarded by lock
    logger->OnLog = [&](TFFBaseComponent *, std::uint32_t id, TLogLevel, const QString &) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        std::lock_guard<std::mutex> guard(lock);
        threads.push_back(id);
    };
    logger->SetTriggerEventInMainThread(true);
    logger->SetLogLevel(llDebug);

    TFFmpegVCL vcl;
    record(vcl);
    addTask(vcl, QStringLiteral("logged.avi"));
    {
        DeadlockWatch watch(120, "StartTask(0) with codec threads logging");
        vcl.StartTask(0);
    }
    logger->SetLogLevel(previousLevel);
    ASSERT_FALSE(m_terminates.empty());
    EXPECT_EQ(m_terminates.back().TaskIndex, -1);
    EXPECT_TRUE(m_terminates.front().Finished) << m_terminates.front().ExceptionMsg.toStdString();
    EXPECT_NEAR(DecodedVideoFrames(outPath(QStringLiteral("logged.avi"))), 25, 1);
    // What other threads queued meanwhile arrives once the main thread serves messages again.
    QCoreApplication::processEvents();
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::uint32_t self = CurrentThreadID();
        EXPECT_GT(std::count_if(threads.begin(), threads.end(),
                                [&](std::uint32_t id) { return id != self; }),
                  0)
            << "no codec thread logged, so the run proved nothing";
    }
    logger->OnLog = previous;
}

// A raising OnTerminate in the caller's thread is logged as on a helper thread: the batch still
// ends and the task list can be cleared.
TEST_F(Threads, RaisingTerminateHandlerInTheCallersThread)
{
    std::vector<QString> lines;
    const TLogEvent previous = DefaultLogger()->OnLog;
    DefaultLogger()->OnLog = [&](TFFBaseComponent *, std::uint32_t, TLogLevel level,
                                 const QString &line) {
        if (level == llError)
            lines.push_back(line);
    };
    TFFmpegVCL vcl;
    record(vcl);
    const TTerminateEvent recorder = vcl.OnTerminate;
    vcl.OnTerminate = [&, recorder](TFFBaseComponent *sender, const TTerminateInfo &info) {
        recorder(sender, info);
        throw std::runtime_error("terminate handler failed");
    };
    addTask(vcl, QStringLiteral("a.avi"));
    addTask(vcl, QStringLiteral("b.avi"));
    EXPECT_NO_THROW(vcl.StartTask(0));
    DefaultLogger()->OnLog = previous;
    ASSERT_EQ(m_terminates.size(), 3u);
    EXPECT_EQ(m_terminates[0].TaskIndex, 0);
    EXPECT_EQ(m_terminates[1].TaskIndex, 1);
    EXPECT_TRUE(m_terminates[1].Finished) << m_terminates[1].ExceptionMsg.toStdString();
    EXPECT_EQ(m_terminates[2].TaskIndex, -1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         QStringLiteral("Error occurs OnTerminate: terminate handler failed")),
              3);
    EXPECT_NO_THROW(vcl.ClearTasks());
    EXPECT_EQ(vcl.AddTask(AvMp4()), 0);
}

} // namespace

// Handlers that raise are logged and the batch goes on; the component gone in the middle of a
// run stops its workers, also one that waits for the main thread to run its OnProgress.
TEST_F(Threads, RaisingHandlersAreLoggedAndDestroyingMidRunStopsCleanly)
{
    std::vector<QString> lines;
    const TLogEvent previous = DefaultLogger()->OnLog;
    DefaultLogger()->OnLog = [&](TFFBaseComponent *, std::uint32_t, TLogLevel level,
                                 const QString &line) {
        if (level == llError)
            lines.push_back(line);
    };

    auto vcl = std::make_unique<TFFmpegVCL>();
    ASSERT_NE(vcl->AVProbe(), nullptr);
    EXPECT_TRUE(vcl->AVProbe()->LoadFile(AvMp4(), QString()));
    record(*vcl);
    vcl->SetProgressInterval(100);
    std::atomic<int> reports{0};
    vcl->OnProgress = [&](TFFBaseComponent *, PProgressInfo) {
        ++reports;
        throw std::runtime_error("progress handler failed");
    };
    const TTerminateEvent recorder = vcl->OnTerminate;
    vcl->OnTerminate = [&, recorder](TFFBaseComponent *sender, const TTerminateInfo &info) {
        recorder(sender, info);
        throw std::runtime_error("terminate handler failed");
    };
    addTask(*vcl, QStringLiteral("a.avi"));
    vcl->StartTask(1);
    ASSERT_TRUE(waitForBatchEnd());
    EXPECT_TRUE(m_terminates.front().Finished) << m_terminates.front().ExceptionMsg.toStdString();
    EXPECT_GT(reports, 0);
    QCoreApplication::processEvents();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        QStringLiteral("Error occurs OnProgress: progress handler failed")),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        QStringLiteral("Error occurs OnTerminate: terminate handler failed")),
              lines.end());
    vcl->ClearTasks();

    // A long task, destroyed once it has reported: the destructor must serve the worker's
    // waiting OnProgress instead of waiting for a lock the worker holds.
    vcl->OnProgress = [&](TFFBaseComponent *, PProgressInfo) { ++reports; };
    vcl->OnTerminate = nullptr;
    reports = 0;
    ASSERT_EQ(vcl->AddTask(LongMp4()), 0);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    ASSERT_TRUE(vcl->SetOutputFile(0, outPath(QStringLiteral("long.avi")), &o));
    vcl->StartTask(1);
    while (reports < 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Long enough for the next report to be waiting for this thread.
    QThread::msleep(400);
    vcl.reset();
    const double seconds = DecodedDuration(outPath(QStringLiteral("long.avi")));
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 29.0);
    DefaultLogger()->OnLog = previous;
}

namespace {

// Sources of the test's folder that the process holds open now.
int openSources(const QStringList &sources)
{
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files))
        if (sources.contains(fd.symLinkTarget()))
            ++count;
    return count;
}

} // namespace

// A long list must not hold every source open: a task lets its files go once the next one is
// added and makes them again when it starts. A pipe gives its data once and is kept open.
TEST_F(Threads, WaitingTasksHoldNoSourceOpenYetConvertAsAdded)
{
    const QString ts =
        MakeFixture(QStringLiteral("list-src.ts"),
                    {QStringLiteral("-i"), AvMp4(), QStringLiteral("-c"), QStringLiteral("copy"),
                     QStringLiteral("-f"), QStringLiteral("mpegts")});
    QFile tsFile(ts);
    ASSERT_TRUE(tsFile.open(QIODevice::ReadOnly));
    const QByteArray tsBytes = tsFile.readAll();
    const QString pipe = outPath(QStringLiteral("pipe.ts"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The writer blocks until the pipe is opened and again when it is full, until the run
    // reads the rest.
    std::thread writer([&] {
        QFile w(pipe);
        if (w.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            w.write(tsBytes);
    });

    QStringList sources;
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
        sources << QFileInfo(outPath(QString::fromLatin1(name))).absoluteFilePath();
        ASSERT_TRUE(QFile::copy(AvMp4(), sources.back()));
    }
    TFFmpegVCL vcl;
    record(vcl);
    const QStringList all = QStringList{pipe} + sources;
    for (int i = 0; i < all.size(); ++i) {
        ASSERT_EQ(vcl.AddTask(all[i]), i) << vcl.LastErrorMessage().toStdString();
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("mp2");
        ASSERT_TRUE(vcl.SetOutputFile(i, outPath(QStringLiteral("out%1.avi").arg(i)), &o))
            << vcl.LastErrorMessage().toStdString();
    }
    EXPECT_EQ(openSources(sources), 1); // the last one added
    EXPECT_EQ(openSources({QFileInfo(pipe).absoluteFilePath()}), 1);
    // A caller that looks at an earlier input gets it.
    AVFormatContext *ic = vcl.InputContext(1, 0);
    ASSERT_NE(ic, nullptr);
    EXPECT_NEAR(double(ic->duration), 1e6, 1e5);

    // A source gone by the time its task starts fails that task alone, with the reason.
    ASSERT_TRUE(QFile::remove(sources[1]));
    vcl.StartTask(2);
    ASSERT_TRUE(waitForBatchEnd());
    writer.join();
    ASSERT_EQ(m_terminates.size(), 5u);
    EXPECT_EQ(m_terminates.back().TaskIndex, -1);
    for (std::size_t i = 0; i + 1 < m_terminates.size(); ++i) {
        const TTerminateInfo &t = m_terminates[i];
        if (t.TaskIndex == 2) {
            EXPECT_TRUE(t.Exception);
            EXPECT_EQ(t.ExceptionMsg, sources[1] + QStringLiteral(": No such file or directory"));
            EXPECT_FALSE(QFileInfo::exists(outPath(QStringLiteral("out2.avi"))));
        } else {
            EXPECT_TRUE(t.Finished) << t.TaskIndex << ": " << t.ExceptionMsg.toStdString();
            EXPECT_NEAR(DecodedVideoFrames(outPath(QStringLiteral("out%1.avi").arg(t.TaskIndex))),
                        25, 1)
                << t.TaskIndex;
        }
    }
    vcl.ClearTasks();
    EXPECT_EQ(openSources(sources), 0);
}

// Out of threads (a memory limit), a task whose worker cannot be had ends with the reason and
// the batch goes on to its end instead of waiting for ever.
TEST_F(Threads, AWorkerThatCannotBeHadEndsItsTaskAndTheBatchGoesOn)
{
    struct Case
    {
        const char *what;
        TThreadStart start;
        std::set<int> failing;
    };
    static std::atomic<int> starts{0};
    const Case cases[] = {
        {"no thread at all", [](QThread &, QThread::Priority) { return false; }, {0, 1, 2}},
        {"the second start fails",
         [](QThread &thread, QThread::Priority priority) {
             if (++starts == 2)
                 return false;
             thread.start(priority);
             return true;
         },
         {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        starts = 0;
        m_terminates.clear();
        TFFmpegVCL vcl;
        record(vcl);
        for (int i = 0; i < 3; ++i)
            addTask(vcl, QStringLiteral("t%1.avi").arg(i));
        const TThreadStart before = SetThreadStart(c.start);
        vcl.StartTask(2);
        const bool ended = waitForBatchEnd();
        SetThreadStart(before);
        ASSERT_TRUE(ended);
        ASSERT_EQ(m_terminates.size(), 4u);
        EXPECT_EQ(m_terminates.back().TaskIndex, -1);
        for (int i = 0; i < 3; ++i) {
            const TTerminateInfo &t = m_terminates[std::size_t(i)];
            const QString output = outPath(QStringLiteral("t%1.avi").arg(t.TaskIndex));
            if (c.failing.count(t.TaskIndex)) {
                EXPECT_TRUE(t.Exception);
                EXPECT_EQ(t.ExceptionMsg,
                          QStringLiteral(
                              "Cannot create a thread for the task (out of memory or of threads)"));
                EXPECT_FALSE(QFileInfo::exists(output));
            } else {
                EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
                EXPECT_NEAR(DecodedVideoFrames(output), 25, 1);
                QFile::remove(output);
            }
        }
        vcl.ClearTasks();
    }
}
