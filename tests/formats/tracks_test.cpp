// Films with several tracks and music with tags through vconv: what each kind of entry keeps of
// the sound tracks, subtitles, chapters, tags and cover pictures, the choice of the sound track,
// and subtitles burnt into the picture.
#include "ffapi.h"
#include "ffholders.h"
#include "ffmpegloader.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

TRun run(const QStringList &args)
{
    return RunToEnd(QStringLiteral(VCONV_PROGRAM), args, {{}, {}, 180000});
}

QJsonArray streamsOf(const QString &file)
{
    return ProbeJson(file, {"-show_streams"})["streams"].toArray();
}

QString tagOf(const QJsonObject &o, const char *key)
{
    return o["tags"].toObject()[key].toString();
}

// The stream's codec and language, "aac/eng"; cover pictures are "cover/mjpeg".
QStringList streamSummary(const QString &file)
{
    QStringList list;
    for (const QJsonValue &v : streamsOf(file)) {
        const QJsonObject st = v.toObject();
        if (st["disposition"].toObject()["attached_pic"].toInt())
            list << "cover/" + st["codec_name"].toString();
        else if (st["codec_type"] != "data")
            list << st["codec_name"].toString() + "/" + tagOf(st, "language");
    }
    return list;
}

// The pitch of the output's first sound track, from its zero crossings.
double toneOf(const QString &file, const QString &folder)
{
    const QString raw = QDir(folder).filePath("tone.raw");
    if (!RunFfmpeg({"-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le", raw}))
        return -1;
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = f.readAll();
    const auto *s = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype n = data.size() / 2;
    int crossings = 0;
    for (qsizetype i = 1; i < n; ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return n ? crossings / 2.0 / (double(n) / 8000) : -1;
}

// The grey picture at `seconds`, one byte a pixel.
QByteArray pictureAt(const QString &file, double seconds, const QString &folder)
{
    const QString raw = QDir(folder).filePath("picture.raw");
    if (!RunFfmpeg({"-ss", QString::number(seconds), "-i", file, "-frames:v", "1", "-pix_fmt",
                    "gray", "-f", "rawvideo", raw}))
        return {};
    QFile f(raw);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The share of pixels that differ clearly between two pictures of one size.
double changedShare(const QByteArray &a, const QByteArray &b)
{
    if (a.isEmpty() || a.size() != b.size())
        return -1;
    qsizetype changed = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        changed += std::abs(int(uchar(a[i])) - int(uchar(b[i]))) > 64;
    return double(changed) / double(a.size());
}

// Writes a Matroska file with one DVD subtitle track on a 160x120 canvas: a white bar with a
// black edge across the lower part, shown from `start` to `end` milliseconds.
bool writeDvdSubtitles(const QString &file, int start, int end)
{
    QString error;
    if (!LoadMediaLibrarySet(TranscoderLibraries, QString(), &error))
        return false;
    const AVCodec *codec = ff::avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    TCodecContextPtr enc(codec ? ff::avcodec_alloc_context3(codec) : nullptr);
    if (!enc)
        return false;
    enc->width = 160;
    enc->height = 120;
    enc->time_base = AVRational{1, 1000};
    if (ff::avcodec_open2(enc.get(), codec, nullptr) < 0)
        return false;
    AVFormatContext *raw = nullptr;
    const QByteArray name = file.toUtf8();
    if (ff::avformat_alloc_output_context2(&raw, nullptr, "matroska", name.constData()) < 0)
        return false;
    TFormatContextPtr oc(raw);
    AVStream *st = ff::avformat_new_stream(raw, nullptr);
    if (!st || ff::avcodec_parameters_from_context(st->codecpar, enc.get()) < 0 ||
        ff::avio_open(&raw->pb, name.constData(), AVIO_FLAG_WRITE) < 0)
        return false;
    st->time_base = enc->time_base;
    if (ff::avformat_write_header(raw, nullptr) < 0)
        return false;

    constexpr int w = 120, h = 24;
    std::uint8_t pixels[w * h];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[y * w + x] = y < 2 || y >= h - 2 || x < 2 || x >= w - 2 ? 2 : 1;
    std::uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0x00000000};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = 20;
    rect.y = 80;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = 4;
    rect.data[0] = pixels;
    rect.data[1] = reinterpret_cast<std::uint8_t *>(palette);
    rect.linesize[0] = w;
    AVSubtitleRect *rects[] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    sub.end_display_time = std::uint32_t(end - start);
    sub.pts = std::int64_t(start) * 1000;
    std::uint8_t buffer[65536];
    const int size = ff::avcodec_encode_subtitle(enc.get(), buffer, sizeof buffer, &sub);
    TPacketPtr pkt(ff::av_packet_alloc());
    if (size <= 0 || !pkt || ff::av_new_packet(pkt.get(), size) < 0)
        return false;
    std::memcpy(pkt->data, buffer, std::size_t(size));
    pkt->pts = pkt->dts = ff::av_rescale_q(start, AVRational{1, 1000}, st->time_base);
    pkt->duration = ff::av_rescale_q(end - start, AVRational{1, 1000}, st->time_base);
    pkt->stream_index = 0;
    return ff::av_interleaved_write_frame(raw, pkt.get()) >= 0 && ff::av_write_trailer(raw) >= 0 &&
           ff::avio_closep(&raw->pb) >= 0;
}

class Tracks : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        const auto write = [](const QString &name, const QByteArray &text) {
            QFile f(dir->filePath(name));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        ASSERT_TRUE(write("chi.srt", "1\n00:00:00,200 --> 00:00:01,500\n你好，世界\n\n"
                                     "2\n00:00:01,600 --> 00:00:02,800\n第二句字幕\n"));
        ASSERT_TRUE(write("eng.srt", "1\n00:00:00,200 --> 00:00:01,500\nHello world\n\n"
                                     "2\n00:00:01,600 --> 00:00:02,800\nSecond line\n"));
        ASSERT_TRUE(write("meta.txt", ";FFMETADATA1\ntitle=Film\n"
                                      "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                                      "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n"
                                      "title=Two\n"));
        // A film: 5.1 AC-3 at 440 Hz in Chinese (default), a stereo AAC commentary at 1000 Hz in
        // English, two SubRip tracks, two chapters and a title.
        film = dir->filePath("film.mkv");
        ASSERT_TRUE(RunFfmpeg({"-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=160x120:rate=25:duration=3",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:sample_rate=48000:duration=3",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=1000:sample_rate=44100:duration=3",
                               "-i",
                               dir->filePath("chi.srt"),
                               "-i",
                               dir->filePath("eng.srt"),
                               "-i",
                               dir->filePath("meta.txt"),
                               "-map",
                               "0:v",
                               "-map",
                               "1:a",
                               "-map",
                               "2:a",
                               "-map",
                               "3",
                               "-map",
                               "4",
                               "-map_metadata",
                               "5",
                               "-map_chapters",
                               "5",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-c:a:0",
                               "ac3",
                               "-ac:a:0",
                               "6",
                               "-c:a:1",
                               "aac",
                               "-ac:a:1",
                               "2",
                               "-c:s",
                               "srt",
                               "-metadata:s:a:0",
                               "language=chi",
                               "-metadata:s:a:1",
                               "language=eng",
                               "-metadata:s:a:1",
                               "title=Commentary",
                               "-metadata:s:s:0",
                               "language=chi",
                               "-metadata:s:s:1",
                               "language=eng",
                               "-disposition:a:0",
                               "default",
                               "-disposition:a:1",
                               "0",
                               film}));
        // Music: MP3 with the common tags and a cover picture.
        music = dir->filePath("music.mp3");
        ASSERT_TRUE(RunFfmpeg({"-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:duration=2",
                               "-f",
                               "lavfi",
                               "-i",
                               "color=c=red:size=64x64:duration=1",
                               "-frames:v",
                               "1",
                               "-map",
                               "0",
                               "-map",
                               "1",
                               "-c:a",
                               "libmp3lame",
                               "-c:v",
                               "mjpeg",
                               "-disposition:v",
                               "attached_pic",
                               "-metadata",
                               "title=Song",
                               "-metadata",
                               "artist=Singer",
                               "-metadata",
                               "album=Record",
                               "-metadata",
                               "date=2020",
                               "-metadata",
                               "genre=Pop",
                               music}));
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Converts `source` with the entry and the further arguments into a new folder; returns the
    // output, empty when vconv failed.
    QString convert(const QString &source, int entry, const QStringList &more = {})
    {
        auto folder = std::make_unique<QTemporaryDir>();
        const TRun r =
            run(QStringList{"--format", QString::number(entry), "--output-dir", folder->path()} +
                more + QStringList{source});
        m_last = r;
        const QStringList made = QDir(folder->path()).entryList(QDir::Files);
        const QString path = made.size() == 1 ? folder->filePath(made.first()) : QString();
        m_folders.push_back(std::move(folder));
        return r.Exit == 0 ? path : QString();
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static QString film;
    static QString music;
    TRun m_last;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
};

std::unique_ptr<QTemporaryDir> Tracks::dir;
QString Tracks::film;
QString Tracks::music;

} // namespace

// A change of container loses nothing: both sound tracks with their languages and titles, both
// subtitle tracks in the container's text format, the chapters and the title; WebM takes the
// subtitles as WebVTT instead of failing.
TEST_F(Tracks, ContainerChangeKeepsEveryTrackAndWebMConvertsSubtitles)
{
    struct Case
    {
        int entry;
        QStringList streams;
        bool commentaryTitle; // MP4 names no tracks
    } cases[] = {
        {405, {"h264/und", "ac3/chi", "aac/eng", "mov_text/chi", "mov_text/eng"}, false},
        {406, {"h264/", "ac3/chi", "aac/eng", "subrip/chi", "subrip/eng"}, true},
        {402, {"vp9/", "opus/chi", "webvtt/chi"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        const QString out = convert(film, c.entry);
        ASSERT_FALSE(out.isEmpty()) << m_last.Out.toStdString() << m_last.Err.toStdString();
        EXPECT_EQ(streamSummary(out), c.streams);
        const QJsonObject facts =
            ProbeJson(out, {"-show_format", "-show_streams", "-show_chapters"});
        EXPECT_EQ(facts["chapters"].toArray().size(), 2);
        EXPECT_EQ(tagOf(facts["format"].toObject(), "title"), "Film");
        if (c.commentaryTitle) {
            EXPECT_EQ(tagOf(facts["streams"].toArray()[2].toObject(), "title"), "Commentary");
        }
        // The Chinese subtitle text arrives whole.
        const QString srt = QFileInfo(out).dir().filePath("first.srt");
        ASSERT_TRUE(RunFfmpeg({"-i", out, "-map", "0:s:0", srt}));
        QFile f(srt);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("你好，世界"));
    }
}

// A device entry keeps one sound track: the chosen one by number or language, else the default.
TEST_F(Tracks, AudioTrackChoiceDecidesTheTone)
{
    struct Case
    {
        QStringList args;
        double tone;
    } cases[] = {
        {{}, 440},
        {{"--audio-track", "1"}, 440},
        {{"--audio-track", "2"}, 1000},
        {{"--audio-track", "eng"}, 1000},
        {{"--audio-track", "CHI"}, 440},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString out = convert(film, 300, c.args);
        ASSERT_FALSE(out.isEmpty()) << m_last.Out.toStdString();
        int audio = 0;
        for (const QJsonValue &v : streamsOf(out))
            audio += v.toObject()["codec_type"] == "audio";
        EXPECT_EQ(audio, 1);
        EXPECT_NEAR(toneOf(out, m_folders.back()->path()), c.tone, c.tone * 0.05);
    }
}

// A track the source lacks, a subtitle file that cannot be read and burning into a copied
// picture stop the file before it starts, with a message that names the track or the file, and
// leave nothing behind.
TEST_F(Tracks, MissingTrackOrBadSubtitleFileIsAClearError)
{
    const QString garbage = dir->filePath("garbage.srt");
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray("\x00\x01\x02 this is no subtitle\n", 24));
    g.close();
    struct Case
    {
        int entry;
        QStringList args;
        QString message;
    } cases[] = {
        {313, {"--audio-track", "3"}, "Audio track 3 not found: the input has 2 audio tracks"},
        {313, {"--audio-track", "fre"}, "No audio track in language 'fre'"},
        {313,
         {"--subtitles", "burn", "--subtitle-file", garbage},
         "Subtitle file '" + garbage + "' cannot be used"},
        {406, {"--subtitle-file", garbage}, "Subtitle file '" + garbage + "' cannot be used"},
        {313,
         {"--subtitles", "burn", "--subtitle-file", dir->filePath("none.srt")},
         "Subtitle file '" + dir->filePath("none.srt") + "' cannot be used: no such file"},
        // The picture of a change of container is copied, so nothing can be drawn into it.
        {405,
         {"--subtitles", "burn"},
         "Subtitles cannot be burnt into a picture that is copied unchanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_TRUE(convert(film, c.entry, c.args).isEmpty());
        EXPECT_EQ(m_last.Exit, 1);
        EXPECT_TRUE(m_last.Out.contains("FAIL " + film + ": " + c.message))
            << m_last.Out.toStdString();
        EXPECT_TRUE(QDir(m_folders.back()->path()).entryList(QDir::Files).isEmpty());
    }
}

// Burnt subtitles change the picture where a subtitle shows and nowhere else; an embedded text
// track, a file beside the source (Chinese included) and a DVD picture track all burn, the
// pictures laid over the scaled film from their start to their end.
TEST_F(Tracks, BurntSubtitlesShowOnlyWhileTheyLast)
{
    const QString subs = dir->filePath("dvdsub.mkv");
    const QString dvd = dir->filePath("dvd.mkv");
    ASSERT_TRUE(writeDvdSubtitles(subs, 400, 1400));
    ASSERT_TRUE(RunFfmpeg(
        {"-i", film, "-i", subs, "-map", "0:v", "-map", "0:a:0", "-map", "1", "-c", "copy", dvd}));
    struct Case
    {
        QString source;
        QStringList args;
        double after; // a time past the last subtitle, or -1
    } cases[] = {
        {film, {"--subtitles", "burn"}, -1},
        {film, {"--subtitles", "burn", "--subtitle-file", dir->filePath("chi.srt")}, -1},
        {dvd, {"--subtitles", "burn"}, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.source + " " + c.args.join(' ')).toStdString());
        const QString plain = convert(c.source, 313, {"--subtitles", "none"});
        ASSERT_FALSE(plain.isEmpty()) << m_last.Out.toStdString();
        const QString plainFolder = m_folders.back()->path();
        const QString burnt = convert(c.source, 313, c.args);
        ASSERT_FALSE(burnt.isEmpty()) << m_last.Out.toStdString();
        const QString folder = m_folders.back()->path();
        // No subtitle track is left beside the burnt one.
        EXPECT_EQ(streamSummary(burnt), (QStringList{"h264/und", "aac/chi"}));
        const auto change = [&](double at) {
            return changedShare(pictureAt(burnt, at, folder), pictureAt(plain, at, plainFolder));
        };
        const double before = change(0), during = change(0.8);
        EXPECT_GE(before, 0);
        EXPECT_GT(during, 0.001);
        EXPECT_LT(before, during / 10) << before << " " << during;
        if (c.after >= 0) {
            const double after = change(c.after);
            EXPECT_GE(after, 0);
            EXPECT_LT(after, during / 10) << after << " " << during;
        }
    }
}

// A subtitle file with "keep" becomes the output's only subtitle track, in the container's text
// format and with no language; a container that holds no subtitles leaves it out with a log line.
TEST_F(Tracks, SubtitleFileIsKeptAsTheTrack)
{
    const QString file = dir->filePath("外挂.srt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1\n00:00:00,200 --> 00:00:01,500\n外挂字幕\n");
    f.close();
    struct Case
    {
        int entry;
        QStringList more;
        QStringList streams;
        bool kept;
    } cases[] = {
        {405, {}, {"h264/und", "ac3/chi", "aac/eng", "mov_text/und"}, true},
        {406, {}, {"h264/", "ac3/chi", "aac/eng", "subrip/"}, true},
        // The file's end, long before the film's, is not the shortest stream's.
        {406, {"--set", "shortest=1"}, {"h264/", "ac3/chi", "aac/eng", "subrip/"}, true},
        {402, {}, {"vp9/", "opus/chi", "webvtt/"}, true},
        {319, {}, {"h264/", "mp3/"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((QString::number(c.entry) + " " + c.more.join(' ')).toStdString());
        const QString out =
            convert(film, c.entry,
                    QStringList{"--subtitle-file", file, "--log-level", "info", "-q"} + c.more);
        ASSERT_FALSE(out.isEmpty()) << m_last.Out.toStdString() << m_last.Err.toStdString();
        EXPECT_EQ(streamSummary(out), c.streams);
        EXPECT_NEAR(ProbeJson(out)["format"].toObject()["duration"].toString().toDouble(), 3.0,
                    0.2);
        EXPECT_EQ(
            m_last.Err.contains("Subtitle file '" + file + "' cannot be written to avi; left out"),
            !c.kept)
            << m_last.Err.toStdString();
        if (!c.kept)
            continue;
        const QString srt = QFileInfo(out).dir().filePath("kept.srt");
        ASSERT_TRUE(RunFfmpeg({"-i", out, "-map", "0:s:0", srt}));
        QFile k(srt);
        ASSERT_TRUE(k.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(k.readAll()).contains("外挂字幕"));
    }
}

// Music keeps its tags under every audio entry whose container holds tags, and its cover where
// the container holds one.
TEST_F(Tracks, MusicKeepsTagsAndCover)
{
    struct Case
    {
        int entry;
        bool tags;
        bool cover;
    } cases[] = {
        {323, true, true},  {324, true, true},   {325, true, false}, {200, true, true},
        {201, true, false}, {202, true, false},  {203, true, true},  {204, false, false},
        {205, true, false}, {206, false, false}, {207, true, true},  {209, false, false},
        {407, true, false}, {408, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        const QString out = convert(music, c.entry);
        ASSERT_FALSE(out.isEmpty()) << m_last.Out.toStdString();
        const QJsonObject facts = ProbeJson(out);
        // Ogg keeps its tags with the stream.
        QJsonObject tags = facts["format"].toObject()["tags"].toObject();
        if (tags.isEmpty())
            tags = facts["streams"].toArray()[0].toObject()["tags"].toObject();
        if (c.tags) {
            EXPECT_EQ(tags["title"].toString(), "Song");
            EXPECT_EQ(tags["artist"].toString(), "Singer");
            EXPECT_EQ(tags["album"].toString(), "Record");
        }
        EXPECT_EQ(streamSummary(out).contains("cover/mjpeg"), c.cover)
            << streamSummary(out).join(' ').toStdString();
    }
}

TEST_F(Tracks, InfoNumbersTheTracks)
{
    const TRun r = run({"--info", film});
    ASSERT_EQ(r.Exit, 0);
    EXPECT_TRUE(r.Out.contains("Tracks:\n"
                               "  audio 1: chi, 5.1, ac3, default\n"
                               "  audio 2: eng, stereo, aac, \"Commentary\"\n"
                               "  subtitle 1: chi, subrip\n"
                               "  subtitle 2: eng, subrip\n"))
        << r.Out.toStdString();
}
