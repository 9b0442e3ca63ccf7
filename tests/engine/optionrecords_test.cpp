// Options reaching the component's records: their errors become LastErrorMessage, and presets,
// renamed encoders, annotated sizes and disc targets show in the files written.
#include "engine_support.h"

#include <QFile>

namespace {

// Fixture for tests that run a real conversion through TFFmpegVCL and then inspect the written
// file.
class OptionRecords : public EngineFixture
{
protected:
    // Adds the AvMp4 input as task 0, sets `out` as its output with `o`, and starts the task.
    // Returns "<failed>" when no termination was recorded or the first one carries an exception,
    // otherwise an empty string, so callers can ASSERT_EQ against "".
    std::string convert(TFFmpegVCL &vcl, const QString &out, const TOutputOptions &o)
    {
        record(vcl);
        // A mutable copy is handed to SetOutputFile because `o` is const.
        TOutputOptions options = o;
        EXPECT_EQ(vcl.AddTask(AvMp4()), 0) << vcl.LastErrorMessage().toStdString();
        EXPECT_TRUE(vcl.SetOutputFile(0, out, &options)) << vcl.LastErrorMessage().toStdString();
        vcl.StartTask(0);
        // Only the first termination is looked at, so a test that converts more than once must
        // clear m_terminates between runs.
        if (m_terminates.empty() || m_terminates[0].Exception)
            return "<failed>";
        return {};
    }
};

// The encoder settings x264 wrote into the stream.
std::string x264Settings(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    // Only the first "options: " marker in the whole file is used.
    const qsizetype at = data.indexOf("options: ");
    if (at < 0)
        return {};
    qsizetype end = at;
    // Walks printable ASCII (0x20 to 0x7e) from the marker and stops at the first control or high
    // byte, which ends the settings text.
    while (end < data.size() && static_cast<unsigned char>(data[end]) >= 0x20 &&
           static_cast<unsigned char>(data[end]) < 0x7f)
        ++end;
    // Skips the nine characters of "options: " and pads with a space on each side, so a search for
    // " ref=3 " cannot match "ref=30". An unreadable file or a missing marker yields an empty
    // string, which makes every lookup fail.
    return " " + data.mid(at + 9, end - at - 9).toStdString() + " ";
}

TEST_F(OptionRecords, OptionErrorsBecomeTheLastErrorMessage)
{
    {
        // An error raised while AddTask applies the input ExtOptions makes AddTask return -1 and
        // leaves the exception text as LastErrorMessage.
        TFFmpegVCL vcl;
        TInputOptions in;
        in.ExtOptions = QStringLiteral("qscale=0");
        EXPECT_EQ(vcl.AddTask(AvMp4(), &in), -1);
        EXPECT_EQ(vcl.LastErrorMessage(), QStringLiteral("qscale must be > 0.0 and <= 255"));
    }
    struct Case
    {
        // Captureless lambdas convert to this plain function pointer, so each row carries its own
        // setup.
        void (*prepare)(TOutputOptions &);
        const char *message;
    };
    // clang-format off
    const Case cases[] = {
        {[](TOutputOptions &o) { o.ExtOptions = "vtag=XVI"; }, "video tag parameter must be 4 chars"},
        {[](TOutputOptions &o) { o.FrameSize = "640x"; }, "Incorrect frame size"},
        {[](TOutputOptions &o) { o.AspectRatio = "4:0"; }, "Incorrect aspect ratio specification."},
        {[](TOutputOptions &o) { o.ExtOptions = "padtop=4"; }, "Please use vfilters=pad"},
        {[](TOutputOptions &o) { o.ExtOptions = "frobnicate=1<CRLF>threads=2"; }, "TODO: option - threads"},
        {[](TOutputOptions &o) { o.VideoPreset = "nosuch"; }, "Preset \"nosuch\" not found"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A fresh component per case means LastErrorMessage reflects only this case's failure.
        TFFmpegVCL vcl;
        ASSERT_EQ(vcl.AddTask(AvMp4()), 0) << vcl.LastErrorMessage().toStdString();
        TOutputOptions o;
        c.prepare(o);
        // No file is written here, because SetOutputFile must refuse the options and return false.
        EXPECT_FALSE(vcl.SetOutputFile(0, outPath(QStringLiteral("e.avi")), &o));
        EXPECT_EQ(vcl.LastErrorMessage(), QString::fromUtf8(c.message));
    }
}

TEST_F(OptionRecords, X264PresetAnnotatedSizeAndRenamedAudioEncoderReachTheFile)
{
    TFFmpegVCL vcl;
    const QString out = outPath(QStringLiteral("preset.mp4"));
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("libx264");
    o.VideoPreset = QStringLiteral("libx264-default");
    o.AudioCodec = QStringLiteral("libfaac");
    // The size uses '*' and a trailing parenthesized non-ASCII annotation, yet the stream must
    // still come out 160x120.
    o.FrameSize = QStringLiteral("160*120  (手机适用)");
    o.RecordingTime = 400000;
    ASSERT_EQ(convert(vcl, out, o), "");
    const auto streams = ProbeStreams(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codecName, "h264");
    EXPECT_EQ(streams[0].width, 160);
    EXPECT_EQ(streams[0].height, 120);
    EXPECT_EQ(streams[1].codecName, "aac");
    // The settings text read back from the file proves that the preset's values reached the
    // encoder.
    const std::string settings = x264Settings(out);
    for (const char *s : {"me=hex", "subme=7", "ref=3", "b_pyramid=0", "mixed_ref=1", "weightp=2",
                          "direct=1", "analyse=0x3:0x113", "scenecut=40", "qpstep=4"})
        EXPECT_NE(settings.find(std::string(" ") + s + " "), std::string::npos)
            << s << " not in" << settings;
}

TEST_F(OptionRecords, DiscTargetsSetTheStreams)
{
    struct Case
    {
        int target;
        int norm;
        const char *video;
        int width;
        int height;
        const char *audio;
        int sampleRate;
    };
    // clang-format off
    const Case cases[] = {
        {3, 1, "mpeg2video", 720, 576, "ac3", 48000},
        {1, 2, "mpeg1video", 352, 240, "mp2", 44100},
        {2, 0, "mpeg2video", 480, 576, "mp2", 44100}, // the 25 fps source decides PAL
    };
    // clang-format on
    for (const Case &c : cases) {
        // convert reads m_terminates[0], so without clearing it the previous case's termination
        // would be judged instead of this one.
        m_terminates.clear();
        TFFmpegVCL vcl;
        // Each target writes its own file, e.g. target 3 gives "disc3_PAL.mpg".
        const QString out = outPath(QStringLiteral("disc%1_PAL.mpg").arg(c.target));
        TOutputOptions o;
        o.Target = c.target;
        o.TargetNorm = c.norm;
        o.RecordingTime = 400000;
        ASSERT_EQ(convert(vcl, out, o), "") << c.target;
        // The DVD muxer adds its navigation packets as a data stream.
        std::vector<TStreamFacts> streams;
        // Streams of type "data" are dropped before counting, which leaves the video stream first
        // and the audio stream second.
        for (const TStreamFacts &f : ProbeStreams(out))
            if (f.codecType != "data")
                streams.push_back(f);
        ASSERT_EQ(streams.size(), 2u) << c.target;
        EXPECT_EQ(streams[0].codecName, c.video);
        EXPECT_EQ(streams[0].width, c.width);
        EXPECT_EQ(streams[0].height, c.height);
        EXPECT_EQ(streams[1].codecName, c.audio);
        EXPECT_EQ(streams[1].sampleRate, c.sampleRate);
        EXPECT_EQ(streams[1].channels, 2);
    }
}

} // namespace
