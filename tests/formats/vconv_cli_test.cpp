// The command-line front end end to end: every catalogue entry converts a real clip, and the
// outputs carry what the entry's preselected items ask for.
#include "catalogue.h"
#include "composition.h"
#include "outputname.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TRun run(const QStringList &args, const QString &folder = QString(),
         const QByteArray &input = QByteArray())
{
    return RunToEnd(QStringLiteral(VCONV_PROGRAM), args, {folder, input, 120000});
}

class VConvCli : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        clip = dir->filePath("clip.mp4");
        ASSERT_EQ(QProcess::execute("ffmpeg", {"-v",        "error",
                                               "-f",        "lavfi",
                                               "-i",        "testsrc=size=320x240:rate=25",
                                               "-f",        "lavfi",
                                               "-i",        "sine=frequency=440:sample_rate=44100",
                                               "-t",        "1",
                                               "-shortest", "-pix_fmt",
                                               "yuv420p",   "-c:v",
                                               "libx264",   "-preset",
                                               "ultrafast", "-c:a",
                                               "aac",       clip}),
                  0);
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Three and a half seconds: long enough that the output check seeks to the middle and the
    // end of each output instead of decoding it whole.
    static QString checkedClip()
    {
        const QString path = dir->filePath("checked.mp4");
        if (!QFileInfo::exists(path))
            EXPECT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                                   "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                   "3.5", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-c:a", "aac", path}));
        return path;
    }

    QString newFolder(const QString &name)
    {
        const QString path = dir->filePath(name);
        QDir().mkpath(path);
        return path;
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static QString clip;
};

std::unique_ptr<QTemporaryDir> VConvCli::dir;
QString VConvCli::clip;

} // namespace

TEST_F(VConvCli, ListFormatsInTabOrder)
{
    const TRun r = run({"--list-formats"});
    ASSERT_EQ(r.Exit, 0);
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 89);
    EXPECT_EQ(lines.first(), QString::fromUtf8("300\t.mp4\t标准iPod视频格式"));
    EXPECT_EQ(lines[26], QString::fromUtf8("100\t.avi\t智能手机视频格式"));
    EXPECT_EQ(lines[46], QString::fromUtf8("1\t.avi\t电脑上使用的AVI/MPEG视频"));
    EXPECT_EQ(lines[79], QString::fromUtf8("209\t.amr\tAMR（手机）音频格式"));
    EXPECT_EQ(lines[80], QString::fromUtf8("400\t.mp4\tMP4视频格式(H.265/HEVC)"));
    EXPECT_EQ(lines.last(), QString::fromUtf8("408\t.m4a\tM4A音频格式(AAC)"));
}

TEST_F(VConvCli, UsageErrors)
{
    // clang-format off
    const QStringList cases[] = {
        {},
        {"--format", "0", "a.mp4"},
        {"--format", "x", "a.mp4"},
        {"--format", "300"},
        {"--format", "300", "--jobs", "0", "a.mp4"},
        {"--format", "300", "--set", "novalue", "a.mp4"},
        {"--format", "300", "--bogus", "a.mp4"},
        {"--list-formats", "--info", "a.mp4"},
        {"--info"},
        {"--list-formats", "--overwrite"},
        {"--list-formats", "--dry-run"},
        {"--format", "300", "-o", "x.mp4", "a.mp4", "b.mp4"},
        {"--format", "300", "-o", "x.mp4", "--keep-tree", ".", "a.mp4"},
        {"--format", "300", "--null", "a.mp4"},
        {"--format", "300", "-n", "--overwrite", "a.mp4"},
        {"--format", "300", "--progress", "xml", "a.mp4"},
        {"--format", "300", "-", "a.mp4"},
        {"--format", "300", "--jobs", "many", "a.mp4"},
        {"--format", "300", "--shard", "0/2", "a.mp4"},
        {"--format", "300", "--shard", "3/2", "a.mp4"},
        {"--format", "300", "--shard", "1", "a.mp4"},
        {"--format", "300", "--files-from", "/nonexistent/list.txt"},
        {"--format", "300", "--files-from"},
        {"--format", "300", "--log-level", "loud", "a.mp4"},
        {"--format", "300", "a.mp4", "--log-level"},
    };
    // clang-format on
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun r = run(args);
        EXPECT_EQ(r.Exit, 2);
        EXPECT_TRUE(r.Err.contains("Usage:"));
        EXPECT_TRUE(r.Out.isEmpty());
    }
    const TRun help = run({"--help"});
    EXPECT_EQ(help.Exit, 0);
    for (const char *word : {"--list-formats",
                             "--format",
                             "--output-dir",
                             "--jobs",
                             "--overwrite",
                             "--set",
                             "--info",
                             "OK <input> -> <output>",
                             "FAIL <input>: <message>",
                             "--version",
                             "--json",
                             "--files-from",
                             "--skip-existing",
                             "--shard",
                             "SKIP <input> -> <output>",
                             "--null",
                             "-o, --output",
                             "-n, --no-overwrite",
                             "-q, --quiet",
                             "--progress",
                             "--dry-run",
                             "--keep-tree"})
        EXPECT_TRUE(help.Out.contains(word)) << word;
    const TRun version = run({"--version"});
    EXPECT_EQ(version.Exit, 0);
    EXPECT_TRUE(QRegularExpression("^vconv \\d+\\.\\d+\\.\\d+\n$").match(version.Out).hasMatch())
        << version.Out.toStdString();
}

