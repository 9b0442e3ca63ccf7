/*
 * Tests TAVProbe, which describes a media file through the loaded FFmpeg libraries: its stream
 * counts, per-stream details, error messages and a multi-line information text. The suite loads
 * the libraries once and makes its clips with the ffmpeg program in a shared temporary folder.
 * Other tests build an AVFormatContext by hand and attach it, so the text can be checked against
 * exact timings, programs and metadata without a real file. Each test uses a fresh probe, and
 * failures are checked both for their message and for the state they leave behind.
 */
#include "avprobe.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "probetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

class ProbeTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString error;
        // Every test depends on the libraries, so a failed load stops the suite setup and shows
        // the loader's own message.
        ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error))
            << error.toStdString();
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        const QString lavfi = QStringLiteral("-f lavfi -i ");
        make("av.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                       "sine=frequency=440:sample_rate=44100 -t 1 -shortest -metadata title=Clip "
                       "-metadata artist=Someone -metadata:s:a:0 language=eng -c:v libx264 "
                       "-preset ultrafast -c:a aac");
        make("tone.mp3", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                         "-metadata title=Song -c:a libmp3lame");
        // 4096 bytes of 'x', which the probe is expected to refuse as invalid data.
        QFile garbage(path("garbage.mp4"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        // A copy under a name with non-ASCII characters and a space, for the Chinese-name test.
        ASSERT_TRUE(QFile::copy(path("av.mp4"), path("视频 一.mp4")));
    }
    static void TearDownTestSuite() { dir.reset(); }

    static QString path(const char *name) { return dir->filePath(QString::fromUtf8(name)); }

    static void make(const char *name, const char *args)
    {
        QStringList arguments = {"-v", "error", "-y"};
        // Arguments are split on spaces, so no value passed here may itself contain one.
        arguments += QString::fromUtf8(args).split(' ', Qt::SkipEmptyParts);
        arguments << path(name);
        ASSERT_EQ(QProcess::execute("ffmpeg", arguments), 0) << name;
    }

    // Shared by all tests of the suite and reset in TearDownTestSuite, which deletes the folder
    // together with its files.
    static std::unique_ptr<QTemporaryDir> dir;
};

std::unique_ptr<QTemporaryDir> ProbeTest::dir;

} // namespace

TEST_F(ProbeTest, WithoutAFileEverythingIsUnknown)
{
    TAVProbe probe;
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_EQ(probe.AudioStreamCount(), -1);
    EXPECT_EQ(probe.FirstVideoStream(), -1);
    EXPECT_EQ(probe.FileSize(), -1);
    TFileStreamInfo file;
    EXPECT_FALSE(probe.GetFileStreamInfo(file));
    EXPECT_EQ(file.Duration, -1);
    EXPECT_EQ(probe.LastErrorMessage(), "file not loaded.");
    TVideoStreamInfo video;
    // A non-default value, so the expectation below shows that a failing call still resets the
    // structure.
    video.Width = 5;
    EXPECT_FALSE(probe.GetVideoStreamInfo(0, video));
    EXPECT_EQ(video.Width, -1);
    EXPECT_EQ(video.DisplayAspectRatio, -1.0f);
    EXPECT_TRUE(probe.GetInfoText().isEmpty());
    EXPECT_TRUE(probe.GetFormatName().isEmpty());
}

