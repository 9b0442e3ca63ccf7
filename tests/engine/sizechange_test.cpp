// Sources whose pictures change size or pixel format mid-stream, or differ from what the header
// says, convert to one output size under options that keep the source's size and options that
// set one, with cropping and with a filter graph.
//
// The clips are solid colours, each with a white strip along its top edge of one twelfth of its
// height; decoding every output picture to its average colour shows which clip it came from and
// whether it is whole: a torn or badly scaled picture averages to no clean colour.
#include "engine_support.h"

#include "../theorafixture.h"
#include "ffmpeglogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

namespace {

enum TColour { cRed, cBlue, cGreen, cOther };

struct TPart
{
    const char *Name;
    const char *Colour; // lavfi colour
    int Width, Height;
    const char *PixFmt;
};

// Size change, pixel format change at the same size, and back to the first shape.
// clang-format off
const TPart Parts[] = {
    {"partA.mkv", "red", 320, 240, "yuv420p"},
    {"partB.mkv", "blue", 176, 144, "yuv420p"},
    {"partC.mkv", "green", 176, 144, "yuv422p"},
};
// clang-format on
const TColour JoinedColours[] = {cRed, cBlue, cGreen, cRed};

QString part(const TPart &p)
{
    const QString source =
        QStringLiteral(
            "color=c=%1:size=%2x%3:rate=25,drawbox=x=0:y=0:w=iw:h=ih/12:color=white:t=fill")
            .arg(QLatin1String(p.Colour))
            .arg(p.Width)
            .arg(p.Height);
    return MakeFixture(QLatin1String(p.Name),
                       {"-f",       "lavfi",     "-i",   source,
                        "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=44100",
                        "-t",       "0.5",       "-c:v", "libx264",
                        "-preset",  "ultrafast", "-g",   "5",
                        "-pix_fmt", p.PixFmt,    "-c:a", "aac"});
}

// The parts joined by the concat demuxer into one stream-copied file: A, B, C, A.
QString joined(const QString &extension)
{
    const QString list = QFileInfo(part(Parts[0])).dir().filePath(QStringLiteral("parts.txt"));
    QFile file(list);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        for (int i : {0, 1, 2, 0})
            file.write("file '" + part(Parts[i]).toUtf8() + "'\n");
        file.close();
    }
    return MakeFixture(QStringLiteral("joined.") + extension,
                       {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"});
}

// A red Theora clip of 214x160 (not a multiple of 16) whose pictures decode 4 columns wider.
QString theora()
{
    const QString plain = MakeFixture(
        QStringLiteral("plain.ogv"),
        {"-f", "lavfi", "-i",
         "color=c=red:size=214x160:rate=25,drawbox=x=0:y=0:w=iw:h=ih/12:color=white:t=fill", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-pix_fmt", "yuv420p",
         "-c:v", "libtheora", "-c:a", "libvorbis"});
    const QString offset = QFileInfo(plain).dir().filePath(QStringLiteral("offset.ogv"));
    if (!QFileInfo::exists(offset))
        EXPECT_TRUE(OffsetTheoraPicture(plain, offset, 4));
    return offset;
}

TColour classify(int r, int g, int b)
{
    if (r > 150 && g < 90 && b < 90)
        return cRed;
    if (b > 150 && r < 90 && g < 90)
        return cBlue;
    if (g > 90 && r < 90 && b < 90) // lavfi's green is half bright
        return cGreen;
    return cOther;
}

struct TPicture
{
    TColour Colour; // of the rows below the strip; cOther when they differ
    bool Strip;     // the top row is white
};

// Every decoded picture, shrunk to 32x24, in order; empty when decoding fails.
std::vector<TPicture> pictures(const QString &file)
{
    constexpr int W = 32, H = 24;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-an", "-vf",
                                       QStringLiteral("scale=%1:%2:flags=area").arg(W).arg(H), "-f",
                                       "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<TPicture> result;
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return result;
    const QByteArray rgb = p.readAllStandardOutput();
    auto row = [&](qsizetype picture, int y, int *r, int *g, int *b) {
        *r = *g = *b = 0;
        for (int x = 0; x < W; ++x) {
            const qsizetype at = picture + (qsizetype(y) * W + x) * 3;
            *r += quint8(rgb[at]);
            *g += quint8(rgb[at + 1]);
            *b += quint8(rgb[at + 2]);
        }
        *r /= W;
        *g /= W;
        *b /= W;
    };
    for (qsizetype at = 0; at + W * H * 3 <= rgb.size(); at += W * H * 3) {
        int r, g, b;
        row(at, 0, &r, &g, &b);
        TPicture picture{cOther, std::min({r, g, b}) > 150};
        for (int y = 4; y < H; ++y) {
            row(at, y, &r, &g, &b);
            const TColour c = classify(r, g, b);
            picture.Colour = y == 4 || c == picture.Colour ? c : cOther;
            if (picture.Colour == cOther)
                break;
        }
        result.push_back(picture);
    }
    return result;
}

// The runs of one colour, e.g. red, blue, green, red; cOther where any picture is not clean.
std::vector<TColour> runs(const std::vector<TPicture> &pictures)
{
    std::vector<TColour> r;
    for (const TPicture &p : pictures)
        if (r.empty() || r.back() != p.Colour)
            r.push_back(p.Colour);
    return r;
}

class SizeChange : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        DefaultLogger()->OnLog = [this](TFFBaseComponent *, std::uint32_t, TLogLevel,
                                        const QString &text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_log << text;
        };
    }
    void TearDown() override { DefaultLogger()->OnLog = nullptr; }