TEST_F(VConvCli, InformationText)
{
    const TRun r = run({"--info", clip});
    ASSERT_EQ(r.Exit, 0);
    EXPECT_TRUE(r.Out.startsWith("File Name: " + clip + "\n"));
    EXPECT_TRUE(r.Out.contains("\nDuration: 00:00:01.0"));
    EXPECT_FALSE(r.Out.contains('\r'));
    const TRun missing = run({"--info", dir->filePath("missing.mp4")});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_EQ(missing.Out, "FAIL " + dir->filePath("missing.mp4") + ": " +
                               dir->filePath("missing.mp4") + ": No such file or directory\n");
}

// Every entry converts the clip and its output passes the output check; the output has the
// entry's container, streams, frame size, sample rate and channels as its preselected items
// compose them.
TEST_F(VConvCli, EveryCatalogueEntryConverts)
{
    const QString clip = checkedClip();
    struct TContainer
    {
        const char *Ext;
        const char *Format; // as ffprobe names it
    };
    // clang-format off
    const TContainer containers[] = {
        {".mp4", "mov,mp4,m4a,3gp,3g2,mj2"}, {".m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".mov", "mov,mp4,m4a,3gp,3g2,mj2"}, {".avi", "avi"}, {".mkv", "matroska,webm"},
        {".flv", "flv"}, {".swf", "swf"}, {".rm", "rm"}, {".mpg", "mpeg"}, {".wmv", "asf"},
        {".asf", "asf"}, {".wma", "asf"}, {".mp3", "mp3"}, {".wav", "wav"}, {".ac3", "ac3"},
        {".ogg", "ogg"}, {".mp2", "mp3"}, {".flac", "flac"}, {".amr", "amr"},
        {".webm", "matroska,webm"}, {".opus", "ogg"},
    };
    // clang-format on
    // Disc targets take their picture size from the (PAL) disc standard.
    // clang-format off
    const std::map<QString, QSize> discSizes = {
        {"dvd", {720, 576}},
        {"svcd", {480, 576}},
        {"vcd", {352, 288}},
    };
    // clang-format on
    const QRegularExpression sizePattern(QStringLiteral("^(\\d+)\\D(\\d+)"));

    for (const TCatalogueTab &tab : CatalogueTabs()) {
        for (const TCatalogueEntry &entry : tab.Entries) {
            SCOPED_TRACE(testing::Message() << entry.FormatIndex << " " << entry.Caption);
            // A folder per entry: entries of one extension would otherwise number their outputs.
            const QString out = newFolder("entry" + QString::number(entry.FormatIndex));
            TFormatSettings s;
            ResetFormatSettings(s);
            const TPresetFill fill = FillPresets(entry.FormatIndex, clip, out, QString());
            ApplyPresetFill(s, fill);
            const TComposeResult composed = ComposeFormatSettings(s, PreselectedItems(fill), out);
            ASSERT_TRUE(composed.Ok());
            const TFormatSettings &c = composed.Settings;

            const TRun r =
                run({"--format", QString::number(entry.FormatIndex), "--output-dir", out, clip});
            EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
            EXPECT_EQ(r.Out.toStdString(),
                      ("OK " + clip + " -> " + c.OutputFile + "\n").toStdString());
            if (r.Exit != 0)
                continue;

            const QJsonObject facts = ProbeJson(c.OutputFile);
            const QString ext = FileExtension(c.OutputFile);
            for (const TContainer &k : containers)
                if (ext == k.Ext)
                    EXPECT_EQ(facts["format"]["format_name"].toString(), k.Format);
            EXPECT_NEAR(DecodedSeconds(c.OutputFile, nullptr, 60000), 3.5, 0.25);

            int videos = 0, audios = 0;
            for (const QJsonValue &v : facts["streams"].toArray()) {
                const QJsonObject st = v.toObject();
                if (st["codec_type"] == "video") {
                    ++videos;
                    QSize expected(320, 240);
                    if (discSizes.count(c.ChosenTarget))
                        expected = discSizes.at(c.ChosenTarget);
                    else if (const auto m = sizePattern.match(c.ChosenFrameSize); m.hasMatch())
                        expected = QSize(m.captured(1).toInt(), m.captured(2).toInt());
                    EXPECT_EQ(st["width"].toInt(), expected.width());
                    EXPECT_EQ(st["height"].toInt(), expected.height());
                } else if (st["codec_type"] == "audio") {
                    ++audios;
                    if (!c.SampleRate.isEmpty() && c.SampleRate != "AUTO")
                        EXPECT_EQ(st["sample_rate"].toString(), c.SampleRate);
                    if (!c.Channels.isEmpty())
                        EXPECT_EQ(st["channels"].toInt(), c.Channels.toInt());
                }
            }
            EXPECT_EQ(videos, c.AudioOnly ? 0 : 1);
            EXPECT_EQ(audios, 1);
        }
    }
}

TEST_F(VConvCli, OutputNamesAndFailures)
{
    const QString out = newFolder("names");
    const QString mp3 = out + QDir::separator() + "clip.mp3";
    const TRun first = run({"--format", "323", "--output-dir", out, clip});
    EXPECT_EQ(first.Out, "OK " + clip + " -> " + mp3 + "\n");
    // Two sources of one name in one run, three at once: distinct outputs, each numbered.
    const TRun again = run({"--format", "323", "--output-dir", out, "--jobs", "2", clip, clip});
    EXPECT_EQ(again.Exit, 0);
    EXPECT_TRUE(again.Out.contains(" -> " + out + QDir::separator() + "clip(New_1).mp3\n"));
    EXPECT_TRUE(again.Out.contains(" -> " + out + QDir::separator() + "clip(New_2).mp3\n"));
    const TRun overwrite = run({"--format", "323", "--output-dir", out, "--overwrite", clip});
    EXPECT_EQ(overwrite.Out, "OK " + clip + " -> " + mp3 + "\n");

    // A bad file among good ones fails alone; the source is never the output.
    QFile garbage(out + QDir::separator() + "garbage.avi");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(2048, 'x'));
    garbage.close();
    const TRun mixed = run({"--format", "325", "--output-dir", out, garbage.fileName(), clip});
    EXPECT_EQ(mixed.Exit, 1);
    EXPECT_TRUE(mixed.Out.contains("FAIL " + garbage.fileName() + ": " + garbage.fileName() +
                                   ": Invalid data found when processing input\n"));
    EXPECT_TRUE(mixed.Out.contains("OK " + clip + " -> "));
    const qint64 size = QFileInfo(clip).size();
    const TRun self = run({"--format", "317", "--output-dir", dir->path(), "--overwrite", clip});
    EXPECT_EQ(self.Exit, 1);
    EXPECT_TRUE(self.Out.startsWith("FAIL " + clip + ": the output "));
    EXPECT_EQ(QFileInfo(clip).size(), size);
    // A missing output folder is made; one that cannot be made fails every file.
    const TRun newFolder = run({"--format", "325", "--output-dir", out + "/made/here", clip});
    EXPECT_EQ(newFolder.Exit, 0);
    EXPECT_TRUE(QFileInfo(out + "/made/here/clip.wav").isFile());
    const TRun noFolder =
        run({"--format", "325", "--output-dir", garbage.fileName() + "/sub", clip});
    EXPECT_EQ(noFolder.Exit, 1);
    EXPECT_EQ(noFolder.Out, "FAIL " + clip + ": cannot create the output folder " +
                                garbage.fileName() + "/sub\n");

    // --set reaches the output: only the first half second is converted.
    const TRun cut = run({"--format", "325", "--output-dir", out, "--set", "t=0.5", clip});
    ASSERT_EQ(cut.Exit, 0);
    const QString wav = cut.Out.section(QStringLiteral(" -> "), 1).trimmed();
    EXPECT_NEAR(ProbeJson(wav)["format"].toObject()["duration"].toString().toDouble(), 0.5, 0.1);
}