TEST_F(ProbeTest, VideoWithAudio)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(path("av.mp4"))) << probe.LastErrorMessage().toStdString();
    EXPECT_TRUE(probe.OwnsContext());
    EXPECT_EQ(probe.StreamCount(), 2);
    EXPECT_EQ(probe.ProgramCount(), 0);
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    EXPECT_EQ(probe.AudioStreamCount(), 1);
    EXPECT_EQ(probe.SubtitleStreamCount(), 0);
    EXPECT_EQ(probe.FirstVideoStream(), 0);
    EXPECT_EQ(probe.FirstAudioStream(), 1);
    EXPECT_EQ(probe.FirstSubtitleStream(), -1);
    EXPECT_EQ(probe.FileSize(), QFileInfo(path("av.mp4")).size());
    EXPECT_EQ(probe.GetFormatName(), "mov,mp4,m4a,3gp,3g2,mj2");

    TFileStreamInfo file;
    ASSERT_TRUE(probe.GetFileStreamInfo(file));
    EXPECT_EQ(file.Title, "Clip");
    EXPECT_EQ(file.Author, "Someone");
    EXPECT_EQ(file.StartTime, 0);
    // Duration is in microseconds, so a 1 s clip gives about 1,000,000.
    EXPECT_NEAR(double(file.Duration), 1e6, 0.1e6);
    EXPECT_GT(file.BitRate, 0);

    TVideoStreamInfo video;
    // Index -1 asks for the first stream of that kind, which here is stream 0.
    ASSERT_TRUE(probe.GetVideoStreamInfo(-1, video));
    EXPECT_EQ(video.Width, 320);
    EXPECT_EQ(video.Height, 240);
    EXPECT_FLOAT_EQ(video.DisplayAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(video.FrameRateNum, 25);
    EXPECT_EQ(video.FrameRateDen, 1);
    EXPECT_EQ(video.PixelFormat, AV_PIX_FMT_YUV444P); // testsrc is RGB: x264 keeps full chroma
    EXPECT_TRUE(video.CodecName.startsWith("h264(H.264 / AVC")) << video.CodecName.toStdString();
    EXPECT_NEAR(double(video.DurationUS), 1e6, 0.05e6);
    EXPECT_EQ(video.StartTimeUS, 0);

    TAudioStreamInfo audio;
    ASSERT_TRUE(probe.GetAudioStreamInfo(-1, audio));
    EXPECT_EQ(audio.Language, "eng");
    EXPECT_EQ(audio.CodecName, "aac(AAC (Advanced Audio Coding))");
    EXPECT_EQ(audio.SampleRate, 44100);
    // The sine source gives a single channel.
    EXPECT_EQ(audio.Channels, 1);
    EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_FLTP);
    // Duration counts samples: a DurationUS of 1,000,000 at 44100 Hz gives 44100.
    EXPECT_EQ(audio.Duration, audio.DurationUS * 44100 / 1000000);
}

TEST_F(ProbeTest, StreamQuestionsThatDoNotFit)
{
    TAVProbe av;
    ASSERT_TRUE(av.LoadFile(path("av.mp4")));
    TAVProbe mp3;
    ASSERT_TRUE(mp3.LoadFile(path("tone.mp3")));
    struct Case
    {
        TAVProbe *probe;
        bool video;
        int index;
        const char *message;
    };
    // clang-format off
    const Case cases[] = {
        {&av, true, 2, "stream index #2 is invalid."},
        {&av, false, 7, "stream index #7 is invalid."},
        {&av, true, 1, "stream #1 is not video stream."},
        {&av, false, 0, "stream #0 is not audio stream."},
        {&mp3, true, -1, "no video stream."},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        bool ok;
        // Each failing call must still reset its output to the unknown values and set the expected
        // message.
        if (c.video) {
            TVideoStreamInfo info;
            ok = c.probe->GetVideoStreamInfo(c.index, info);
            EXPECT_EQ(info.Height, -1);
            EXPECT_TRUE(info.CodecName.isEmpty());
        } else {
            TAudioStreamInfo info;
            ok = c.probe->GetAudioStreamInfo(c.index, info);
            EXPECT_EQ(info.SampleRate, -1);
            EXPECT_TRUE(info.Language.isEmpty());
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.probe->LastErrorMessage(), c.message);
    }
    // The mp3 has no video, yet its audio stream is still found with index -1.
    TAudioStreamInfo tone;
    EXPECT_TRUE(mp3.GetAudioStreamInfo(-1, tone));
    EXPECT_EQ(tone.SampleRate, 22050);
}

