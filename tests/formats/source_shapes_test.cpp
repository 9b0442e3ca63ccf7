// Sources of every common shape convert under every catalogue entry with its preselected items:
// odd picture sizes, NTSC frame rates, mono, 5.1 and 22.05 kHz sound, audio-only and video-only
// files. Each output must decode to its end without a decoder error and carry the streams, the
// picture size, the sample rate and the channel count that the entry and the encoder's limits
// give; where an encoder takes only some sizes, the engine's nearest accepted size is expected.
//
// Cost: four clips of half a second, one `vconv --jobs 2` run per entry with all four clips.
#include "catalogue.h"
#include "composition.h"
#include "formatsettings.h"
#include "presets.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

struct TShape
{
    const char *Name; // file name of the clip
    QStringList Make; // ffmpeg arguments that make it (output name appended)
    QSize Size;       // empty = no video
    int SampleRate;   // 0 = no audio
    int Channels;
};

// 321x241 at 29.97 fps with 5.1 sound at 22.05 kHz; 1280x720 at 23.976 fps with mono sound;
// 640x360 at 29.97 fps without sound; mono 22.05 kHz MP3 without picture.
// clang-format off
const TShape Shapes[] = {
    {"odd.mkv", {"-f", "lavfi", "-i", "testsrc=size=321x241:rate=30000/1001", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "0.5", "-filter_complex", "[1:a]aformat=channel_layouts=5.1[a]", "-map", "0:v", "-map", "[a]", "-c:v", "mpeg4", "-c:a", "aac"}, {321, 241}, 22050, 6},
    {"hd.mp4", {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=24000/1001", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.5", "-ac", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}, {1280, 720}, 48000, 1},
    {"vonly.mp4", {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30000/1001", "-t", "0.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}, {640, 360}, 0, 0},
    {"aonly.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "0.5", "-ac", "1", "-c:a", "libmp3lame"}, {}, 22050, 1},
};
// clang-format on

// Picture sizes the encoders take (the engine's rules in src/engine/encoderlimits.cpp): the
// nearest multiple (ties: the smaller), and for rv10 fewer than 4096 macroblocks.
struct TAlign
{
    const char *Encoder;
    int W, H;
};
// clang-format off
const TAlign Aligns[] = {
    {"libx264", 2, 2},
    {"libx265", 2, 2},
    {"libsvtav1", 2, 2},
    {"libxvid", 2, 2},
    {"wmv1", 2, 1},
    {"wmv2", 2, 1},
    {"rv10", 16, 16},
    {"rv20", 4, 4},
};
// clang-format on

int nearestMultiple(int v, int m)
{
    const int down = v / m * m;
    return std::max(m, v - down <= m / 2 ? down : down + m);
}

QSize fitted(const QString &encoder, QSize size)
{
    for (const TAlign &a : Aligns)
        if (encoder == a.Encoder) {
            size = QSize(nearestMultiple(size.width(), a.W), nearestMultiple(size.height(), a.H));
            if (encoder == "rv10") {
                EXPECT_LT((size.width() / 16) * (size.height() / 16), 4096);
            }
        }
    return size;
}

// Decodes every stream to its end; the decoded length in seconds, or -1 on any decoder message.
double decodedSeconds(const QString &file, QString *errors)
{
    const TDecoded d = DecodeToEnd(file);
    // The null muxer of the checking program complains of frames whose millisecond times (in
    // Matroska) round to one value at 23.976 fps; that is its output, not a decoding fault, and
    // the program's own stream copy into Matroska gives the same lines.
    QStringList lines = d.Errors.split('\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) {
        return line.startsWith("[null @") && line.contains("non monotonically increasing dts");
    });
    *errors = lines.join('\n');
    return d.Exit != 0 || !errors->isEmpty() ? -1 : d.Seconds;
}

class SourceShapes : public testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        for (const TShape &s : Shapes) {
            QStringList args{"-v", "error", "-y"};
            args << s.Make << dir->filePath(s.Name);
            ASSERT_EQ(QProcess::execute("ffmpeg", args), 0) << s.Name;
        }
    }
    static void TearDownTestSuite() { dir.reset(); }

    static std::unique_ptr<QTemporaryDir> dir;
};

std::unique_ptr<QTemporaryDir> SourceShapes::dir;