// --preview shows its windows through the desktop package's module beside the program; a
// program without it (the command-line package alone) converts all the same and says why no
// window came.
TEST_F(VConvCli, PreviewWithAndWithoutTheWindowModule)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = newFolder("preview");
    const TRun r = run({"--format", "1", "--output-dir", out, "--preview", clip});
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.startsWith("OK " + clip + " -> ")) << r.Out.toStdString();
    EXPECT_FALSE(r.Err.contains("preview window")) << r.Err.toStdString();

    const QString alone = newFolder("alone");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VCONV_PROGRAM), alone + "/vconv"));
    QFile(alone + "/vconv").setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const TRun without =
        RunToEnd(alone + "/vconv", {"--format", "1", "--output-dir", alone, "--preview", clip},
                 {QString(), QByteArray(), 120000});
    EXPECT_EQ(without.Exit, 0) << without.Err.toStdString();
    EXPECT_TRUE(without.Out.startsWith("OK " + clip + " -> ")) << without.Out.toStdString();
    EXPECT_TRUE(without.Err.contains("vconv: --preview: no preview windows (package vconv-gui): "))
        << without.Err.toStdString();
    EXPECT_TRUE(without.Err.contains("No preview window: this program cannot show windows"))
        << without.Err.toStdString();

    // Without a display (over ssh) a widget application would abort the program.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const TRun headless =
        run({"--format", "1", "--output-dir", alone, "--overwrite", "--preview", clip});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    EXPECT_EQ(headless.Exit, 0) << headless.Err.toStdString();
    EXPECT_TRUE(headless.Err.contains("vconv: --preview: no preview windows: no display"))
        << headless.Err.toStdString();
}

namespace {

// The JSON lines of a run, one object each; a line that is no object fails the test.
std::vector<QJsonObject> jsonLines(const QString &out)
{
    std::vector<QJsonObject> lines;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        lines.push_back(doc.object());
    }
    return lines;
}

} // namespace