TEST_F(ProbeTest, FilesThatDoNotOpen)
{
    struct Case
    {
        QString file;
        QString format;
        QString message;
    };
    // clang-format off
    const Case cases[] = {
        {path("missing.mp4"), "", path("missing.mp4") + ": No such file or directory"},
        {path("garbage.mp4"), "", path("garbage.mp4") + ": Invalid data found when processing input"},
        {path("av.mp4"), "nosuch", "Unknown input format: nosuch"},
        // A folder, by FFmpeg's own file access and by the one for names the locale lacks.
        {dir->path(), "", dir->path() + ": Is a directory"},
        {path("文件夹"), "", path("文件夹") + ": Is a directory"},
    };
    // clang-format on
    ASSERT_TRUE(QDir(dir->path()).mkpath(QStringLiteral("文件夹")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        TAVProbe probe;
        // A file is loaded first, so each failed load can be seen to drop the earlier file's
        // context, stream count and forced format.
        ASSERT_TRUE(probe.LoadFile(path("tone.mp3")));
        EXPECT_FALSE(probe.LoadFile(c.file, c.format));
        EXPECT_EQ(probe.LastErrorMessage(), c.message);
        EXPECT_EQ(probe.FormatContext(), nullptr);
        EXPECT_EQ(probe.StreamCount(), -1);
        EXPECT_TRUE(probe.ForcedFormat().isEmpty());
    }

    // Root reads any file, so only an ordinary user sees an unreadable one refused.
    if (geteuid() != 0) {
        const QString locked = path("locked.mp3");
        ASSERT_TRUE(QFile::copy(path("tone.mp3"), locked));
        // Only the owner's write permission is left and there is no read permission, so opening
        // the file fails.
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        TAVProbe probe;
        EXPECT_FALSE(probe.LoadFile(locked));
        EXPECT_EQ(probe.LastErrorMessage(), locked + ": Permission denied");
    }
}

TEST_F(ProbeTest, ChineseNameAndForcedFormat)
{
    const QString name = path("视频 一.mp4");
    TAVProbe probe;
    // The file is an MP4 copy, and forcing the mov demuxer by name must still open it.
    ASSERT_TRUE(probe.LoadFile(name, "mov")) << probe.LastErrorMessage().toStdString();
    EXPECT_EQ(probe.ForcedFormat(), "mov");
    EXPECT_EQ(probe.GetFileName(), name);
    EXPECT_EQ(probe.FileSize(), QFileInfo(name).size());
    EXPECT_TRUE(probe.GetInfoText().startsWith("File Name: " + name + "\r\n"));
    // Close clears the forced format along with the streams.
    probe.Close();
    EXPECT_TRUE(probe.ForcedFormat().isEmpty());
    EXPECT_EQ(probe.StreamCount(), -1);
}

TEST_F(ProbeTest, InformationTextOfARealFile)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(path("av.mp4")));
    const QString text = probe.GetInfoText();
    ASSERT_TRUE(text.endsWith("\r\n"));
    // Every line break must be CRLF: once all CRLF pairs are removed, no bare LF may be left.
    EXPECT_FALSE(QString(text).remove("\r\n").contains('\n'));
    const QStringList lines = text.split("\r\n");
    ASSERT_GE(lines.size(), 10);
    EXPECT_EQ(lines[0], "File Name: " + path("av.mp4"));
    EXPECT_EQ(lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(lines[2], "Format Long Name: QuickTime / MOV");
    EXPECT_EQ(lines[3], "File Size: " + SizeText(QFileInfo(path("av.mp4")).size()));
    // Only the start is checked, which leaves room for a duration slightly off 1.000 s.
    EXPECT_TRUE(lines[4].startsWith("Duration: 00:00:01.0")) << lines[4].toStdString();
    EXPECT_EQ(lines[5], "StartTime: 0.000000");
    EXPECT_TRUE(lines[6].startsWith("Bit Rate: ") && lines[6].endsWith(" kb/s"));
    EXPECT_EQ(lines[7], "Metadata:");
    EXPECT_TRUE(lines.contains("  title           : Clip"));
    EXPECT_TRUE(lines.contains("  artist          : Someone"));

    // Returns the first line with the prefix, or an empty string when no line has it.
    const auto stream = [&](const char *prefix) {
        for (const QString &line : lines)
            if (line.startsWith(prefix))
                return line;
        return QString();
    };
    const QString video = stream("Stream #0");
    EXPECT_TRUE(video.contains(": Video: h264")) << video.toStdString();
    // 25 fps comes from the testsrc rate and 12800 tbn from the stream's time base in the MP4.
    EXPECT_TRUE(video.contains(", 25 fps, 25 tbr, 12800 tbn")) << video.toStdString();
    EXPECT_TRUE(video.endsWith(", StartTime: 0.000000, Duration: 00:00:01.000"))
        << video.toStdString();
    const QString audio = stream("Stream #1");
    EXPECT_TRUE(audio.startsWith("Stream #1[0x2](eng), 1/44100: Audio: aac"))
        << audio.toStdString();
    EXPECT_FALSE(audio.contains(" fps"));
    // With no programs in the file, streams are listed in index order.
    EXPECT_TRUE(lines.indexOf(video) < lines.indexOf(audio));
}

