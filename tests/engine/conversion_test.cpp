#include "engine_support.h"

#include "ffapi.h"
#include "ffmpeglogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace {

class Conversion : public EngineFixture
{
protected:
    // Three seconds of 320x240 25 fps video; the tone is silent during the first second, so
    // where a cut starts can be heard.
    static QString Av3Mp4()
    {
        return MakeFixture(
            QStringLiteral("av3.mp4"),
            {"-f",       "lavfi",   "-i",      "testsrc=size=320x240:rate=25",
             "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=44100",
             "-t",       "3",       "-af",     "volume=volume=0:enable='lt(t,1)'",
             "-c:v",     "libx264", "-preset", "ultrafast",
             "-pix_fmt", "yuv420p", "-c:a",    "aac",
             "-ac",      "2"});
    }
    static QString VideoOnlyMp4()
    {
        return MakeFixture(QStringLiteral("video.mp4"),
                           {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    }

    // Runs one task in the caller's thread; returns its TTerminateInfo.
    TTerminateInfo convert(TFFmpegVCL &vcl, const QString &source, const QString &output,
                           TOutputOptions o)
    {
        m_terminates.clear();
        m_progress.clear();
        vcl.ClearTasks();
        EXPECT_EQ(vcl.AddTask(source), 0) << vcl.LastErrorMessage().toStdString();
        EXPECT_TRUE(vcl.SetOutputFile(0, output, &o)) << vcl.LastErrorMessage().toStdString();
        vcl.StartTask(0);
        EXPECT_EQ(m_terminates.size(), 2u);
        return m_terminates.empty() ? TTerminateInfo() : m_terminates.front();
    }
};

TEST_F(Conversion, Mp4ToAviWithMpeg4AndMp3DecodesCleanly)
{
    TFFmpegVCL vcl;
    record(vcl);
    const QString out = outPath(QStringLiteral("out.avi"));
    ASSERT_EQ(vcl.AddTask(AvMp4()), 0) << vcl.LastErrorMessage().toStdString();
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.AudioCodec = QStringLiteral("libmp3lame");
    o.AudioBitrate = 128000;
    ASSERT_TRUE(vcl.SetOutputFile(0, out, &o)) << vcl.LastErrorMessage().toStdString();
    vcl.StartTask(0);

    ASSERT_EQ(m_terminates.size(), 2u);
    EXPECT_EQ(m_terminates[0].TaskIndex, 0);
    EXPECT_TRUE(m_terminates[0].Finished);
    EXPECT_FALSE(m_terminates[0].Exception) << m_terminates[0].ExceptionMsg.toStdString();
    EXPECT_EQ(m_terminates[1].TaskIndex, -1);
    EXPECT_TRUE(m_terminates[1].Finished);

    const auto streams = ProbeStreams(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codecName, "mpeg4");
    EXPECT_EQ(streams[0].width, 320);
    EXPECT_EQ(streams[1].codecName, "mp3");
    EXPECT_NEAR(DecodedDuration(out), 1.0, 0.15);
    EXPECT_NEAR(DecodedVideoFrames(out), 25, 1);

    ASSERT_FALSE(m_progress.empty());
    const TProgressInfo &last = m_progress.back();
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_NEAR(last.FrameNumber, 25, 1);
    EXPECT_EQ(last.TotalDuration, 1000000);
    EXPECT_EQ(last.CurrentSize, QFileInfo(out).size());
    EXPECT_NEAR(double(last.CurrentDuration), 1e6, 1.2e5);
}

// "ss" and "t" of Parts 3.3/3.4: the output holds exactly the chosen second, and progress
// reports the recording time as the total.
TEST_F(Conversion, StartAndRecordingTimeCutTheChosenPart)
{
    TFFmpegVCL vcl;
    record(vcl);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.AudioCodec = QStringLiteral("mp2");
    o.StartTime = 1000000;
    o.RecordingTime = 1000000;
    const QString cut = outPath(QStringLiteral("cut.avi"));
    const TTerminateInfo t = convert(vcl, Av3Mp4(), cut, o);
    EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
    EXPECT_NEAR(DecodedDuration(cut), 1.0, 0.12);
    EXPECT_NEAR(DecodedVideoFrames(cut), 25, 1);
    // The tone starts at 1 s in the source: the cut starts loud.
    EXPECT_GT(MeanVolume(cut, 0.0, 0.2), -30.0);
    ASSERT_FALSE(m_progress.empty());
    EXPECT_EQ(m_progress.back().TotalDuration, 1000000);
    EXPECT_EQ(m_progress.back().FileIndex, -1);

    // Without a start the first half second is the silent part.
    o.StartTime = NoTimeValue;
    o.RecordingTime = 500000;
    const QString head = outPath(QStringLiteral("head.avi"));
    EXPECT_TRUE(convert(vcl, Av3Mp4(), head, o).Finished);
    EXPECT_NEAR(DecodedDuration(head), 0.5, 0.1);
    EXPECT_NEAR(DecodedVideoFrames(head), 12.5, 1.5);
    EXPECT_LT(MeanVolume(head, 0.0, 0.4), -60.0);
}

TEST_F(Conversion, StreamCopyRemuxKeepsEveryFrame)
{
    TFFmpegVCL vcl;
    record(vcl);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("copy");
    o.AudioCodec = QStringLiteral("copy");
    const QString out = outPath(QStringLiteral("copy.mkv"));
    const TTerminateInfo t = convert(vcl, AvMp4(), out, o);
    EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
    const auto streams = ProbeStreams(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codecName, "h264");
    EXPECT_EQ(streams[0].width, 320);
    EXPECT_EQ(streams[1].codecName, "aac");
    EXPECT_EQ(streams[1].channels, 2);
    EXPECT_EQ(DecodedVideoFrames(out), DecodedVideoFrames(AvMp4()));
    EXPECT_NEAR(DecodedDuration(out), 1.0, 0.1);
    ASSERT_FALSE(m_progress.empty());
    EXPECT_EQ(m_progress.back().Quality, -1.0f); // nothing encoded
}

// A container with a default video codec gets no video stream from a sound-only
// source; progress then reports no frame numbers.
TEST_F(Conversion, AudioOnlySourceGivesAnAudioOnlyOutput)
{
    TFFmpegVCL vcl;
    record(vcl);
    const QString out = outPath(QStringLiteral("sound.mp4"));
    const TTerminateInfo t = convert(vcl, AudioOnlyMp4(), out, TOutputOptions());
    EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
    const auto streams = ProbeStreams(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codecType, "audio");
    EXPECT_NEAR(DecodedDuration(out), 1.0, 0.1);
    ASSERT_FALSE(m_progress.empty());
    EXPECT_EQ(m_progress.back().FrameNumber, -1);
}

TEST_F(Conversion, VideoOnlySourceGivesAVideoOnlyOutput)
{
    TFFmpegVCL vcl;
    record(vcl);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.AudioCodec = QStringLiteral("mp2");
    const QString out = outPath(QStringLiteral("picture.avi"));
    const TTerminateInfo t = convert(vcl, VideoOnlyMp4(), out, o);
    EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
    const auto streams = ProbeStreams(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codecType, "video");
    EXPECT_NEAR(DecodedVideoFrames(out), 25, 1);
    ASSERT_FALSE(m_progress.empty());
    EXPECT_NEAR(m_progress.back().FrameNumber, 25, 1);
}

// Video sync: 25 fps to 29.97 duplicates about one frame in five.
TEST_F(Conversion, HigherFrameRateDuplicatesFrames)
{
    TFFmpegVCL vcl;
    record(vcl);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.AudioCodec = QStringLiteral("mp2");
    o.FrameRate = QStringLiteral("30000/1001");
    o.VideoSyncMethod = 1;
    const QString out = outPath(QStringLiteral("ntsc.avi"));
    EXPECT_TRUE(convert(vcl, AvMp4(), out, o).Finished);
    EXPECT_NEAR(DecodedVideoFrames(out), 30, 1);
    EXPECT_EQ(ProbeStreams(out)[0].frameRate, "30000/1001");
}

// "async" above 1 (audio sync): sound whose timestamps run 3 % ahead of its samples
// is stretched to follow them by the resampler's drift compensation; without sync the samples
// are kept as they are.
TEST_F(Conversion, AudioDriftCompensationFollowsTheTimestamps)
{
    const QString plain = MakeFixture(QStringLiteral("steady.mkv"),
                                      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                       "-t", "4", "-c:a", "pcm_s16le"});
    const QString drifting = MakeFixture(QStringLiteral("drifting.mkv"),
                                         {"-itsscale", "1.03", "-i", plain, "-c", "copy"});
    TFFmpegVCL vcl;
    record(vcl);
    auto secondsWith = [&](int async, const QString &name) {
        TOutputOptions o;
        o.AudioCodec = QStringLiteral("pcm_s16le");
        o.AudioSyncMethod = async;
        const QString out = outPath(name);
        const TTerminateInfo t = convert(vcl, drifting, out, o);
        EXPECT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
        return DecodedDuration(out);
    };
    const double kept = secondsWith(0, QStringLiteral("kept.wav"));
    const double followed = secondsWith(1000, QStringLiteral("followed.wav"));
    EXPECT_NEAR(kept, 4.0, 0.03);
    EXPECT_GT(followed, 4.05);
    EXPECT_LT(followed, 4.2);
}

// A pause takes effect at a safe point of the loop (nothing is written while paused)
// and the resumed task runs to its end.
TEST_F(Conversion, PauseHoldsTheWorkerAndResumeFinishesTheFile)
{
    TFFmpegVCL vcl;
    record(vcl);
    vcl.SetProgressInterval(100);
    std::atomic<int> reports{0};
    vcl.OnProgress = [&](TFFBaseComponent *c, PProgressInfo) {
        // The first report pauses the batch from the main thread, as the pause button does.
        if (reports++ == 0)
            static_cast<TFFmpegVCL *>(c)->Pause();
    };
    ASSERT_EQ(vcl.AddTask(LongMp4()), 0);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.AudioCodec = QStringLiteral("mp2");
    o.RecordingTime = 8000000;
    const QString out = outPath(QStringLiteral("paused.avi"));
    ASSERT_TRUE(vcl.SetOutputFile(0, out, &o));
    vcl.StartTask(1);
    QElapsedTimer timer;
    timer.start();
    while (reports == 0 && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(reports.load(), 0);
    // Let the packet in hand finish, then nothing may move for a while.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    const qint64 size = QFileInfo(out).size();
    const int seen = reports;
    for (int i = 0; i < 60; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_EQ(reports.load(), seen);
    EXPECT_EQ(QFileInfo(out).size(), size);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        EXPECT_TRUE(m_terminates.empty());
    }
    vcl.Resume();
    ASSERT_TRUE(waitForBatchEnd());
    ASSERT_EQ(m_terminates.size(), 2u);
    EXPECT_TRUE(m_terminates[0].Finished);
    EXPECT_FALSE(m_terminates[0].Exception) << m_terminates[0].ExceptionMsg.toStdString();
    EXPECT_NEAR(DecodedDuration(out), 8.0, 0.15);
    EXPECT_GT(reports.load(), seen);
}

// Collects the log lines of one level and up while it lives, delivered on the logging thread.
class LogCapture
{
public:
    explicit LogCapture(TLogLevel level)
        : m_logger(DefaultLogger())
        , m_previous(m_logger->OnLog)
        , m_previousLevel(m_logger->LogLevel())
        , m_previousMain(m_logger->TriggerEventInMainThread())
    {
        m_logger->SetLogLevel(level);
        m_logger->SetTriggerEventInMainThread(false);
        m_logger->OnLog = [this](TFFBaseComponent *, std::uint32_t, TLogLevel,
                                 const QString &line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines << line;
        };
    }
    ~LogCapture()
    {
        m_logger->OnLog = m_previous;
        m_logger->SetLogLevel(m_previousLevel);
        m_logger->SetTriggerEventInMainThread(m_previousMain);
    }
    QStringList lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    TFFLogger *m_logger;
    TLogEvent m_previous;
    TLogLevel m_previousLevel;
    bool m_previousMain;
    std::mutex m_lock;
    QStringList m_lines; // guarded by m_lock
};

// "psnr": each statistics line gets the picture's PSNR, and the report text the per-plane values
// (seen here in the lines logged when frames are duplicated).
TEST_F(Conversion, PsnrInStatisticsAndReport)
{
    for (const bool psnr : {true, false}) {
        SCOPED_TRACE(psnr ? "psnr" : "without psnr");
        LogCapture log(llInfo);
        TFFmpegVCL vcl;
        record(vcl);
        const QString stats = outPath(QStringLiteral("vstats-%1.log").arg(psnr));
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.DisableAudio = true;
        o.FrameRate = QStringLiteral("30000/1001");
        o.VideoSyncMethod = 1;
        o.ExtOptions = QStringLiteral("vstats_file=%1<CRLF>psnr=%2").arg(stats).arg(int(psnr));
        EXPECT_TRUE(convert(vcl, AvMp4(), outPath(QStringLiteral("psnr.avi")), o).Finished);

        QFile file(stats);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        EXPECT_NEAR(lines.size(), 30, 1);
        const QRegularExpression statsLine(
            psnr ? QStringLiteral("^frame= +\\d+ q= +\\d+\\.\\d PSNR= +(\\d+\\.\\d\\d) f_size= ")
                 : QStringLiteral("^frame= +\\d+ q= +\\d+\\.\\d f_size= "));
        for (const QString &line : lines) {
            const auto m = statsLine.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            if (psnr) {
                EXPECT_GT(m.captured(1).toDouble(), 20.0) << line.toStdString();
                EXPECT_LT(m.captured(1).toDouble(), 99.0) << line.toStdString();
            }
        }

        const QRegularExpression planes(
            QStringLiteral("^frame=.*Y:(\\d+\\.\\d\\d) U:(\\d+\\.\\d\\d) V:(\\d+\\.\\d\\d) "
                           "\\*:(\\d+\\.\\d\\d) size=.* dup="));
        const QStringList reports = log.lines().filter(QStringLiteral(" dup="));
        ASSERT_FALSE(reports.isEmpty());
        for (const QString &report : reports) {
            const auto m = planes.match(report);
            EXPECT_EQ(m.hasMatch(), psnr) << report.toStdString();
            for (int j = 1; psnr && j <= 4; ++j)
                EXPECT_GT(m.captured(j).toDouble(), 20.0) << report.toStdString();
        }
    }
}

// "vglobal": bit 0 puts the codec headers into the container even where it does not ask for
// them; any other non-zero value keeps them in the stream even where it does. MPEG-4 video
// repeats its sequence header at every key frame when it is not in the container, so the number
// of sequence headers in the file tells where they went.
TEST_F(Conversion, VglobalDecidesWhereTheHeadersGo)
{
    const struct
    {
        const char *ext, *options;
        bool global;
        // clang-format off
    } cases[] = {
        {"avi", "", false},
        {"avi", "vglobal=1", true},
        {"mkv", "", true},
        {"mkv", "vglobal=2", false},
    };
    // clang-format on
    TFFmpegVCL vcl;
    record(vcl);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.options);
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.DisableAudio = true;
        o.GOPSize = 5;
        o.ExtOptions = QString::fromLatin1(c.options);
        const QString out = outPath(QStringLiteral("headers%1.%2").arg(n++).arg(c.ext));
        ASSERT_TRUE(convert(vcl, AvMp4(), out, o).Finished);
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const int headers = file.readAll().count(QByteArray("\x00\x00\x01\x20", 4));
        if (c.global)
            EXPECT_EQ(headers, 1);
        else
            EXPECT_GE(headers, 5);
        EXPECT_NEAR(DecodedVideoFrames(out), 25, 1);
    }
}

// The frame-rate notice compares the rate the stream's timing averages to with its base rate.
TEST_F(Conversion, FrameRateNoticeForAStreamWhoseRatesDiffer)
{
    const QString varying = MakeFixture(QStringLiteral("varying.mp4"),
                                        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=50", "-t",
                                         "2", "-vf", "select='lt(n\\,50)+not(mod(n\\,2))'",
                                         "-vsync", "passthrough", "-c:v", "mpeg4"});
    const struct
    {
        QString source;
        QString notice;
        // clang-format off
    } cases[] = {
        {varying, "Seems stream 0 codec frame rate differs from container frame rate: 37.88 " "(1250/33) -> 50.00 (50/1)"},
        {AvMp4(), ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        LogCapture log(llInfo);
        TFFmpegVCL vcl;
        ASSERT_EQ(vcl.AddTask(c.source), 0) << vcl.LastErrorMessage().toStdString();
        const QStringList notices = log.lines().filter(QStringLiteral("Seems stream"));
        EXPECT_EQ(notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice})
            << c.source.toStdString();
    }
}

} // namespace