// Parts of a split list: every name in exactly one part, the same part whatever the order of
// the list, how it reaches the program (file or standard input, CRLF lines) or a "./" before
// it. Missing files fail at once, so the parts are seen without converting anything.
TEST_F(VConvCli, ShardsSplitAnyListOnce)
{
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QStringLiteral("clips/%1 视频 %2.mp4").arg(i % 2 ? "夜景" : "day").arg(i);
    QFile list(dir->filePath("list.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write((names.join('\n') + '\n').toUtf8());
    list.close();

    const auto partOf = [](const TRun &r) {
        QStringList inputs;
        for (const QJsonObject &line : jsonLines(r.Out))
            inputs << QDir::cleanPath(line["input"].toString());
        return inputs;
    };
    QStringList reversed = names;
    std::reverse(reversed.begin(), reversed.end());
    QByteArray crlf;
    for (const QString &name : reversed)
        crlf += "./" + name.toUtf8() + "\r\n\r\n";

    QStringList seen;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const QString shard = QStringLiteral("%1/3").arg(k);
        const TRun fromFile = run({"--format", "325", "--json", "--jobs", "auto", "--shard", shard,
                                   "--files-from", list.fileName()},
                                  dir->path());
        EXPECT_EQ(fromFile.Exit, 1);
        const QStringList part = partOf(fromFile);
        EXPECT_FALSE(part.isEmpty());
        seen += part;
        const TRun fromStdin =
            run({"--format", "325", "--json", "--shard", shard, "--files-from", "-"}, dir->path(),
                crlf);
        QStringList again = partOf(fromStdin);
        std::reverse(again.begin(), again.end());
        EXPECT_EQ(again, part);
    }
    seen.sort();
    QStringList all = names;
    all.sort();
    EXPECT_EQ(seen, all);

    // An empty part or an empty list is nothing to do, not a failure.
    const TRun empty = run({"--format", "325", "--files-from", "-"}, dir->path(), "\n");
    EXPECT_EQ(empty.Exit, 0);
    EXPECT_TRUE(empty.Out.isEmpty());
}

TEST_F(VConvCli, JsonLineForEachFile)
{
    const QString out = newFolder("json");
    const QString missing = dir->filePath("missing.mp4");
    const TRun r = run({"--format", "325", "--output-dir", out, "--json", missing, clip});
    EXPECT_EQ(r.Exit, 1);
    const std::vector<QJsonObject> lines = jsonLines(r.Out);
    ASSERT_EQ(lines.size(), 2u) << r.Out.toStdString();
    const QJsonObject &failed = lines[0];
    EXPECT_EQ(failed["input"].toString(), missing);
    EXPECT_EQ(failed["status"].toString(), "failed");
    EXPECT_TRUE(failed["output"].isNull());
    EXPECT_EQ(failed["message"].toString(), missing + ": No such file or directory");
    EXPECT_TRUE(failed["output_duration"].isNull());
    const QJsonObject &ok = lines[1];
    EXPECT_EQ(ok["input"].toString(), clip);
    EXPECT_EQ(ok["output"].toString(), out + QDir::separator() + "clip.wav");
    EXPECT_EQ(ok["status"].toString(), "ok");
    EXPECT_EQ(ok["message"].toString(), "");
    EXPECT_GE(ok["seconds"].toDouble(-1), 0.0);
    EXPECT_NEAR(ok["output_duration"].toDouble(), 1.0, 0.1);
}

// A re-run with --skip-existing keeps a finished output untouched and converts again, under
// the same name, every output that a stopped or failed run could have left.
TEST_F(VConvCli, SkipExistingResumes)
{
    const QString out = newFolder("resume");
    const QString output = out + QDir::separator() + "clip.mp4";
    const QStringList args = {"--format", "300", "--output-dir", out, "--skip-existing",
                              "--json",   clip};
    const TRun first = run(args);
    ASSERT_EQ(first.Exit, 0) << first.Out.toStdString() << first.Err.toStdString();
    QFile finished(output);
    ASSERT_TRUE(finished.open(QIODevice::ReadOnly));
    const QByteArray complete = finished.readAll();
    finished.close();
    const QDateTime written = QFileInfo(output).lastModified();

    const TRun skipped = run(args);
    EXPECT_EQ(skipped.Exit, 0);
    const std::vector<QJsonObject> lines = jsonLines(skipped.Out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"].toString(), "skipped");
    EXPECT_EQ(lines[0]["output"].toString(), output);
    EXPECT_NEAR(lines[0]["output_duration"].toDouble(), 1.0, 0.25);
    EXPECT_EQ(QFileInfo(output).lastModified(), written);
    const TRun text = run({"--format", "300", "--output-dir", out, "--skip-existing", clip});
    EXPECT_EQ(text.Out, "SKIP " + clip + " -> " + output + "\n");

    const QString shortClip = dir->filePath("short.mp4");
    ASSERT_EQ(
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", clip, "-t", "0.3", shortClip}), 0);
    QFile shortFile(shortClip);
    ASSERT_TRUE(shortFile.open(QIODevice::ReadOnly));
    // The finished output itself, its last half second cut away as a stopped run leaves it.
    const QString half = dir->filePath("half.mp4");
    ASSERT_EQ(QProcess::execute(
                  "ffmpeg", {"-v", "error", "-y", "-i", output, "-t", "0.5", "-c", "copy", half}),
              0);
    QFile halfFile(half);
    ASSERT_TRUE(halfFile.open(QIODevice::ReadOnly));
    const struct
    {
        const char *Name;
        QByteArray Content;
        // clang-format off
    } leftovers[] = {
        {"empty", QByteArray()},
        {"not media", QByteArray(4096, 'x')},
        {"cut off", complete.left(complete.size() / 2)},
        {"too short", shortFile.readAll()},
        {"0.5 s short", halfFile.readAll()},
    };
    // clang-format on
    for (const auto &leftover : leftovers) {
        SCOPED_TRACE(leftover.Name);
        QFile f(output);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(leftover.Content);
        f.close();
        const TRun again = run(args);
        EXPECT_EQ(again.Exit, 0) << again.Out.toStdString() << again.Err.toStdString();
        const std::vector<QJsonObject> result = jsonLines(again.Out);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0]["status"].toString(), "ok");
        EXPECT_EQ(result[0]["output"].toString(), output);
        EXPECT_NEAR(DecodedSeconds(output, nullptr, 60000), 1.0, 0.25);
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{"clip.mp4"});
}

// --log-level prints the engine's and the libraries' lines on standard error, whole, each led by
// the file it belongs to, also when two files convert at once; quiet prints none.
TEST_F(VConvCli, LogLinesNameTheirFile)
{
    const QString second = dir->filePath("second.mp4");
    QFile::copy(clip, second);
    const QString out = newFolder("logged");
    const TRun info = run({"--format", "1", "--output-dir", out, "--overwrite", "--jobs", "2",
                           "--log-level", "info", clip, second});
    ASSERT_EQ(info.Exit, 0) << info.Out.toStdString() << info.Err.toStdString();
    const QStringList lines = info.Err.split('\n', Qt::SkipEmptyParts);
    for (const QString owner : {"#1 clip.mp4: ", "#2 second.mp4: "}) {
        const QStringList own =
            lines.filter(QRegularExpression("^" + QRegularExpression::escape(owner)));
        EXPECT_FALSE(own.filter(QStringLiteral("Input #0")).isEmpty()) << info.Err.toStdString();
        for (const QString &line : own)
            EXPECT_FALSE(line.mid(owner.size()).contains(QRegularExpression("#\\d \\w+\\.mp4: ")))
                << "two lines in one: " << line.toStdString();
    }

    const TRun quiet =
        run({"--format", "1", "--output-dir", out, "--overwrite", "--log-level", "quiet", clip});
    ASSERT_EQ(quiet.Exit, 0) << quiet.Out.toStdString();
    EXPECT_FALSE(
        quiet.Err.contains(QRegularExpression("^#\\d", QRegularExpression::MultilineOption)))
        << quiet.Err.toStdString();
}

// Each output is checked before it is called done: an output that lost its audio behind the
// entry's back fails with the reason, and --no-verify lets it through.
TEST_F(VConvCli, OutputCheckFailsAnOutputWithoutItsAudio)
{
    const QString out = newFolder("checked");
    const TRun lost = run({"--format", "400", "--output-dir", out, "--set", "an=1", clip});
    EXPECT_EQ(lost.Exit, 1);
    EXPECT_EQ(lost.Out, "FAIL " + clip + ": the output has no audio stream\n");
    const TRun unchecked = run({"--format", "400", "--output-dir", out, "--overwrite", "--set",
                                "an=1", "--no-verify", clip});
    EXPECT_EQ(unchecked.Exit, 0) << unchecked.Out.toStdString();
    EXPECT_TRUE(unchecked.Out.startsWith("OK " + clip + " -> ")) << unchecked.Out.toStdString();
    EXPECT_EQ(run({"--list-formats", "--no-verify"}).Exit, 2);
}

// Stream copy into a container that has no place for the source's codec is refused before the
// conversion, with the stream named, and leaves no file; another container takes it.
TEST_F(VConvCli, StreamCopyIsRefusedWhereTheContainerCannotHoldTheStream)
{
    const QString out = newFolder("copy");
    const QString wmv = dir->filePath("old.wmv");
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", clip, "-c:v", "wmv2", "-c:a",
                                           "wmav2", wmv}),
              0);
    const TRun mp4 = run({"--format", "405", "--output-dir", out, wmv});
    EXPECT_EQ(mp4.Exit, 1);
    EXPECT_EQ(mp4.Out, "FAIL " + wmv +
                           ": the video stream (wmv2) cannot be copied into mp4; "
                           "choose an entry that converts it\n");
    EXPECT_TRUE(QDir(out).isEmpty());
    const TRun mkv = run({"--format", "406", "--output-dir", out, wmv});
    EXPECT_EQ(mkv.Exit, 0) << mkv.Out.toStdString() << mkv.Err.toStdString();
}