namespace {

// A context put together by hand and described through AttachContext; the test owns it.
struct HandMadeContext
{
    // Allocated on construction and freed on destruction, so a probe attached to it must not
    // outlive the object.
    AVFormatContext *ctx = ff::avformat_alloc_context();
    ~HandMadeContext() { ff::avformat_free_context(ctx); }

    AVStream *addStream(AVMediaType type)
    {
        AVStream *st = ff::avformat_new_stream(ctx, nullptr);
        st->codecpar->codec_type = type;
        // This 1/90000 base gives the 90k tbn and the 1/90000 shown in each stream line below.
        st->time_base = {1, 90000};
        return st;
    }
};

} // namespace

TEST_F(ProbeTest, MetadataBlocksProgramsAndRates)
{
    HandMadeContext h;
    // Only the demuxer description is set; nothing is opened or read.
    h.ctx->iformat = ff::av_find_input_format("mpegts"); // shows stream identifiers
    // Both values are in microseconds: 205,040,000 is 205.04 s, shown as 00:03:25.040, and
    // 1,500,000 is a start of 1.5 s.
    h.ctx->duration = 205040000;
    h.ctx->start_time = 1500000;
    // The ID3 key TIT2 is expected to be shown as title.
    ff::av_dict_set(&h.ctx->metadata, "TIT2", "Song", 0);
    ff::av_dict_set(&h.ctx->metadata, "genre", "Pop", 0);
    ff::av_dict_set(&h.ctx->metadata, "creation_time", "2010-07-01T12:00:00.000000Z", 0);

    AVStream *video = h.addStream(AVMEDIA_TYPE_VIDEO);
    video->id = 0x100;
    video->avg_frame_rate = {30000, 1001};
    video->r_frame_rate = {25, 1};
    video->start_time = 135000; // 1.5 s
    video->duration = 18453600; // 205.04 s
    ff::av_dict_set(&video->metadata, "language", "chi", 0);

    AVStream *audio = h.addStream(AVMEDIA_TYPE_AUDIO);
    audio->id = 0x101;
    ff::av_dict_set(&audio->metadata, "language", "eng", 0);
    ff::av_dict_set(&audio->metadata, "handler_name", "Sound", 0);

    AVProgram *program = ff::av_new_program(h.ctx, 7);
    ff::av_dict_set(&program->metadata, "provider_name", "Station", 0);
    // Allocated with av_malloc, because freeing the context releases a program's stream list
    // through the FFmpeg allocator.
    program->stream_index = static_cast<unsigned *>(ff::av_malloc(sizeof(unsigned)));
    // Only stream 1, the audio stream, belongs to program 7.
    program->stream_index[0] = 1;
    program->nb_stream_indexes = 1;

    // Fixes the time zone, so the Time Stamp line, converted from UTC to local time, comes out the
    // same on every machine.
    qputenv("TZ", "Europe/Berlin");
    tzset();

    TAVProbe probe;
    probe.AttachContext(h.ctx);
    // An attached context stays the caller's: the probe neither frees it nor closes it.
    EXPECT_FALSE(probe.OwnsContext());
    EXPECT_EQ(probe.ProgramCount(), 1);
    const QStringList lines = probe.GetInfoText().split("\r\n");
    const QStringList expectedStart = {
        "File Name: ",
        "Format Name: mpegts",
        "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)",
        "File Size: -1 Byte",
        "Duration: 00:03:25.040",
        "StartTime: 1.500000",
        "Bit Rate: N/A",
        "Time Stamp: 2010-07-01 13:00:00", // standard bias, no summer hour
        "Metadata:",
        "  title           : Song",
        "  genre           : Pop",
        "  creation_time   : 2010-07-01T12:00:00.000000Z",
        "Program 7 Station@N/A",
        "  Metadata:",
        "    provider_name   : Station",
    };
    ASSERT_GE(lines.size(), expectedStart.size() + 4);
    EXPECT_EQ(lines.mid(0, expectedStart.size()).join('|').toStdString(),
              expectedStart.join('|').toStdString());
    // The program's stream first, then the stream no program lists.
    const QStringList streams = lines.mid(expectedStart.size());
    EXPECT_TRUE(streams[0].startsWith("Stream #1[0x101](eng), 1/90000: Audio: none"))
        << streams[0].toStdString();
    EXPECT_EQ(streams[1].toStdString(), "  Metadata:");
    EXPECT_EQ(streams[2].toStdString(), "    handler_name    : Sound");
    EXPECT_TRUE(streams[3].startsWith("Stream #0[0x100](chi), 1/90000: Video: none"))
        << streams[3].toStdString();
    // 29.97 fps comes from avg_frame_rate 30000/1001, 25 tbr from r_frame_rate and 90k tbn from
    // the 1/90000 base; the stream's own 135000 and 18453600 ticks give 1.5 s and 205.04 s.
    EXPECT_TRUE(streams[3].endsWith(", 29.97 fps, 25 tbr, 90k tbn, StartTime: 1.500000, "
                                    "Duration: 00:03:25.040"))
        << streams[3].toStdString();
    EXPECT_EQ(streams[4].toStdString(),
              ""); // a stream whose only metadata is "language" has no block
    probe.Close();
    EXPECT_NE(h.ctx->iformat, nullptr); // the caller's context stays open
}

