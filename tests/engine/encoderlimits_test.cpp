// The nearest accepted value (src/engine/encoderlimits.cpp): where an encoder or container takes
// only some sizes, rates, layouts or bit rates, the output gets the nearest one and converts,
// and a value the encoder takes is kept. Each row converts a short clip and checks the decoded
// result.
#include "engine_support.h"

#include "ffmpeglogger.h"

#include <QStringList>

#include <functional>

namespace {

// Fixture sources made on first use through MakeFixture. Each one has a property that some
// encoders below cannot take as it is, so converting it must change that property.
class EncoderLimits : public EngineFixture
{
protected:
    // 321x241 at 29.97 fps with 5.1 sound at 22.05 kHz.
    static QString Odd51()
    {
        // The odd width and height, 29.97 fps, six channels and 22.05 kHz give the size, rate and
        // channel rows something to round. aformat turns the mono sine into 5.1, and -t after both
        // inputs cuts the output to 0.4 s.
        return MakeFixture(QStringLiteral("odd51.mkv"), {"-f",
                                                         "lavfi",
                                                         "-i",
                                                         "testsrc=size=321x241:rate=30000/1001",
                                                         "-f",
                                                         "lavfi",
                                                         "-i",
                                                         "sine=frequency=440:sample_rate=22050",
                                                         "-t",
                                                         "0.4",
                                                         "-filter_complex",
                                                         "[1:a]aformat=channel_layouts=5.1[a]",
                                                         "-map",
                                                         "0:v",
                                                         "-map",
                                                         "[a]",
                                                         "-c:v",
                                                         "mpeg4",
                                                         "-c:a",
                                                         "aac"});
    }
    // 7.1 sound at 48 kHz.
    static QString Surround71()
    {
        // Eight channels, which is more than ac3 takes, so the ac3 row expects six channels; PCM
        // keeps the samples unchanged.
        return MakeFixture(QStringLiteral("s71.mkv"),
                           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                            "0.4", "-af", "aformat=channel_layouts=7.1", "-c:a", "pcm_s16le"});
    }
    // Stereo sound at 96 kHz.
    static QString Stereo96()
    {
        // 96 kHz is above what wmav2 and the swf row accept, so both rows expect a lower rate.
        return MakeFixture(QStringLiteral("s96.mkv"),
                           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=96000", "-t",
                            "0.4", "-ac", "2", "-c:a", "pcm_s16le"});
    }
    // 1920x1080 pictures.
    static QString FullHd()
    {
        // 1920x1080 is 120 by 67.5 blocks of 16, about 8160 macroblocks. The rv10 row therefore
        // expects 1360x768, which is 85 by 48 = 4080 macroblocks, under 4096 and close to the same
        // shape.
        return MakeFixture(QStringLiteral("fhd.mp4"),
                           {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-t", "0.2",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    }
};

// One row of the table: a source, an output name, a setter for the output options, and the values
// that the first video stream and the first audio stream must have afterwards.
struct TLimitCase
{
    const char *Name;
    // Called inside the loop, so a fixture is made only when a row first needs it; MakeFixture
    // reuses the file after that.
    std::function<QString()> Source;
    const char *Output; // file name; its extension picks the container
    // Fills the options that are handed to SetOutputFile for this row.
    std::function<void(TOutputOptions &)> Options;
    // Expectations on the first stream of the type: 0 / empty = not checked.
    int Width, Height;
    // Compared as text with ffprobe's r_frame_rate, so it must be written as num/den, for example
    // "25/1".
    const char *FrameRate;
    // Both are compared whenever the output has an audio stream; a nonzero SampleRate also
    // requires that such a stream exists.
    int SampleRate, Channels;
    // Checked only when nonzero; the mp3, wma, ogg-free and flv rows leave it 0 and so check no
    // bit rate.
    long long BitRate;
};

// For each row, converts the source with the row's options, then checks that the log warnings, the
// decodability and the probed stream values match the row.
TEST_F(EncoderLimits, EachRequestGetsTheNearestAcceptedValue)
{
    // Builds a setter for a video-only output with the given encoder. It sets no size or rate, so
    // the source's own values reach the limits code.
    auto video = [](const char *codec) {
        return [codec](TOutputOptions &o) {
            o.VideoCodec = QString::fromLatin1(codec);
            // With sound off, only the picture limits are exercised and the output has no audio
            // stream, as the zero audio fields of these rows require.
            o.DisableAudio = true;
        };
    };
    // Builds a setter for an audio-only output. Where a row passes -1, the expected value shows
    // what the source's value became: the mp3 row's 22.05 kHz source stays 22050, while the ac3
    // row's eight channels become six.
    auto audio = [](const char *codec, int rate, int channels, int bitRate) {
        return [=](TOutputOptions &o) {
            o.AudioCodec = QString::fromLatin1(codec);
            o.AudioSampleRate = rate;
            o.AudioChannels = channels;
            o.AudioBitrate = bitRate;
            o.DisableVideo = true;
        };
    };
    // clang-format off
    const TLimitCase cases[] = {
        // Picture sizes.
        {"libx264 even sizes", Odd51, "x264.mp4", video("libx264"), 320, 240, nullptr, 0, 0, 0},
        {"libx264 keeps an even size", AvMp4, "keep.mp4", video("libx264"), 320, 240, nullptr, 0, 0, 0},
        {"libxvid even sizes", Odd51, "xvid.avi", video("libxvid"), 320, 240, nullptr, 0, 0, 0},
        {"wmv2 even width", Odd51, "wmv2.wmv", video("wmv2"), 320, 241, nullptr, 0, 0, 0},
        {"rv10 multiples of 16", Odd51, "rv10.rm", video("rv10"), 320, 240, nullptr, 0, 0, 0},
        {"rv10 fewer than 4096 macroblocks", FullHd, "rv10hd.rm", video("rv10"), 1360, 768, nullptr, 0, 0, 0},
        {"rv20 multiples of 4", Odd51, "rv20.rm", video("rv20"), 320, 240, nullptr, 0, 0, 0},
        {"h263 picture formats", Odd51, "h263.avi", video("h263"), 352, 288, nullptr, 0, 0, 0},
        {"h263p multiples of 4", Odd51, "h263p.avi", video("h263p"), 320, 240, nullptr, 0, 0, 0},
        {"libx265 even sizes", Odd51, "x265.mkv", video("libx265"), 320, 240, nullptr, 0, 0, 0},
        {"libsvtav1 even sizes", Odd51, "av1.mkv", video("libsvtav1"), 320, 240, nullptr, 0, 0, 0},
        {"libsvtav1 at least 64x64", AvMp4, "tiny.mkv", [](TOutputOptions &o) { o.VideoCodec = QStringLiteral("libsvtav1"); o.FrameSize = QStringLiteral("40*30"); o.DisableAudio = true; }, 64, 64, nullptr, 0, 0, 0},
        {"libx265 at least 16x16", AvMp4, "tiny.mp4", [](TOutputOptions &o) { o.VideoCodec = QStringLiteral("libx265"); o.FrameSize = QStringLiteral("8*6"); o.DisableAudio = true; }, 16, 16, nullptr, 0, 0, 0},
        {"mpeg4 keeps an odd size", Odd51, "mpeg4.avi", video("mpeg4"), 321, 241, nullptr, 0, 0, 0},
        // Frame rates.
        {"mpeg1video standard rates", AvMp4, "ntsc.mpg", [](TOutputOptions &o) { o.VideoCodec = QStringLiteral("mpeg1video"); o.FrameRate = QStringLiteral("29.97"); o.DisableAudio = true; }, 320, 240, "30000/1001", 0, 0, 0},
        {"mpeg2video standard rates", AvMp4, "pal.mpg", [](TOutputOptions &o) { o.VideoCodec = QStringLiteral("mpeg2video"); o.FrameRate = QStringLiteral("26"); o.DisableAudio = true; }, 320, 240, "25/1", 0, 0, 0},
        {"mpeg4 time base of at most 65535", AvMp4, "fast.mkv", [](TOutputOptions &o) { o.VideoCodec = QStringLiteral("mpeg4"); o.FrameRate = QStringLiteral("120000/1001"); o.DisableAudio = true; }, 320, 240, nullptr, 0, 0, 0},
        // Channel layouts, sample rates and bit rates.
        {"mp2 stereo at most, MPEG-1 bit rates", Odd51, "mp2.mp2", audio("mp2", 44100, -1, 16000), 0, 0, nullptr, 44100, 2, 32000},
        {"mp2 MPEG-2 bit rates at 22.05 kHz", Odd51, "lsf.mp2", audio("mp2", 22050, 2, 192000), 0, 0, nullptr, 22050, 2, 160000},
        {"mp2 rates", Odd51, "low.mp2", audio("mp2", 11025, 1, 64000), 0, 0, nullptr, 16000, 1, 64000},
        {"mp3 stereo at most", Odd51, "six.mp3", audio("libmp3lame", -1, -1, 128000), 0, 0, nullptr, 22050, 2, 0},
        {"ac3 5.1 at most, bit rate for six channels", Surround71, "eight.ac3", audio("ac3", -1, -1, 32000), 0, 0, nullptr, 48000, 6, 96000},
        {"ac3 rates", Odd51, "low.ac3", audio("ac3", -1, -1, 192000), 0, 0, nullptr, 32000, 6, 192000},
        {"wmav2 bit rate of at least 24 kbit/s, stereo at most", Odd51, "low.wma", audio("wmav2", -1, -1, 16000), 0, 0, nullptr, 22050, 2, 24000},
        {"wmav2 48 kHz at most", Stereo96, "high.wma", audio("wmav2", -1, -1, 128000), 0, 0, nullptr, 48000, 2, 0},
        {"vorbis bit rate band", Odd51, "band.ogg", audio("libvorbis", 11025, 2, 320000), 0, 0, nullptr, 11025, 2, 98000},
        {"flv sound rates", Odd51, "pcm.flv", [](TOutputOptions &o) { o.AudioCodec = QStringLiteral("pcm_s16le"); o.AudioSampleRate = 48000; o.DisableVideo = true; }, 0, 0, nullptr, 44100, 2, 0},
        {"swf sound rates", Stereo96, "sound.swf", audio("libmp3lame", 48000, 2, 128000), 0, 0, nullptr, 44100, 2, 0},
    };
    // clang-format on

    // Every adjustment is logged as a warning.
    QStringList warnings;
    // The logger's handler is saved here and restored after the loop, so that later tests get the
    // earlier handler back.
    const TLogEvent previous = DefaultLogger()->OnLog;
    // Keeps only warnings that mention "unsupported", which is how each adjustment shows up; every
    // other message is dropped.
    DefaultLogger()->OnLog = [&](TFFBaseComponent *, std::uint32_t, TLogLevel level,
                                 const QString &text) {
        if (level == llWarning && text.contains(QLatin1String("unsupported")))
            warnings << text;
    };
    // One component serves every row; ClearTasks before each row resets the task list and the
    // working state that the previous run left.
    TFFmpegVCL vcl;
    record(vcl);
    for (const TLimitCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Per-row records are emptied, so the counts and warnings below refer to this row only.
        warnings.clear();
        m_terminates.clear();
        vcl.ClearTasks();
        // The index is 0 because the task list was cleared just before this call.
        ASSERT_EQ(vcl.AddTask(c.Source()), 0) << vcl.LastErrorMessage().toStdString();
        TOutputOptions o;
        c.Options(o);
        const QString out = outPath(QString::fromLatin1(c.Output));
        ASSERT_TRUE(vcl.SetOutputFile(0, out, &o)) << vcl.LastErrorMessage().toStdString();
        // The terminate records are read right after this call, so the run completes within
        // StartTask here.
        vcl.StartTask(0);
        // Exactly two records: one for the task and one for the batch end, whose TaskIndex is -1.
        ASSERT_EQ(m_terminates.size(), 2u);
        // Rows whose name says "keeps" request a value the encoder takes, so no warning may
        // appear; every other row must log at least one.
        const bool kept = QString::fromLatin1(c.Name).contains(QLatin1String("keeps"));
        EXPECT_EQ(warnings.isEmpty(), kept) << warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(m_terminates[0].Finished) << m_terminates[0].ExceptionMsg.toStdString();
        // A task that did not finish leaves no output worth probing.
        if (!m_terminates[0].Finished)
            continue;
        // More than 0.1 s of a source that is 0.4 s or longer shows that the clip was written and
        // decodes cleanly; DecodedDuration gives -1 on errors.
        EXPECT_GT(DecodedDuration(out), 0.1) << "not decodable";
        bool sawVideo = false, sawAudio = false;
        // Only the first video stream and the first audio stream are compared; any further streams
        // are ignored.
        for (const TStreamFacts &s : ProbeStreams(out)) {
            if (s.codecType == "video" && !sawVideo) {
                sawVideo = true;
                if (c.Width) {
                    // For example, Odd51 through libx264 must read 320x240: 321x241 rounded to
                    // even. The h263 row instead expects 352x288, the CIF picture format.
                    EXPECT_EQ(s.width, c.Width);
                    EXPECT_EQ(s.height, c.Height);
                }
                if (c.FrameRate) {
                    // The mpeg1video row's 29.97 must read exactly 30000/1001, and the mpeg2video
                    // row's 26 must read 25/1, the nearest standard rate.
                    EXPECT_EQ(s.frameRate, c.FrameRate);
                }
            } else if (s.codecType == "audio" && !sawAudio) {
                sawAudio = true;
                EXPECT_EQ(s.sampleRate, c.SampleRate);
                EXPECT_EQ(s.channels, c.Channels);
                // For example, mp2 at 44.1 kHz turns 16000 into 32000, the lowest MPEG-1 layer II
                // rate, and at 22.05 kHz turns 192000 into 160000, the highest MPEG-2 rate for
                // that layer.
                if (c.BitRate) {
                    EXPECT_EQ(s.bitRate, c.BitRate);
                }
            }
        }
        // Rows with Width 0 are audio-only, so a video stream in such an output means disabling
        // video did not hold; the same applies to audio when SampleRate is 0.
        EXPECT_EQ(sawVideo, c.Width != 0);
        EXPECT_EQ(sawAudio, c.SampleRate != 0);
    }
    // Not reached when an ASSERT in the loop ends the test early.
    DefaultLogger()->OnLog = previous;
}

} // namespace