// What a script reads: --progress json lines on standard error, nothing at all there with -q,
// and a plan with --dry-run that writes nothing.
TEST_F(VConvCli, ProgressQuietAndDryRun)
{
    const QString out = newFolder("scripted");
    const TRun progress =
        run({"--format", "325", "--output-dir", out, "--progress", "json", "--json", clip});
    ASSERT_EQ(progress.Exit, 0) << progress.Err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(progress.Err);
    ASSERT_FALSE(lines.empty());
    for (const QJsonObject &line : lines) {
        EXPECT_EQ(line["input"].toString(), clip);
        for (const char *key : {"percent", "out_time", "speed", "eta"})
            EXPECT_TRUE(line.contains(key)) << key;
        EXPECT_GE(line["percent"].toInt(-1), 0);
        EXPECT_LE(line["percent"].toInt(), 100);
    }
    EXPECT_EQ(lines.back()["percent"].toInt(), 100);
    EXPECT_EQ(jsonLines(progress.Out).size(), 1u);

    const TRun quiet = run({"--format", "325", "--output-dir", out, "--overwrite", "-q", clip});
    EXPECT_EQ(quiet.Exit, 0);
    EXPECT_EQ(quiet.Err, "");
    EXPECT_EQ(quiet.Out, "");
    const QString missing = dir->filePath("missing.mp4");
    const TRun quietFailure = run({"--format", "325", "--output-dir", out, "-q", missing});
    EXPECT_EQ(quietFailure.Exit, 1);
    EXPECT_TRUE(quietFailure.Out.startsWith("FAIL " + missing + ": "));

    const QString planned = dir->filePath("planned");
    const TRun dry = run({"--format", "300", "--output-dir", planned, "--dry-run", clip, missing});
    EXPECT_EQ(dry.Exit, 1);
    EXPECT_TRUE(dry.Out.contains(
        QString::fromUtf8("PLAN %1 -> %2/clip.mp4 (300 标准iPod视频格式)\n").arg(clip, planned)))
        << dry.Out.toStdString();
    EXPECT_TRUE(dry.Out.contains("FAIL " + missing + ": "));
    EXPECT_FALSE(QFileInfo::exists(planned));
    const TRun dryJson =
        run({"--format", "300", "--output-dir", planned, "--dry-run", "--json", clip});
    const std::vector<QJsonObject> plan = jsonLines(dryJson.Out);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]["status"].toString(), "planned");
    EXPECT_EQ(plan[0]["format"].toInt(), 300);
    EXPECT_EQ(plan[0]["entry"].toString(), QString::fromUtf8("标准iPod视频格式"));
    EXPECT_FALSE(QFileInfo::exists(planned));
}

