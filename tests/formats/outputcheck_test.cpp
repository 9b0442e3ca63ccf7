// The check of finished outputs: outputs made by the ffmpeg program from one five-second source,
// some whole and some damaged the way a full disk, a lost stream or a wrong setting damages
// them, each checked against the records of the job that should have made it.
#include "outputcheck.h"

#include "ffmpegloader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Fixture shared by every test of the suite: it loads the transcoder libraries once, then makes a
// five-second 320x240 source with a 440 Hz tone in a temporary folder, which TearDownTestSuite
// removes.
class OutputCheck : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString error;
        // Loading must succeed before VerifyJobOutput can read any file; the error text is printed
        // when it fails.
        ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error))
            << error.toStdString();
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        // The source name is non-ASCII, so every check also reads such paths.
        source = dir->filePath(QStringLiteral("源文件.mp4"));
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100", "-t", "5", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", source}),
                  0);
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Prepending in reverse order puts -v error -y ahead of the arguments, so only errors are
    // printed and existing files are overwritten. QProcess::execute returns the exit code, or a
    // negative value when the program cannot start or crashes, so callers require 0.
    static int ffmpeg(QStringList args)
    {
        args.prepend("-y");
        args.prepend("error");
        args.prepend("-v");
        return QProcess::execute("ffmpeg", args);
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static QString source;
};

std::unique_ptr<QTemporaryDir> OutputCheck::dir;
QString OutputCheck::source;

// One output case: how to make it, how to damage it, which job records it is checked against, and
// whether the check passes or with which reason.
struct TCheckCase
{
    const char *Name;
    QStringList Make; // ffmpeg output arguments (input is the source); empty: no file at all
    // Runs on the finished file before the check, for damage the engine did not cause.
    std::function<void(const QString &file)> Damage;
    // Fills the job records; the input and output names are set before it runs.
    std::function<void(TInputOptions &, TOutputOptions &)> Job;
    const char *Reason; // nullptr: the check passes; else the start of its reason
    const char *Ext = ".mkv";
    double ConvertedSeconds = -1; // what the engine reports it wrote; < 0 unknown
    double Seconds = 5.0;         // the decoded length of an output that passes
};

// Truncates the file in place to that share of its size, rounded down: 0.6 of 100000 bytes leaves
// 60000, and 0 leaves an empty file.
void cutTo(const QString &file, double share)
{
    QFile f(file);
    ASSERT_TRUE(f.resize(qint64(f.size() * share)));
}

