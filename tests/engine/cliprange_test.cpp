// What reaches the encoder and where a conversion ends: the clip range on every stream whatever
// the container's timestamps, the quantiser of "qscale", and the timing of filtered pictures.
#include "engine_support.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Seconds from the first packet's start to the last one's end in one stream of a file
// ("v:0", "a:0"); -1 when the stream has no packet.
double streamSeconds(const QString &file, const char *stream)
{
    QString out;
    if (RunProgram(QStringLiteral("ffprobe"),
                   {"-v", "error", "-select_streams", stream, "-show_entries",
                    "packet=pts_time,duration_time", "-of", "csv=p=0", file},
                   &out) != 0)
        return -1;
    double first = 1e9, last = -1;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        bool ok = false;
        const double pts = f.value(0).toDouble(&ok);
        if (!ok)
            continue;
        first = std::min(first, pts);
        last = std::max(last, pts + f.value(1).toDouble());
    }
    return last < 0 ? -1 : last - first;
}

class ClipRange : public EngineFixture
{
protected:
    static QStringList fourSeconds()
    {
        return {"-f", "lavfi", "-i",       "testsrc=size=160x120:rate=25",
                "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
                "-t", "4",     "-pix_fmt", "yuv420p"};
    }

    TTerminateInfo convert(const QString &source, const QString &output, const TInputOptions &in,
                           const TOutputOptions &o, TFFmpegVCL **engine = nullptr)
    {
        m_terminates.clear();
        m_vcl.ClearTasks();
        TInputOptions input = in;
        EXPECT_EQ(m_vcl.AddTask(source, &input), 0) << m_vcl.LastErrorMessage().toStdString();
        TOutputOptions out = o;
        EXPECT_TRUE(m_vcl.SetOutputFile(0, output, &out)) << m_vcl.LastErrorMessage().toStdString();
        m_vcl.StartTask(0);
        if (engine)
            *engine = &m_vcl;
        return m_terminates.empty() ? TTerminateInfo() : m_terminates.front();
    }

    void SetUp() override
    {
        EngineFixture::SetUp();
        record(m_vcl);
    }

    TFFmpegVCL m_vcl;
};

// Every stream stops at the clip's end: through the records and through the extended options,
// on sources whose packets carry presentation times and on an AVI with B-frames, whose video
// packets carry none.
TEST_F(ClipRange, EveryStreamStopsAtTheClipsEnd)
{
    const QString mp4 =
        MakeFixture("range.mp4", fourSeconds() + QStringList{"-c:v", "libx264", "-preset",
                                                             "ultrafast", "-c:a", "aac"});
    const QString mkv =
        MakeFixture("range.mkv", fourSeconds() + QStringList{"-c:v", "libx264", "-preset",
                                                             "ultrafast", "-c:a", "libvorbis"});
    const QString avi = MakeFixture(
        "bframes.avi", fourSeconds() + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf",
                                                   "2", "-c:a", "aac"});
    struct TCase
    {
        const char *Name;
        std::int64_t RecordStart; // input record, microseconds; 0 none
        std::int64_t RecordLength;
        const char *Ext; // output's extended options
        double Seconds;
    };
    // clang-format off
    const TCase cases[] = {
        {"records", 0, 2000000, "", 2.0},
        {"records with a start", 1000000, 2000000, "", 2.0},
        {"--set t=", 0, 0, "t=2", 2.0},
        {"--set ss= and t=", 0, 0, "ss=1\nt=2", 2.0},
        {"--set ss= alone", 0, 0, "ss=1.5", 2.5},
    };
    // clang-format on
    for (const QString &source : {mp4, mkv, avi}) {
        for (const TCase &c : cases) {
            SCOPED_TRACE(QFileInfo(source).fileName().toStdString() + ": " + c.Name);
            TInputOptions in;
            if (c.RecordStart)
                in.StartTime = c.RecordStart;
            TOutputOptions o;
            o.VideoCodec = QStringLiteral("mpeg4");
            o.AudioCodec = QStringLiteral("mp2");
            // As the catalogue composes a job without a chosen clip.
            o.StartTime = 0;
            if (c.RecordLength)
                o.RecordingTime = c.RecordLength;
            o.ExtOptions = QString::fromUtf8(c.Ext);
            const QString out = outPath(QStringLiteral("clip.mkv"));
            const TTerminateInfo t = convert(source, out, in, o);
            ASSERT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
            EXPECT_NEAR(streamSeconds(out, "v:0"), c.Seconds, 0.1);
            EXPECT_NEAR(streamSeconds(out, "a:0"), c.Seconds, 0.1);
            EXPECT_NEAR(m_vcl.ConvertedDuration(0) / 1e6, c.Seconds, 0.1);
        }
    }
}

// "qscale" is the quantiser the encoder works at: a coarse one gives a far smaller file.
TEST_F(ClipRange, QscaleReachesTheEncoder)
{
    const QString source = MakeFixture(
        "detail.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-pix_fmt",
                       "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    qint64 sizes[2] = {0, 0};
    const char *const scales[] = {"2", "31"};
    for (int i = 0; i < 2; ++i) {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.ExtOptions = QStringLiteral("qscale=") + QLatin1String(scales[i]);
        const QString out = outPath(QStringLiteral("q%1.avi").arg(scales[i]));
        ASSERT_TRUE(convert(source, out, TInputOptions(), o).Finished);
        sizes[i] = QFileInfo(out).size();
    }
    EXPECT_GT(sizes[0], 3 * sizes[1]) << sizes[0] << " " << sizes[1];
}

// Filters that change the time base or the rate hand on pictures in their own time base; each
// picture keeps its time and none is lost at the end.
TEST_F(ClipRange, FilteredPicturesKeepTheirTimes)
{
    const QString source = MakeFixture(
        "pictures.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "3", "-pix_fmt",
                         "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    struct TCase
    {
        const char *Filter;
        int Frames;
    };
    const TCase cases[] = {{"settb=1/1000", 75}, {"fps=10", 30}, {"null", 75}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Filter);
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.VideoFilters = QString::fromUtf8(c.Filter);
        const QString out = outPath(QStringLiteral("filtered.mkv"));
        ASSERT_TRUE(convert(source, out, TInputOptions(), o).Finished);
        EXPECT_NEAR(DecodedVideoFrames(out), c.Frames, 1);
        EXPECT_NEAR(DecodedDuration(out), 3.0, 0.15);
    }
}

} // namespace
