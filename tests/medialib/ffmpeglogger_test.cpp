/*
 * Tests the one logger that receives both the program's own component messages and FFmpeg's
 * library log. The fixture hooks the library log into the default logger and turns off main-thread
 * delivery. It records each delivered line with its sender, thread, level and text, and whether it
 * arrived on the main thread; takeLines drains that record under a mutex. Tests cover level
 * mapping and parsing, filtering, assembling library fragments into whole lines per thread,
 * hand-over to the main thread, the codec lock and the single-instance rule.
 */
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "mainthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Item-name callback of the fake class record; prefixOf expects this name in front of every line
// logged for the context.
const char *mpeg4Name(void *)
{
    return "mpeg4";
}
// Fields in order: class name, item-name callback, no option table, and the version constant.
const AVClass Mpeg4Class = {"AVCodecContext", mpeg4Name, nullptr, LIBAVUTIL_VERSION_INT};

// Anything FFmpeg logs through starts with a pointer to its class record.
struct FakeContext
{
    // Kept as the first member so the object's address can be passed to av_log as if it were an
    // FFmpeg context.
    const AVClass *cls = &Mpeg4Class;
};

// Builds the expected prefix from the address in upper-case hex, zero-padded to two digits per
// pointer byte. For example, on a 64-bit build, 0x7ffd1234 gives "[mpeg4 @ 000000007FFD1234]".
QString prefixOf(const FakeContext &ctx)
{
    const auto address = reinterpret_cast<quintptr>(&ctx);
    return QStringLiteral("[mpeg4 @ %1]")
        .arg(QString::number(address, 16)
                 .toUpper()
                 .rightJustified(sizeof(void *) * 2, QLatin1Char('0')));
}

// One delivered message as the hook saw it.
struct Line
{
    TFFBaseComponent *sender;
    std::uint32_t threadId;
    TLogLevel level;
    QString text;
    // True when OnLog ran on the application's main thread.
    bool onMainThread;
};

class Logger : public ::testing::Test
{
protected:
    // Loads the transcoder libraries once for the whole suite; on failure the loader's error text
    // is shown.
    static void SetUpTestSuite()
    {
        QString error;
        ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error))
            << error.toStdString();
    }
    // Main-thread delivery is off so OnLog runs on the logging thread itself and most tests need
    // not pump events. Hooking the library log makes av_log calls reach this logger.
    void SetUp() override
    {
        m_logger = DefaultLogger();
        m_logger->SetTriggerEventInMainThread(false);
        m_logger->SetLogLevel(llInfo);
        m_logger->HookLibraryLog();
        // May run on any thread at once, hence the lock around the shared record.
        m_logger->OnLog = [this](TFFBaseComponent *sender, std::uint32_t threadId, TLogLevel level,
                                 const QString &text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back({sender, threadId, level, text,
                               QThread::currentThread() == QCoreApplication::instance()->thread()});
        };
    }
    // Clears OnLog so later messages cannot reach this fixture after it is gone, and resets the
    // settings the tests change.
    void TearDown() override
    {
        m_logger->OnLog = nullptr;
        m_logger->SetTriggerEventInMainThread(true);
        m_logger->SetLogLevel(llInfo);
    }
    std::vector<Line> takeLines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taking and emptying happen under one lock, so each line is returned exactly once.
        return std::exchange(m_lines, {});
    }
    QStringList takeTexts()
    {
        QStringList texts;
        for (const Line &line : takeLines())
            texts << line.text;
        return texts;
    }

    TFFLogger *m_logger = nullptr;
    std::mutex m_lock;
    std::vector<Line> m_lines; // guarded by m_lock
};

} // namespace

// Exact points map both ways. Values in between go to the nearest level at or below: 35 gives Info
// (32), 47 gives Verbose (40), 7 gives Panic (0) and -1 gives Panic. Anything above 48 gives
// Debug, and anything below -8 gives Quiet.
TEST(LogLevels, MappingBothWays)
{
    const struct
    {
        TLogLevel level;
        int ffmpeg;
        // clang-format off
    } table[] = {
        {llQuiet, -8},
        {llPanic, 0},
        {llFatal, 8},
        {llError, 16},
        {llWarning, 24},
        {llInfo, 32},
        {llVerbose, 40},
        {llDebug, 48},
    };
    // clang-format on
    for (const auto &row : table) {
        EXPECT_EQ(LogLevelToFFmpeg(row.level), row.ffmpeg);
        EXPECT_EQ(LogLevelFromFFmpeg(row.ffmpeg), row.level);
    }
    const struct
    {
        int ffmpeg;
        TLogLevel level;
        // clang-format off
    } between[] = {
        {-1, llPanic},
        {-9, llQuiet},
        {-16, llQuiet},
        {-1000, llQuiet},
        {7, llPanic},
        {35, llInfo},
        {47, llVerbose},
        {56, llDebug},
        {1000, llDebug},
    };
    // clang-format on
    for (const auto &row : between)
        EXPECT_EQ(LogLevelFromFFmpeg(row.ffmpeg), row.level) << row.ffmpeg;
}