TEST_F(OutputCheck, PassesWholeOutputsAndNamesWhatIsWrongWithOthers)
{
    const QStringList mpeg4Aac{"-c:v", "mpeg4", "-c:a", "aac"};
    const auto job = [](TInputOptions &, TOutputOptions &o) {
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("libfaac"); // the older name of the AAC encoder
    };
    // clang-format off
    const TCheckCase cases[] = {
        {"whole output", mpeg4Aac, nullptr, job, nullptr},
        {"the job's clip range", QStringList{"-ss", "1", "-t", "2"} + mpeg4Aac, nullptr, [&](TInputOptions &in, TOutputOptions &o) { job(in, o); in.StartTime = 1000000; o.RecordingTime = 2000000; }, nullptr},
        {"audio-only format", {"-vn", "-c:a", "libmp3lame"}, nullptr, [](TInputOptions &, TOutputOptions &o) { o.DisableVideo = true; }, nullptr},
        {"cut short behind the engine's back", mpeg4Aac, [](const QString &f) { cutTo(f, 0.6); }, job, "nothing decodes at the end"},
        {"cut to its first bytes", mpeg4Aac, [](const QString &f) { cutTo(f, 0.01); }, job, "no picture decodes at the start"},
        {"lost its audio", {"-an", "-c:v", "mpeg4"}, nullptr, job, "the output has no audio stream"},
        {"lost its picture", {"-vn", "-c:a", "aac"}, nullptr, job, "the output has no video stream"},
        {"picture in an audio format", mpeg4Aac, nullptr, [](TInputOptions &, TOutputOptions &o) { o.DisableVideo = true; }, "the output of an audio format has a video stream"},
        {"too short", QStringList{"-t", "2"} + mpeg4Aac, nullptr, job, "the output lasts only 2.0 s, the source 5.0 s"},
        {"clip of the extended options", QStringList{"-ss", "1", "-t", "2.5"} + mpeg4Aac, nullptr, [&](TInputOptions &in, TOutputOptions &o) { job(in, o); o.ExtOptions = QStringLiteral("ss=1\nt=2.5"); }, nullptr, ".mkv", -1, 2.5},
        {"start of the extended options", QStringList{"-ss", "2"} + mpeg4Aac, nullptr, [&](TInputOptions &in, TOutputOptions &o) { job(in, o); o.ExtOptions = QStringLiteral("ss=2"); }, nullptr, ".mkv", -1, 3.0},
        {"more than the header declares, as converted", QStringList{"-vf", "tpad=stop_mode=clone:stop_duration=2", "-af", "apad=pad_dur=2"} + mpeg4Aac, nullptr, job, nullptr, ".mkv", 7.0, 7.0},
        {"more than the header declares, not converted", QStringList{"-vf", "tpad=stop_mode=clone:stop_duration=2", "-af", "apad=pad_dur=2"} + mpeg4Aac, nullptr, job, "the output lasts 7.0 s instead of 5.0 s"},
        {"Flash, not seekable", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"}, nullptr, [](TInputOptions &, TOutputOptions &o) { o.VideoCodec = QStringLiteral("flv"); o.AudioCodec = QStringLiteral("libmp3lame"); }, nullptr, ".swf"},
        {"program stream", {"-target", "pal-dvd"}, nullptr, [](TInputOptions &, TOutputOptions &o) { o.Target = 3; }, nullptr, ".mpg"},
        {"RealMedia", {"-c:v", "rv10", "-c:a", "ac3"}, nullptr, [](TInputOptions &, TOutputOptions &o) { o.VideoCodec = QStringLiteral("rv10"); o.AudioCodec = QStringLiteral("ac3"); }, nullptr, ".rm"},
        {"another encoder", mpeg4Aac, nullptr, [](TInputOptions &, TOutputOptions &o) { o.VideoCodec = QStringLiteral("libx265"); }, "the video codec is mpeg4 instead of hevc"},
        {"another size", QStringList{"-s", "160x120"} + mpeg4Aac, nullptr, job, "the picture is 160x120 instead of 320x240"},
        {"size the encoder cannot take, fitted", {"-s", "320x240", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}, nullptr, [&](TInputOptions &in, TOutputOptions &o) { job(in, o); o.FrameSize = QStringLiteral("321*241 (注释)"); o.VideoCodec = QStringLiteral("libx264"); }, nullptr},
        {"missing", {}, nullptr, job, "the output file is missing"},
        {"empty", mpeg4Aac, [](const QString &f) { cutTo(f, 0); }, job, "the output file is empty"},
    };
    // clang-format on
    int n = 0;
    for (const TCheckCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString output =
            dir->filePath(QStringLiteral("输出%1").arg(++n) + QString::fromUtf8(c.Ext));
        // The missing case makes nothing, so its path never exists.
        if (!c.Make.isEmpty()) {
            ASSERT_EQ(ffmpeg(QStringList{"-i", source} + c.Make + QStringList{output}), 0);
        }
        if (c.Damage)
            c.Damage(output);
        TInputOptions in;
        in.FileName = source;
        TOutputOptions out;
        out.FileName = output;
        c.Job(in, out);
        // Converted seconds become microseconds, so 7.0 gives 7000000, and a negative case value
        // passes -1 for unknown. With 7 s reported, the padded output passes; without it, the same
        // kind of file fails.
        const TOutputCheck check =
            VerifyJobOutput(in, out, QString(),
                            c.ConvertedSeconds < 0 ? -1 : std::int64_t(c.ConvertedSeconds * 1e6));
        if (!c.Reason) {
            EXPECT_TRUE(check.Ok) << check.Reason.toStdString();
            EXPECT_TRUE(check.Reason.isEmpty());
            // A passing output's length is checked too: 2 s where the job records a 2 s clip,
            // otherwise the case's Seconds, within 0.2 s.
            EXPECT_NEAR(check.DurationUs / 1e6, out.RecordingTime > 0 ? 2.0 : c.Seconds, 0.2);
        } else {
            EXPECT_FALSE(check.Ok);
            EXPECT_TRUE(check.Reason.startsWith(QString::fromUtf8(c.Reason)))
                << check.Reason.toStdString();
            // A failure must also carry text for the window beside its English reason.
            EXPECT_FALSE(check.Text.isEmpty());
        }
    }
}

// The window's words for a failure: the lengths for an output of the wrong length, the English
// reason after a Chinese lead for the rest.
TEST_F(OutputCheck, ReasonsInTheWindowsWords)
{
    const QString shortOutput = dir->filePath(QStringLiteral("短.mkv"));
    ASSERT_EQ(ffmpeg({"-i", source, "-t", "2.3", "-c:v", "mpeg4", "-c:a", "aac", shortOutput}), 0);
    TInputOptions in;
    in.FileName = source;
    TOutputOptions out;
    out.FileName = shortOutput;
    // Without RecordingTime the output is measured against the source: 2.3 s against 5.0 s lies
    // beyond the one-second tolerance.
    EXPECT_EQ(VerifyJobOutput(in, out).Text, QStringLiteral("输出只有 2.3 秒，源文件为 5.0 秒"));
    out.RecordingTime = 1000000;
    // A one-second recording time makes 1.0 s the expected length, and the text changes form to
    // name it.
    EXPECT_EQ(VerifyJobOutput(in, out).Text, QStringLiteral("输出长 2.3 秒，应为 1.0 秒"));
    out.FileName = dir->filePath(QStringLiteral("没有.mkv"));
    EXPECT_EQ(VerifyJobOutput(in, out).Text,
              QStringLiteral("输出文件有误：the output file is missing"));
}

TEST_F(OutputCheck, ToleranceIsOneSecondOrFivePerCent)
{
    // The tolerance is the larger of 1 s and 5% of the expected length: 20 s gives 1 s, 60 s gives
    // 3 s, and 0 still gives 1 s.
    EXPECT_EQ(DurationToleranceUs(0), 1000000);
    EXPECT_EQ(DurationToleranceUs(20000000), 1000000);
    EXPECT_EQ(DurationToleranceUs(60000000), 3000000);
}

TEST_F(OutputCheck, UnreadableSourceIsReportedAsSuch)
{
    TInputOptions in;
    in.FileName = dir->filePath(QStringLiteral("没有.mp4"));
    TOutputOptions out;
    // The output is the valid source itself, so the missing input is the only fault left to
    // report.
    out.FileName = source;
    const TOutputCheck check = VerifyJobOutput(in, out);
    EXPECT_FALSE(check.Ok);
    EXPECT_TRUE(check.Reason.startsWith("cannot read the source")) << check.Reason.toStdString();
}

} // namespace