// One batch of several entries, with the default count of files at once: each file goes with
// the nearest --format before it (the first one for files named before any), and files from
// a list with the last one.
TEST_F(VConvCli, OneBatchMixesEntries)
{
    const QString out = newFolder("mixed");
    const QString list = dir->filePath("mixed-list.txt");
    QFile listFile(list);
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write((clip + "\n").toUtf8());
    listFile.close();
    const TRun dry = run({clip, "--format", "323", "--output-dir", out, "--dry-run", clip,
                          "--format", "300", clip, "--files-from", list});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    const QStringList plans = dry.Out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(plans.size(), 4);
    for (int i : {0, 1})
        EXPECT_TRUE(plans[i].endsWith(QString::fromUtf8("(323 MP3音频格式)"))) << i;
    for (int i : {2, 3})
        EXPECT_TRUE(plans[i].endsWith(QString::fromUtf8("(300 标准iPod视频格式)"))) << i;

    const TRun mixed = run({"--format", "323", "--output-dir", out, clip, "--format", "300", clip,
                            "--format", "325", clip});
    ASSERT_EQ(mixed.Exit, 0) << mixed.Err.toStdString();
    for (const char *name : {"clip.mp3", "clip.mp4", "clip.wav"}) {
        const QString output = out + QDir::separator() + name;
        EXPECT_TRUE(mixed.Out.contains(" -> " + output + "\n")) << name;
        EXPECT_GT(DecodedSeconds(output), 0.5) << name;
    }
}

// -o names the output; an existing one is replaced only with --overwrite, and -n fails on
// any existing output, leaving it as it was.
TEST_F(VConvCli, OutputNameAndExistingOutputs)
{
    const QString out = newFolder("named");
    const QString named = out + "/渲染 结果.mkv";
    const TRun first = run({"--format", "325", "-o", named, clip});
    ASSERT_EQ(first.Exit, 0) << first.Out.toStdString() << first.Err.toStdString();
    EXPECT_EQ(first.Out, "OK " + clip + " -> " + named + "\n");
    EXPECT_NEAR(DecodedSeconds(named, nullptr, 60000), 1.0, 0.25);
    const QByteArray kept = FileDigest(named);
    const QString wav = out + "/clip.wav";
    ASSERT_EQ(run({"--format", "325", "--output-dir", out, clip}).Exit, 0);
    const QByteArray keptWav = FileDigest(wav);

    struct Case
    {
        QStringList Args;
        int Exit;
        QString Output;
    } cases[] = {
        {{"-o", named}, 1, named},
        {{"-o", named, "-n"}, 1, named},
        {{"--output-dir", out, "-n"}, 1, wav},
        {{"--output-dir", out, "--no-overwrite", "--json"}, 1, wav},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun r = run(QStringList{"--format", "325"} + c.Args + QStringList{clip});
        EXPECT_EQ(r.Exit, c.Exit);
        EXPECT_TRUE(r.Out.contains("the output " + c.Output + " exists")) << r.Out.toStdString();
        EXPECT_EQ(FileDigest(named), kept);
        EXPECT_EQ(FileDigest(wav), keptWav);
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);
    const TRun replaced =
        run({"--format", "325", "-o", named, "--overwrite", "--set", "t=0.5", clip});
    EXPECT_EQ(replaced.Exit, 0);
    EXPECT_NEAR(DecodedSeconds(named, nullptr, 60000), 0.5, 0.1);
}