TEST_F(ProbeTest, CodecDescriptionsWithoutDecoder)
{
    // Every case adds a fresh stream to this one context.
    HandMadeContext h;
    struct Case
    {
        AVCodecID id;
        unsigned tag;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        {AV_CODEC_ID_MPEG4, 0, "mpeg4(MPEG-4 part 2)"},
        {AV_CODEC_ID_MPEG2TS, 0, "mpeg2ts"},
        {AV_CODEC_ID_AVS2, 0, "avs2"},
        {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), "XVID / 0x44495658"},
        {AV_CODEC_ID_NONE, 0x0001, "0x0001"},
        {AV_CODEC_ID_NONE, 0x1234abcd, "0x1234abcd"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A known ID shows its name, with the long name when it has one; with no ID, a tag of
        // printable characters shows as text plus hex, and any other tag as hex alone.
        AVStream *st = h.addStream(AVMEDIA_TYPE_VIDEO);
        st->codecpar->codec_id = c.id;
        st->codecpar->codec_tag = c.tag;
        EXPECT_EQ(CodecDescription(st), c.text);
    }
}

TEST_F(ProbeTest, ZeroTimeBaseIsCorrectedBeforeRescaling)
{
    HandMadeContext h;
    AVStream *a = h.addStream(AVMEDIA_TYPE_AUDIO);
    // A zero denominator, which the probe is expected to correct in place before rescaling, here
    // to 4, so 10 ticks of 4/4 s give 10 s.
    a->time_base = {4, 0};
    a->duration = 10;
    AVStream *b = h.addStream(AVMEDIA_TYPE_AUDIO);
    // When the numerator is zero as well, the denominator becomes 1, and 10 ticks of 0/1 s give 0.
    b->time_base = {0, 0};
    b->duration = 10;
    TAVProbe probe;
    probe.AttachContext(h.ctx);
    TAudioStreamInfo info;
    ASSERT_TRUE(probe.GetAudioStreamInfo(0, info));
    EXPECT_EQ(info.DurationUS, 10000000);
    EXPECT_EQ(a->time_base.den, 4);
    ASSERT_TRUE(probe.GetAudioStreamInfo(1, info));
    EXPECT_EQ(info.DurationUS, 0);
    EXPECT_EQ(b->time_base.den, 1);
    EXPECT_EQ(info.StartTimeUS, -1); // unknown start stays unknown
}
