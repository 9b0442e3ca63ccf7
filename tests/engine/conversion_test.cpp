#include "engine_support.h"

#include "ffapi.h"

#include <QFile>
#include <QFileInfo>

namespace {

class Conversion : public EngineFixture
{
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

} // namespace
