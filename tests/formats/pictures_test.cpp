// Sources as people bring them today, through a spread of catalogue entries: a phone's portrait
// video (display matrix), HEVC at 10 bits, HLG and PQ HDR, a 4:4:4 screen recording with a
// variable rate, an interlaced TV capture and a song with its cover picture. Each output is
// checked by decoding it: the picture upright (SSIM against the source turned), the pixel format
// players of the target decode, the colour tags, tone mapping (nearer a tone-mapped reference
// than a plain conversion), no combing left, the cover made into a video as long as the song.
//
// Cost: seven clips of one to two seconds at 320x180, one `vconv --jobs 2` run per entry.
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TSource
{
    const char *Name;
    QStringList Make; // ffmpeg arguments that make it (output name appended)
};

const QString Hdr10Params =
    QStringLiteral("log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                   "WP(15635,16450)L(10000000,1):max-cll=1000,400");

// clang-format off
const TSource Sources[] = {
    {"portrait.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i", "sine", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"deep.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le"}},
    {"hlg.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-vf", "format=yuv420p10le", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}},
    {"pq.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-vf", "format=yuv420p10le", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", Hdr10Params, "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}},
    {"screen.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "1", "-vf", "format=yuv444p,setpts='PTS+0.02*sin(N)/TB'", "-c:v", "libx264", "-preset", "ultrafast", "-vsync", "vfr"}},
    {"tv.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=50", "-t", "2", "-vf", "tinterlace=interleave_top,setfield=tff", "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-x264opts", "tff=1", "-pix_fmt", "yuv420p"}},
    {"song.mp3", {"-f", "lavfi", "-i", "sine=duration=2", "-f", "lavfi", "-i", "testsrc2=size=200x200:duration=0.04", "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"}},
};
// clang-format on

