#include "engine_support.h"

#include "ffapi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
        return MakeFixture(QStringLiteral("av3.mp4"),
                           {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                            "-i", "sine=frequency=440:sample_rate=44100", "-t", "3", "-af",
                            "volume=volume=0:enable='lt(t,1)'", "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
    }
    static QString VideoOnlyMp4()
    {
        return MakeFixture(QStringLiteral("video.mp4"),
                           {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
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

} // namespace