// "-" reads the source from standard input, "-o -" writes the output to standard output with
// the report on standard error; both at once make a filter.
TEST_F(VConvCli, Pipes)
{
    QFile source(clip);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString out = newFolder("piped");
    QProcess p;
    p.setWorkingDirectory(out);
    p.start(QStringLiteral(VCONV_PROGRAM), {"--format", "300", "-o", "-", "-"});
    ASSERT_TRUE(p.waitForStarted());
    p.write(bytes);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray converted = p.readAllStandardOutput();
    const QString report = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(report.contains("OK - -> -\n")) << report.toStdString();
    QFile piped(out + "/piped.mp4");
    ASSERT_TRUE(piped.open(QIODevice::WriteOnly));
    piped.write(converted);
    piped.close();
    EXPECT_NEAR(DecodedSeconds(piped.fileName(), nullptr, 60000), 1.0, 0.25);
    EXPECT_EQ(ProbeJson(piped.fileName())["streams"].toArray().size(), 2);
    // Nothing but the output piped.mp4 is left behind.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"piped.mp4"});

    // A source from standard input is named after "stdin" in the output folder.
    const TRun fromStdin = run({"--format", "325", "--output-dir", out, "-"}, out, bytes);
    EXPECT_EQ(fromStdin.Exit, 0);
    EXPECT_EQ(fromStdin.Out, "OK - -> " + out + "/stdin.wav\n");
    // A source that is no media fails as a file would.
    const TRun garbage = run({"--format", "325", "-o", "-", "-"}, out, QByteArray(4096, 'x'));
    EXPECT_EQ(garbage.Exit, 1);
    EXPECT_TRUE(garbage.Err.contains("FAIL -: -: Invalid data found when processing input\n"))
        << garbage.Err.toStdString();
    EXPECT_TRUE(garbage.Out.isEmpty());
}

TEST_F(VConvCli, JsonListings)
{
    const TRun formats = run({"--list-formats", "--json"});
    ASSERT_EQ(formats.Exit, 0);
    const QJsonArray entries = QJsonDocument::fromJson(formats.Out.toUtf8()).array();
    ASSERT_EQ(entries.size(), 89);
    const QJsonObject first = entries.first().toObject();
    EXPECT_EQ(first["index"].toInt(), 300);
    EXPECT_EQ(first["extension"].toString(), ".mp4");
    EXPECT_EQ(first["caption"].toString(), QString::fromUtf8("标准iPod视频格式"));
    EXPECT_FALSE(first["tab"].toString().isEmpty());
    EXPECT_FALSE(first["video_codec"].toString().isEmpty());
    EXPECT_FALSE(first["audio_codec"].toString().isEmpty());
    EXPECT_EQ(first["size"].toString(), "320*240");
    const QJsonObject last = entries.last().toObject();
    EXPECT_EQ(last["index"].toInt(), 408);
    EXPECT_TRUE(last["video_codec"].isNull());
    EXPECT_TRUE(last["size"].isNull());

    const TRun info = run({"--info", clip, "--json"});
    ASSERT_EQ(info.Exit, 0);
    const QJsonObject file = QJsonDocument::fromJson(info.Out.toUtf8()).object();
    EXPECT_EQ(file["file"].toString(), clip);
    EXPECT_NEAR(file["duration"].toDouble(), 1.0, 0.1);
    const QJsonArray streams = file["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].toObject()["type"].toString(), "video");
    EXPECT_EQ(streams[0].toObject()["codec"].toString(), "h264");
    EXPECT_EQ(streams[0].toObject()["width"].toInt(), 320);
    EXPECT_EQ(streams[1].toObject()["type"].toString(), "audio");
    EXPECT_EQ(streams[1].toObject()["sample_rate"].toInt(), 44100);
    EXPECT_TRUE(info.Err.isEmpty()) << info.Err.toStdString();
    const TRun missing = run({"--info", dir->filePath("missing.mp4"), "--json"});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_EQ(QJsonDocument::fromJson(missing.Out.toUtf8()).object()["status"].toString(),
              "failed");
}

// Sources of one name in different folders, listed NUL-separated (one name holds a line break)
// and converted with --keep-tree: each gets the output that mirrors its folder.
TEST_F(VConvCli, KeepTreeAndNulSeparatedLists)
{
    const QString base = newFolder("tree");
    const QStringList sources = {base + "/a/clip.mp4", base + "/b/c/clip.mp4",
                                 base + "/b/two\nlines.mp4"};
    QByteArray list;
    for (const QString &source : sources) {
        QDir().mkpath(QFileInfo(source).path());
        ASSERT_TRUE(QFile::copy(clip, source));
        list += QFile::encodeName(source) + '\0';
    }
    const QString out = dir->filePath("mirrored");
    const TRun r = run({"--format", "325", "--output-dir", out, "--keep-tree", base, "--json",
                        "--files-from", "-", "--null"},
                       QString(), list);
    ASSERT_EQ(r.Exit, 0) << r.Out.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(r.Out);
    ASSERT_EQ(lines.size(), 3u);
    const QStringList outputs = {out + "/a/clip.wav", out + "/b/c/clip.wav",
                                 out + "/b/two\nlines.wav"};
    // Files converted side by side report in the order they end.
    QMap<QString, QString> outputOf;
    for (const QJsonObject &line : lines)
        outputOf[line["input"].toString()] = line["output"].toString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outputOf.value(sources[i]), outputs[i]);
        EXPECT_TRUE(QFileInfo(outputs[i]).isFile()) << outputs[i].toStdString();
    }
    // A source outside the tree fails alone.
    const TRun outside =
        run({"--format", "325", "--output-dir", out, "--keep-tree", base + "/a", clip});
    EXPECT_EQ(outside.Exit, 1);
    EXPECT_EQ(outside.Out, "FAIL " + clip + ": " + clip + " is not below " + base + "/a\n");
}