// Names match in any letter case, and numbers go through the FFmpeg mapping, so "35" gives Info.
// Bad text throws invalid_argument and leaves the level as the last good case set it (Info).
TEST_F(Logger, LevelByNameOrNumberAlsoSetsFFmpegsThreshold)
{
    const struct
    {
        const char *text;
        TLogLevel level;
        // clang-format off
    } cases[] = {
        {"debug", llDebug},
        {"DEBUG", llDebug},
        {"48", llDebug},
        {"35", llInfo},
        {"Quiet", llQuiet},
        {"-8", llQuiet},
        {"warning", llWarning},
        {"error", llError},
        {"verbose", llVerbose},
        {"fatal", llFatal},
        {"panic", llPanic},
        {"info", llInfo},
    };
    // clang-format on
    for (const auto &c : cases) {
        m_logger->SetLogLevel(c.level == llInfo ? llDebug : llInfo); // so that it changes
        m_logger->SetLogLevelByName(QLatin1String(c.text));
        EXPECT_EQ(m_logger->LogLevel(), c.level) << c.text;
        // Setting the level must also move FFmpeg's global threshold to the matching number.
        EXPECT_EQ(ff::av_log_get_level(), LogLevelToFFmpeg(c.level)) << c.text;
    }
    for (const char *bad : {"loud", "", "4x", "0x10"})
        EXPECT_THROW(m_logger->SetLogLevelByName(QLatin1String(bad)), std::invalid_argument) << bad;
    EXPECT_EQ(m_logger->LogLevel(), llInfo);
}

TEST_F(Logger, ComponentMessagesAreFilteredByLevel)
{
    const struct
    {
        TLogLevel threshold, level;
        bool delivered;
        // clang-format off
    } cases[] = {
        {llError, llVerbose, true},
        {llError, llInfo, false},
        {llError, llError, true},
        {llError, llPanic, true},
        {llQuiet, llVerbose, false},
        {llQuiet, llQuiet, true},
        {llQuiet, llPanic, false},
        {llInfo, llDebug, false},
        {llDebug, llDebug, true},
    };
    // clang-format on
    TFFBaseComponent sender;
    // Each case sends one plain and one formatted message; either both arrive or neither does. The
    // formatted one must carry the expanded text, the sender, the level and the caller's thread
    // id.
    for (const auto &c : cases) {
        m_logger->SetLogLevel(c.threshold);
        m_logger->Log(&sender, c.level, QStringLiteral("plain"));
        m_logger->LogFmt(&sender, c.level, "%s=%d", "formatted", 5);
        const std::vector<Line> lines = takeLines();
        ASSERT_EQ(lines.size(), c.delivered ? 2u : 0u) << c.threshold << "/" << c.level;
        if (c.delivered) {
            EXPECT_EQ(lines[1].text, QStringLiteral("formatted=5"));
            EXPECT_EQ(lines[1].sender, &sender);
            EXPECT_EQ(lines[1].level, c.level);
            EXPECT_EQ(lines[1].threadId, CurrentThreadID());
        }
    }
}