// The filters that show a picture of each source as it should be seen, and tone-map it.
const QString ToneMap = QStringLiteral(
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p");

struct TEntry
{
    int Index;
    bool Copy;     // stream copy: the source's pictures as they are
    bool NewCodec; // HEVC, VP9, AV1: 10 bits and HDR kept
    bool Tags;     // the container and codec carry colour tags
};

// clang-format off
const TEntry Entries[] = {
    {300, false, false, true},  // iPod, H.264 320x240
    {312, false, false, false}, // FLV
    {107, false, false, true},  // phone MKV
    {400, false, true, true},   // HEVC MP4
    {402, false, true, true},   // VP9 WebM
    {405, true, false, false},  // container change to MP4
};
// clang-format on

QJsonObject videoStream(const QString &file)
{
    for (const QJsonValue &v : ProbeJson(file, {"-show_streams"})["streams"].toArray())
        if (v.toObject()["codec_type"] == "video")
            return v.toObject();
    return {};
}

// The last number of a line the ffmpeg program printed for a filter ("All:0.97", "average:30").
double filterFigure(const QStringList &args, const QString &pattern)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-nostdin"} << args);
    p.waitForFinished(120000);
    const auto m = QRegularExpression(pattern).match(QString::fromUtf8(p.readAllStandardError()));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// SSIM of the output's pictures against the source's shown through `view` at the output's size.
double ssimTo(const QString &output, const QString &source, const QString &view, int w, int h)
{
    const QString graph = QStringLiteral("[1:v]%1scale=%2:%3,format=yuv420p[r];[0:v]format="
                                         "yuv420p[o];[o][r]ssim")
                              .arg(view.isEmpty() ? QString() : view + ",")
                              .arg(w)
                              .arg(h);
    // The source as stored: the ffmpeg program would otherwise turn it by itself.
    return filterFigure(
        {"-i", output, "-noautorotate", "-i", source, "-lavfi", graph, "-f", "null", "-"},
        "All:([0-9.]+)");
}

double psnrTo(const QString &output, const QString &reference)
{
    return filterFigure(
        {"-i", output, "-i", reference, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"},
        "average:([0-9.]+)");
}

// Pictures the field detector finds woven, and progressive ones.
std::pair<int, int> fieldCounts(const QString &file)
{
    QProcess p;
    p.start("ffmpeg", {"-hide_banner", "-nostdin", "-i", file, "-vf", "idet", "-f", "null", "-"});
    p.waitForFinished(120000);
    const auto m = QRegularExpression("Multi frame detection: TFF:\\s*(\\d+) BFF:\\s*(\\d+) "
                                      "Progressive:\\s*(\\d+)")
                       .match(QString::fromUtf8(p.readAllStandardError()));
    if (!m.hasMatch())
        return {-1, -1};
    return {m.captured(1).toInt() + m.captured(2).toInt(), m.captured(3).toInt()};
}

// The sources, made once for every test of this program.
class Pictures : public testing::TestWithParam<TEntry>
{
protected:
    static void SetUpTestSuite()
    {
        if (dir)
            return;
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        for (const TSource &s : Sources)
            ASSERT_TRUE(RunFfmpeg(QStringList(s.Make) << dir->filePath(s.Name))) << s.Name;
        // The 5.1 ffmpeg program writes no turn; a phone writes it into the track header.
        ASSERT_TRUE(SetMp4Rotation(dir->filePath("portrait.mp4"), 90));
    }

    static QString source(const char *name) { return dir->filePath(name); }

    static std::unique_ptr<QTemporaryDir> dir;
};

std::unique_ptr<QTemporaryDir> Pictures::dir;

TEST_P(Pictures, OutputsAreUprightPlayableAndTrueToTheirColours)
{
    const TEntry &entry = GetParam();
    const QString out = dir->filePath("entry" + QString::number(entry.Index));
    ASSERT_TRUE(QDir().mkpath(out));
    QStringList args{"--format", QString::number(entry.Index), "--jobs", "2", "--output-dir", out};
    for (const TSource &s : Sources)
        args << source(s.Name);
    const TRun r = RunToEnd(VCONV_PROGRAM, args);

    const auto outputOf = [&](const char *name) {
        const auto m =
            QRegularExpression("^OK " + QRegularExpression::escape(source(name)) + " -> (.*)$",
                               QRegularExpression::MultilineOption)
                .match(r.Out);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    for (const TSource &s : Sources) {
        if (entry.Copy && QString(s.Name) == "song.mp3")
            continue; // a copy of a song keeps its cover as it is
        EXPECT_FALSE(outputOf(s.Name).isEmpty()) << s.Name << "\n" << r.Out.toStdString();
    }

    {
        SCOPED_TRACE("portrait");
        const QString o = outputOf("portrait.mp4");
        const QJsonObject v = videoStream(o);
        if (entry.Copy) {
            // The turn goes with the copied pictures.
            const QJsonArray side = v["side_data_list"].toArray();
            ASSERT_FALSE(side.isEmpty()) << o.toStdString();
            EXPECT_EQ(side[0].toObject()["rotation"].toInt(), -90);
        } else {
            const int w = v["width"].toInt(), h = v["height"].toInt();
            if (entry.Index != 300 && entry.Index != 312) {
                EXPECT_LT(w, h) << "kept size stays portrait";
            }
            const double upright = ssimTo(o, source("portrait.mp4"), "transpose=clock", w, h);
            const double otherWay = ssimTo(o, source("portrait.mp4"), "transpose=cclock", w, h);
            EXPECT_GT(upright, 0.8) << o.toStdString();
            EXPECT_GT(upright, otherWay + 0.2) << o.toStdString();
            EXPECT_TRUE(v["side_data_list"].toArray().isEmpty()) << "turned twice";
        }
    }
    if (entry.Copy)
        return;

    for (const char *name : {"deep.mkv", "screen.mkv", "tv.mkv", "portrait.mp4"}) {
        SCOPED_TRACE(name);
        const QJsonObject v = videoStream(outputOf(name));
        const bool deep = QString(name) == "deep.mkv";
        EXPECT_EQ(v["pix_fmt"].toString(), deep && entry.NewCodec ? QStringLiteral("yuv420p10le")
                                                                  : QStringLiteral("yuv420p"));
        if (entry.Tags) {
            for (const char *tag :
                 {"color_range", "color_space", "color_transfer", "color_primaries"}) {
                EXPECT_FALSE(v[tag].toString().isEmpty() || v[tag].toString() == "unknown") << tag;
            }
        }
    }

    for (const char *name : {"hlg.mp4", "pq.mkv"}) {
        SCOPED_TRACE(name);
        const QString o = outputOf(name);
        const QJsonObject v = videoStream(o);
        if (entry.NewCodec) {
            EXPECT_EQ(v["pix_fmt"].toString(), "yuv420p10le");
            EXPECT_EQ(v["color_primaries"].toString(), "bt2020");
            EXPECT_EQ(v["color_transfer"].toString(),
                      QString(name) == "pq.mkv" ? "smpte2084" : "arib-std-b67");
            continue;
        }
        const QString size =
            QStringLiteral("%1:%2").arg(v["width"].toInt()).arg(v["height"].toInt());
        const QString mapped =
            dir->filePath(QStringLiteral("tm%1_%2.mkv").arg(entry.Index).arg(name));
        const QString plain =
            dir->filePath(QStringLiteral("pl%1_%2.mkv").arg(entry.Index).arg(name));
        ASSERT_TRUE(RunFfmpeg(
            {"-i", source(name), "-vf", ToneMap + ",scale=" + size, "-c:v", "ffv1", mapped}));
        ASSERT_TRUE(RunFfmpeg({"-i", source(name), "-vf", "scale=" + size + ",format=yuv420p",
                               "-c:v", "ffv1", plain}));
        EXPECT_GT(psnrTo(o, mapped), psnrTo(o, plain) + 6) << o.toStdString();
        if (entry.Tags) {
            EXPECT_EQ(v["color_transfer"].toString(), "bt709");
        }
    }

    {
        SCOPED_TRACE("interlaced");
        const auto [woven, progressive] = fieldCounts(outputOf("tv.mkv"));
        EXPECT_GT(progressive, 3 * woven) << woven << " woven, " << progressive << " progressive";
        const auto [sourceWoven, sourceProgressive] = fieldCounts(source("tv.mkv"));
        EXPECT_GT(sourceWoven, sourceProgressive) << "the source must be woven";
    }

    {
        SCOPED_TRACE("cover");
        const QString o = outputOf("song.mp3");
        EXPECT_GT(DecodedSeconds(o), 1.8) << o.toStdString();
        const QJsonObject v = videoStream(o);
        EXPECT_EQ(v["disposition"].toObject()["attached_pic"].toInt(), 0);
        QProcess p;
        p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", o});
        p.waitForFinished(60000);
        EXPECT_GE(QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(), 40);
    }
}

class KeptFields : public Pictures
{
};

// The options window's choice to keep the fields: the capture stays woven.
TEST_F(KeptFields, InterlacedSourceKeepsItsFieldsWhenAsked)
{
    const QString out = dir->filePath("kept");
    ASSERT_TRUE(QDir().mkpath(out));
    const TRun r = RunToEnd(VCONV_PROGRAM, {"--format", "401", "--set", "autodeinterlace=0",
                                            "--output-dir", out, source("tv.mkv")});
    ASSERT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
    const auto [woven, progressive] = fieldCounts(QDir(out).filePath("tv.mkv"));
    EXPECT_GT(woven, progressive);
}

INSTANTIATE_TEST_SUITE_P(Entries, Pictures, testing::ValuesIn(Entries),
                         [](const testing::TestParamInfo<TEntry> &info) {
                             return "Entry" + std::to_string(info.param.Index);
                         });

} // namespace
