// Sources whose pictures change size and pixel format mid-stream (clips joined by the concat
// demuxer into a stream-copied Matroska and MPEG-TS file) or differ from their header (a Theora
// clip of 214x160, one with a picture offset) convert through the command-line front end under
// catalogue entries that keep the source's size and entries that set one: each output has one
// picture size and decodes to its end with the source's duration.
//
// Cost: four clips of one or two seconds, one `vconv --jobs 2` run per entry.
#include "../theorafixture.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The distinct sizes of the decoded pictures.
QSet<QString> pictureSizes(const QString &file)
{
    const TRun r = RunToEnd("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=width,height", "-of", "csv=p=0", file});
    QSet<QString> sizes;
    for (const QString &line : r.Out.split('\n', Qt::SkipEmptyParts))
        sizes.insert(line.section(',', 0, 1));
    return sizes;
}

struct TSource
{
    const char *Name;
    QSize Header; // the size the source's header gives
};

// clang-format off
const TSource Sources[] = {
    {"joined.mkv", {320, 240}},
    {"joined.ts", {320, 240}},
    {"plain.ogv", {214, 160}},
    {"offset.ogv", {214, 160}},
};
// clang-format on

struct TEntry
{
    int FormatIndex;
    QSize Size; // empty: the entry keeps the source's size
};

// SWF, FLV, MPEG-2, MPEG-4, phone MKV and phone AVI keep the size; SWF, MKV, MOV, iPod MP4,
// H.264 AVI and VCD set one.
// clang-format off
const TEntry Entries[] = {
    {311, {}},
    {312, {}},
    {316, {}},
    {317, {}},
    {107, {}},
    {103, {}},
    {13, {320, 240}},
    {16, {320, 240}},
    {315, {320, 240}},
    {300, {320, 240}},
    {319, {1280, 720}},
    {21, {352, 288}},
};
// clang-format on

class SizeChangeThroughCatalogue : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        // Half a second each: 320x240 4:2:0, 176x144 4:2:0, 176x144 4:2:2, 320x240 4:2:0.
        const struct
        {
            const char *Name, *Size, *PixFmt;
            // clang-format off
        } parts[] = {
            {"a.mkv", "320x240", "yuv420p"},
            {"b.mkv", "176x144", "yuv420p"},
            {"c.mkv", "176x144", "yuv422p"},
        };
        // clang-format on
        for (const auto &p : parts)
            ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i",
                                   QStringLiteral("testsrc=size=%1:rate=25").arg(p.Size), "-f",
                                   "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                   "0.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                   p.PixFmt, "-c:a", "aac", dir->filePath(p.Name)}));
        QFile list(dir->filePath("parts.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        for (const char *name : {"a.mkv", "b.mkv", "c.mkv", "a.mkv"})
            list.write("file '" + dir->filePath(name).toUtf8() + "'\n");
        list.close();
        for (const char *joined : {"joined.mkv", "joined.ts"})
            ASSERT_TRUE(RunFfmpeg({"-f", "concat", "-safe", "0", "-i", list.fileName(), "-c",
                                   "copy", dir->filePath(joined)}));
        ASSERT_TRUE(
            RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=214x160:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "1", "-pix_fmt", "yuv420p",
                       "-c:v", "libtheora", "-c:a", "libvorbis", dir->filePath("plain.ogv")}));
        ASSERT_TRUE(
            OffsetTheoraPicture(dir->filePath("plain.ogv"), dir->filePath("offset.ogv"), 4));
    }
    static void TearDownTestSuite() { dir.reset(); }

    static std::unique_ptr<QTemporaryDir> dir;
};

std::unique_ptr<QTemporaryDir> SizeChangeThroughCatalogue::dir;

TEST_F(SizeChangeThroughCatalogue, EveryOutputHasOneSizeAndTheWholeDuration)
{
    for (const TEntry &entry : Entries) {
        SCOPED_TRACE(entry.FormatIndex);
        const QString out = dir->filePath("entry" + QString::number(entry.FormatIndex));
        ASSERT_TRUE(QDir().mkpath(out));
        QStringList args{
            "--format", QString::number(entry.FormatIndex), "--jobs", "2", "--output-dir", out};
        for (const TSource &source : Sources)
            args << dir->filePath(source.Name);
        const TRun r = RunToEnd(VCONV_PROGRAM, args);
        EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();

        for (const TSource &source : Sources) {
            SCOPED_TRACE(source.Name);
            const QRegularExpression ok(
                "^OK " + QRegularExpression::escape(dir->filePath(source.Name)) + " -> (.*)$",
                QRegularExpression::MultilineOption);
            const auto m = ok.match(r.Out);
            if (!m.hasMatch()) {
                ADD_FAILURE() << "not converted: " << r.Out.toStdString();
                continue;
            }
            const QString output = m.captured(1);
            QString errors;
            const double expected = DecodedSeconds(dir->filePath(source.Name), &errors);
            ASSERT_GT(expected, 0.9) << errors.toStdString();
            const double seconds = DecodedSeconds(output, &errors);
            EXPECT_NEAR(seconds, expected, expected * 0.1)
                << output.toStdString() << ": " << errors.toStdString();
            const QSize size = entry.Size.isEmpty() ? source.Header : entry.Size;
            EXPECT_EQ(pictureSizes(output),
                      QSet<QString>{QStringLiteral("%1,%2").arg(size.width()).arg(size.height())})
                << output.toStdString();
        }
    }
}

} // namespace