// Library output is held until a line feed. The prefix comes from the context of the line's first
// fragment, and a null context gives no prefix.
TEST_F(Logger, LibraryFragmentsBecomeWholeLines)
{
    FakeContext ctx;
    ff::av_log(&ctx, AV_LOG_INFO, "first, ");
    EXPECT_TRUE(takeLines().empty()) << "a line without its line feed is held back";
    ff::av_log(&ctx, AV_LOG_INFO, "%s\n", "second");
    std::vector<Line> lines = takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, prefixOf(ctx) + QStringLiteral("first, second"));
    // Library lines have no component, so the logger itself is the sender.
    EXPECT_EQ(lines[0].sender, m_logger);
    EXPECT_EQ(lines[0].threadId, CurrentThreadID());

    // One message, three lines; the fragment that ends a line gives its level.
    ff::av_log(nullptr, AV_LOG_ERROR, "x\n\ny");
    // Ends the held "y". The first message already completed "x" and an empty line at Error level.
    ff::av_log(nullptr, AV_LOG_WARNING, "\n");
    lines = takeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, QStringLiteral("x"));
    EXPECT_EQ(lines[1].text, QString());
    EXPECT_EQ(lines[2].text, QStringLiteral("y"));
    EXPECT_EQ(lines[0].level, llError);
    EXPECT_EQ(lines[2].level, llWarning);

    // FFmpeg's threshold filters before anything is assembled.
    m_logger->SetLogLevel(llError);
    // Info (32) is above Error's 16 in FFmpeg's numbers, so FFmpeg drops it before the hook sees
    // it.
    ff::av_log(&ctx, AV_LOG_INFO, "dropped\n");
    ff::av_log(&ctx, AV_LOG_ERROR, "kept\n");
    m_logger->SetLogLevel(llQuiet);
    // Quiet maps to -8, below Panic's 0, so even a panic message is dropped.
    ff::av_log(&ctx, AV_LOG_PANIC, "silenced\n");
    EXPECT_EQ(takeTexts(), QStringList{prefixOf(ctx) + QStringLiteral("kept")});
}

// Sizes just below, at and far past 2048 characters must each arrive whole, followed by the
// "|size" suffix.
TEST_F(Logger, MessagesLongerThanTheFormattingBuffer)
{
    FakeContext ctx;
    for (int size : {2046, 2047, 2048, 5000, 100000}) {
        const std::string text(std::size_t(size), 'x');
        ff::av_log(&ctx, AV_LOG_INFO, "%s|%d\n", text.c_str(), size);
        EXPECT_EQ(takeTexts(), QStringList{prefixOf(ctx) + QString::fromStdString(text) +
                                           QStringLiteral("|%1").arg(size)})
            << size;
    }
}

// The promises force the order a1, b1, b2, a2. Per-thread assembly keeps the fragments apart, and
// b's line completes first, so it comes first.
TEST_F(Logger, InterleavedThreadsKeepTheirOwnLines)
{
    FakeContext ctxA, ctxB;
    std::promise<void> aStarted, bDone;
    std::uint32_t idA = 0, idB = 0;
    std::thread a([&] {
        idA = CurrentThreadID();
        ff::av_log(&ctxA, AV_LOG_INFO, "a1 ");
        aStarted.set_value();
        bDone.get_future().wait();
        ff::av_log(&ctxA, AV_LOG_INFO, "a2\n");
    });
    std::thread b([&] {
        aStarted.get_future().wait();
        idB = CurrentThreadID();
        ff::av_log(&ctxB, AV_LOG_INFO, "b1 ");
        ff::av_log(&ctxB, AV_LOG_INFO, "b2\n");
        bDone.set_value();
    });
    a.join();
    b.join();
    const std::vector<Line> lines = takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(lines[0].text, prefixOf(ctxB) + QStringLiteral("b1 b2"));
    EXPECT_EQ(lines[0].threadId, idB);
    EXPECT_EQ(lines[1].text, prefixOf(ctxA) + QStringLiteral("a1 a2"));
    EXPECT_EQ(lines[1].threadId, idA);
}

// With main-thread delivery on, each worker call returns only after the main thread has run OnLog.
// A count of 2 before workerReturned was set proves both lines were handled before the worker went
// on.
TEST_F(Logger, WorkerLinesAreHandledOnTheMainThreadWhileTheWorkerWaits)
{
    m_logger->SetTriggerEventInMainThread(true);
    std::atomic<bool> workerReturned{false};
    std::atomic<int> seenBeforeReturn{0};
    // The collector from SetUp is kept and wrapped, so lines are still recorded while being
    // counted.
    const TLogEvent collect = m_logger->OnLog;
    m_logger->OnLog = [&](TFFBaseComponent *sender, std::uint32_t id, TLogLevel level,
                          const QString &text) {
        if (!workerReturned)
            ++seenBeforeReturn;
        collect(sender, id, level, text);
    };
    std::uint32_t workerId = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        workerId = CurrentThreadID();
        m_logger->Log(nullptr, llWarning, QStringLiteral("component line"));
        ff::av_log(nullptr, AV_LOG_INFO, "library line\n");
        workerReturned = true;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // Serves the event loop in 10 ms slices until the worker finishes, for at most 10 seconds.
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();

    const std::vector<Line> lines = takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(seenBeforeReturn, 2);
    for (const Line &line : lines) {
        EXPECT_TRUE(line.onMainThread) << line.text.toStdString();
        EXPECT_EQ(line.threadId, workerId);
    }
    EXPECT_EQ(lines[0].text, QStringLiteral("component line"));
    EXPECT_EQ(lines[1].text, QStringLiteral("library line"));
}