// The entries of one catalogue tab, each with all four clips.
TEST_P(SourceShapes, EveryEntryConvertsEveryShape)
{
    // clang-format off
    const std::map<QString, QSize> discSizes = {
        {"dvd", {720, 576}},
        {"svcd", {480, 576}},
        {"vcd", {352, 288}},
    };
    // clang-format on
    const QRegularExpression sizePattern(QStringLiteral("^(\\d+)\\D(\\d+)"));
    const TCatalogueTab &tab = CatalogueTabs()[std::size_t(GetParam())];
    for (const TCatalogueEntry &entry : tab.Entries) {
        SCOPED_TRACE(testing::Message() << entry.FormatIndex << " " << entry.Caption);
        const QString out = dir->filePath("entry" + QString::number(entry.FormatIndex));
        ASSERT_TRUE(QDir().mkpath(out));
        TFormatSettings s;
        ResetFormatSettings(s);
        const QString first = dir->filePath(Shapes[0].Name);
        const TPresetFill fill = FillPresets(entry.FormatIndex, first, out, QString());
        ApplyPresetFill(s, fill);
        const TComposeResult composed = ComposeFormatSettings(s, PreselectedItems(fill), out);
        ASSERT_TRUE(composed.Ok());
        const TFormatSettings &c = composed.Settings;

        QStringList args{
            "--format", QString::number(entry.FormatIndex), "--jobs", "2", "--output-dir", out};
        for (const TShape &shape : Shapes)
            args << dir->filePath(shape.Name);
        const TRun r = RunToEnd(VCONV_PROGRAM, args);

        bool anyFailure = false;
        for (const TShape &shape : Shapes) {
            SCOPED_TRACE(shape.Name);
            const QString source = dir->filePath(shape.Name);
            const bool video = !c.AudioOnly && !shape.Size.isEmpty();
            const bool audio = shape.SampleRate > 0;
            if (!video && !audio) {
                // A video-only source has nothing for an audio format: a clear refusal, no file.
                anyFailure = true;
                EXPECT_TRUE(r.Out.contains(
                    "FAIL " + source +
                    ": Output file #0 does not contain any stream: the input has no audio "
                    "stream for this audio format\n"))
                    << r.Out.toStdString();
                QDirIterator it(out, {QFileInfo(shape.Name).completeBaseName() + "*"}, QDir::Files);
                EXPECT_FALSE(it.hasNext()) << "left behind: " << it.next().toStdString();
                continue;
            }
            const QRegularExpression ok("^OK " + QRegularExpression::escape(source) + " -> (.*)$",
                                        QRegularExpression::MultilineOption);
            const auto m = ok.match(r.Out);
            if (!m.hasMatch()) {
                ADD_FAILURE() << "not converted: " << r.Out.toStdString();
                continue;
            }
            const QString output = m.captured(1);
            QString errors;
            const double seconds = decodedSeconds(output, &errors);
            EXPECT_GE(seconds, 0.4) << output.toStdString() << ": " << errors.toStdString();
            EXPECT_LE(seconds, 0.8) << output.toStdString();

            int videos = 0, audios = 0;
            for (const QJsonValue &v : ProbeJson(output, {"-show_streams"})["streams"].toArray()) {
                const QJsonObject st = v.toObject();
                if (st["codec_type"] == "video") {
                    ++videos;
                    QSize expected = shape.Size;
                    if (discSizes.count(c.ChosenTarget))
                        expected = discSizes.at(c.ChosenTarget);
                    else if (const auto m = sizePattern.match(c.ChosenFrameSize); m.hasMatch())
                        expected = QSize(m.captured(1).toInt(), m.captured(2).toInt());
                    // No encoder named: the container's default one (H.264 is libx264 here).
                    QString encoder = c.ChosenVideoCodec;
                    if (encoder.isEmpty())
                        encoder = st["codec_name"] == "h264" ? QStringLiteral("libx264")
                                                             : st["codec_name"].toString();
                    if (!discSizes.count(c.ChosenTarget))
                        expected = fitted(encoder, expected);
                    EXPECT_EQ(st["width"].toInt(), expected.width()) << output.toStdString();
                    EXPECT_EQ(st["height"].toInt(), expected.height()) << output.toStdString();
                } else if (st["codec_type"] == "audio") {
                    ++audios;
                    const int rate = st["sample_rate"].toString().toInt();
                    if (!c.SampleRate.isEmpty() && c.SampleRate != "AUTO")
                        EXPECT_EQ(rate, c.SampleRate.toInt()) << output.toStdString();
                    else
                        EXPECT_GT(rate, 0);
                    if (!c.Channels.isEmpty())
                        EXPECT_EQ(st["channels"].toInt(), c.Channels.toInt())
                            << output.toStdString();
                    else
                        // The source's count at most (disc targets make stereo of mono).
                        EXPECT_TRUE(st["channels"].toInt() >= 1 &&
                                    st["channels"].toInt() <= std::max(shape.Channels, 2))
                            << output.toStdString();
                }
            }
            EXPECT_EQ(videos, video ? 1 : 0) << output.toStdString();
            EXPECT_EQ(audios, audio ? 1 : 0) << output.toStdString();
        }
        EXPECT_EQ(r.Exit, anyFailure ? 1 : 0) << r.Out.toStdString() << r.Err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Tabs, SourceShapes, testing::Values(0, 1, 2, 3, 4),
                         [](const testing::TestParamInfo<int> &info) {
                             return "Tab" + std::to_string(info.param);
                         });

} // namespace