// A name that is not valid UTF-8 (here Latin-1 "café") is passed as bytes end to end: from
// the command line and from a list, to an output of the same bytes, to the report.
TEST_F(VConvCli, NamesThatAreNotUtf8)
{
    const QString folder = newFolder("latin1");
    const QByteArray base = QFile::encodeName(folder) + "/caf\xe9";
    ASSERT_TRUE(QFile::copy(clip, folder + "/source.mp4"));
    ASSERT_EQ(::rename(QFile::encodeName(folder + "/source.mp4").constData(),
                       (base + ".mp4").constData()),
              0);
    const QByteArray output = QFile::encodeName(folder) + "/out/caf\xe9.wav";

    QProcess p;
    p.start(QStringLiteral(VCONV_PROGRAM),
            {"--format", "325", "--output-dir", folder + "/out", "--files-from", "-"});
    ASSERT_TRUE(p.waitForStarted());
    p.write(base + ".mp4\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput(), "OK " + base + ".mp4 -> " + output + "\n");
    struct stat info;
    ASSERT_EQ(::stat(output.constData(), &info), 0);
    EXPECT_GT(info.st_size, 0);
    // Only the output itself is left in its folder: no stand-in of another name.
    const std::filesystem::path out(QFile::encodeName(folder + "/out").toStdString());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                            std::filesystem::directory_iterator()),
              1);

    // From the command line; the existing output keeps its bytes and the new one is numbered.
    const std::string argument = (base + ".mp4").toStdString();
    const std::string program = VCONV_PROGRAM;
    const std::string command = "'" + program + "' --format 325 --output-dir '" +
                                (folder + "/out").toStdString() + "' '" + argument + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    QByteArray printed;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        printed.append(buffer, qsizetype(n));
    EXPECT_EQ(::pclose(pipe), 0);
    const QByteArray numbered = QFile::encodeName(folder) + "/out/caf\xe9(New_1).wav";
    EXPECT_EQ(printed, "OK " + base + ".mp4 -> " + numbered + "\n");
    EXPECT_EQ(::stat(numbered.constData(), &info), 0);
    // Qt cannot remove what it cannot name: these go by their bytes.
    for (const QByteArray &name : {base + ".mp4", output, numbered})
        ::unlink(name.constData());
}

// The check expects the length that was converted: the clip range of --set, and a source cut
// short of the length its header declares fails with both lengths named, and is converted again
// by a re-run with --skip-existing.
TEST_F(VConvCli, OutputCheckExpectsWhatWasConverted)
{
    const QString source = checkedClip();
    const QString out = newFolder("expected");
    struct TCase
    {
        QStringList Sets;
        double Seconds;
    };
    const TCase clips[] = {{{"t=2"}, 2.0}, {{"ss=1.5"}, 2.0}, {{"ss=1", "t=1.5"}, 1.5}};
    for (const TCase &c : clips) {
        SCOPED_TRACE(c.Sets.join(' ').toStdString());
        QStringList args{"--format", "300", "--output-dir", out, "--overwrite"};
        for (const QString &set : c.Sets)
            args << "--set" << set;
        const TRun r = run(args << source);
        EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_NEAR(DecodedSeconds(out + "/checked.mp4", nullptr, 60000), c.Seconds, 0.25);
    }

    // Sources cut at 55 %: their headers still declare 8 s (an AVI's would be corrected to
    // what is left by the demuxer).
    const QStringList eight{"-f", "lavfi", "-i",       "testsrc=size=160x120:rate=25",
                            "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
                            "-t", "8",     "-pix_fmt", "yuv420p"};
    const QStringList cuts[] = {
        {"cut.mkv", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
        {"cut.mp4", "-c:v", "mpeg4", "-c:a", "mp3", "-movflags", "+faststart"},
    };
    for (QStringList make : cuts) {
        const QString name = make.takeFirst();
        SCOPED_TRACE(name.toStdString());
        const QString cut = dir->filePath(name);
        ASSERT_TRUE(RunFfmpeg(eight + make + QStringList{cut}));
        QFile file(cut);
        ASSERT_TRUE(file.resize(file.size() * 55 / 100));
        const TRun r = run({"--format", "300", "--output-dir", out, "--overwrite", cut});
        EXPECT_EQ(r.Exit, 1);
        EXPECT_TRUE(QRegularExpression("^FAIL " + QRegularExpression::escape(cut) +
                                       ": the output lasts only 4\\.\\d s, the source 8\\.0 s\n$")
                        .match(r.Out)
                        .hasMatch())
            << r.Out.toStdString();
        const TRun again = run({"--format", "300", "--output-dir", out, "--skip-existing", cut});
        EXPECT_EQ(again.Exit, 1);
        EXPECT_TRUE(again.Err.contains("converting again")) << again.Err.toStdString();
        EXPECT_TRUE(again.Out.startsWith("FAIL " + cut + ": the output lasts only"));
    }
}