// While the main thread is busy (running a task that waits for other threads), their lines are
// queued instead of waited for, and come before the main thread's own next line.
TEST_F(Logger, LinesOfOtherThreadsWaitInAQueueWhileTheMainThreadIsBusy)
{
    m_logger->SetTriggerEventInMainThread(true);
    std::uint32_t workerId = 0;
    {
        TMainThreadBusy busy;
        std::thread worker([&] {
            workerId = CurrentThreadID();
            ff::av_log(nullptr, AV_LOG_INFO, "from a codec thread\n");
            m_logger->Log(nullptr, llWarning, QStringLiteral("from the same thread"));
        });
        // Joining without serving the event loop: a worker that waited would never return.
        worker.join();
        // The worker has already returned, yet nothing has been delivered: its lines sit in the
        // queue.
        EXPECT_TRUE(takeLines().empty());
        m_logger->Log(nullptr, llWarning, QStringLiteral("main thread"));
    }
    const std::vector<Line> lines = takeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, QStringLiteral("from a codec thread"));
    EXPECT_EQ(lines[1].text, QStringLiteral("from the same thread"));
    EXPECT_EQ(lines[2].text, QStringLiteral("main thread"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[std::size_t(i)].threadId, workerId);
        EXPECT_TRUE(lines[std::size_t(i)].onMainThread);
    }
    // Nothing is left to be delivered twice by the posted hand-over.
    QCoreApplication::processEvents();
    EXPECT_TRUE(takeLines().empty());
}

// A thread that logs while it holds the codec lock must not wait for a main thread that waits
// for the lock.
TEST_F(Logger, AThreadHoldingTheCodecLockNeverWaitsForTheMainThreadWantingIt)
{
    // The worker logs only while it holds the codec lock and the main thread is blocked trying to
    // take it. A log call that waited for the main thread would leave both stuck.
    m_logger->SetTriggerEventInMainThread(true);
    std::promise<void> locked, mainWaits;
    std::thread worker([&] {
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        locked.set_value();
        mainWaits.get_future().wait();
        QThread::msleep(50); // the main thread is inside the lock's wait by now
        m_logger->Log(nullptr, llWarning, QStringLiteral("opening a codec"));
    });
    locked.get_future().wait();
    // A failure, not a hang, when the two wait for each other.
    std::promise<void> taken;
    // A join on a dead-locked thread would hang forever, so after 30 seconds without the guard
    // taken the process is aborted with a message.
    std::thread watchdog([future = taken.get_future()]() mutable {
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "dead-lock: the codec lock was never released\n");
            std::abort();
        }
    });
    mainWaits.set_value();
    {
        TCodecLockGuard guard;
        taken.set_value();
    }
    worker.join();
    watchdog.join();
    // Delivers the line the worker queued while the main thread was blocked.
    QCoreApplication::processEvents();
    EXPECT_EQ(takeTexts(), QStringList{QStringLiteral("opening a codec")});
}

// The constructor throws while another logger exists, and the default logger stays the same.
TEST_F(Logger, OnlyOneInstance)
{
    try {
        TFFLogger second;
        FAIL() << "a second logger was created";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(DefaultLogger(), m_logger);

    // Once the first is gone, a new one takes its place and starts from FFmpeg's threshold.
    m_logger->SetLogLevel(llWarning);
    // The fixture now works with the replacement, and TearDown resets it like the first.
    delete m_logger;
    m_logger = new TFFLogger;
    EXPECT_EQ(DefaultLogger(), m_logger);
    // The new logger reads FFmpeg's threshold, still 24 from the Warning set above, and maps it
    // back to Warning.
    EXPECT_EQ(m_logger->LogLevel(), llWarning);
    EXPECT_TRUE(m_logger->TriggerEventInMainThread());
}