    QStringList m_log;
};

struct TCase
{
    const char *Name;
    std::function<void(TOutputOptions &)> Options;
    int Width, Height; // 0: the source's header size
    bool Cropped;      // the white strip is cut off
};

TEST_F(SizeChange, JoinedClipsAndOffsetTheoraConvertToOneSize)
{
    struct TSource
    {
        QString File;
        int Width, Height; // the header's
        std::vector<TColour> Colours;
        QStringList Changes; // logged, in order
    };
    // clang-format off
    const TSource sources[] = {
        {joined(QStringLiteral("mkv")), 320, 240, {std::begin(JoinedColours), std::end(JoinedColours)}, {"176x144, yuv420p", "176x144, yuv422p", "320x240, yuv420p"}},
        {joined(QStringLiteral("ts")), 320, 240, {std::begin(JoinedColours), std::end(JoinedColours)}, {"176x144, yuv420p", "176x144, yuv422p", "320x240, yuv420p"}},
        {theora(), 214, 160, {cRed}, {"218x160, yuv420p"}},
    };
    const TCase cases[] = {
        {"keeps the size", [](TOutputOptions &) {}, 0, 0, false},
        {"sets a size", [](TOutputOptions &o) { o.FrameSize = QStringLiteral("240x180"); }, 240, 180, false},
        {"crops the strip, keeps the size", [](TOutputOptions &o) { o.CropTop = 20; }, 0, 0, true},
        {"filter graph, keeps the size", [](TOutputOptions &o) { o.VideoFilters = QStringLiteral("hflip"); }, 0, 0, false},
        {"filter graph, crops and sets a size", [](TOutputOptions &o) { o.VideoFilters = QStringLiteral("vflip"); o.CropTop = 20; o.FrameSize = QStringLiteral("160x120"); }, 160, 120, true},
    };
    // clang-format on
    TFFmpegVCL vcl;
    record(vcl);
    int n = 0;
    for (const TSource &source : sources) {
        for (const TCase &c : cases) {
            SCOPED_TRACE(source.File.toStdString() + ": " + c.Name);
            m_terminates.clear();
            m_log.clear();
            vcl.ClearTasks();
            ASSERT_EQ(vcl.AddTask(source.File), 0) << vcl.LastErrorMessage().toStdString();
            TOutputOptions o;
            o.VideoCodec = QStringLiteral("mpeg4");
            o.AudioCodec = QStringLiteral("aac");
            c.Options(o);
            // The Theora clip's band measures 160 lines: 13 of them are white.
            if (o.CropTop > 0 && source.Height == 160)
                o.CropTop = 14;
            const QString out = outPath(QStringLiteral("out%1.mp4").arg(n++));
            ASSERT_TRUE(vcl.SetOutputFile(0, out, &o)) << vcl.LastErrorMessage().toStdString();
            vcl.StartTask(0);
            ASSERT_EQ(m_terminates.size(), 2u);
            ASSERT_TRUE(m_terminates[0].Finished) << m_terminates[0].ExceptionMsg.toStdString();

            const int width = c.Width ? c.Width : source.Width;
            const int height = c.Height ? c.Height : source.Height - (c.Cropped ? o.CropTop : 0);
            const auto streams = ProbeStreams(out);
            ASSERT_FALSE(streams.empty());
            EXPECT_EQ(streams[0].codecType, "video");
            EXPECT_EQ(streams[0].width, width);
            EXPECT_EQ(streams[0].height, height);
            const double seconds = DecodedDuration(source.File);
            EXPECT_NEAR(DecodedDuration(out), seconds, seconds * 0.1);

            // Cropping follows each clip's size: the strip is gone from every picture, or
            // (not cropped) on every one.
            const std::vector<TPicture> shown = pictures(out);
            EXPECT_EQ(runs(shown), source.Colours);
            const auto stripped = std::count_if(shown.begin(), shown.end(),
                                                [](const TPicture &p) { return !p.Strip; });
            EXPECT_EQ(stripped, c.Cropped ? qsizetype(shown.size()) : 0);

            QStringList changes;
            const QString prefix = QStringLiteral("Input Stream #0.0 frame size changed to ");
            for (const QString &line : m_log)
                if (line.startsWith(prefix))
                    changes << line.mid(prefix.size()).trimmed();
            EXPECT_EQ(changes, source.Changes);
        }
    }
}

} // namespace
