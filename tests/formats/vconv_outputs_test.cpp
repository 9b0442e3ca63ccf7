// What vconv may write and what it leaves: no output replaces a source of the run, a signal
// stops the conversions with playable files and the exit status of that signal, and a failed
// conversion leaves no partial file.
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TRun run(const QStringList &args)
{
    return RunToEnd(QStringLiteral(VCONV_PROGRAM), args, {{}, {}, 180000});
}

class VConvOutputs : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        clip = dir->filePath("short.mp4");
        ASSERT_TRUE(
            RunFfmpeg({"-f",        "lavfi", "-i",        "testsrc=size=160x120:rate=25",
                       "-f",        "lavfi", "-i",        "sine=frequency=440:sample_rate=44100",
                       "-t",        "1",     "-shortest", "-pix_fmt",
                       "yuv420p",   "-c:v",  "libx264",   "-preset",
                       "ultrafast", "-c:a",  "aac",       clip}));
        // Long enough to be certainly converting when the test acts on it.
        longClip = dir->filePath("long.mp4");
        ASSERT_TRUE(
            RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "120", "-shortest", "-c:v",
                       "mpeg4", "-q:v", "20", "-c:a", "aac", longClip}));
    }
    static void TearDownTestSuite() { dir.reset(); }

    static std::unique_ptr<QTemporaryDir> dir;
    static QString clip;
    static QString longClip;
};

std::unique_ptr<QTemporaryDir> VConvOutputs::dir;
QString VConvOutputs::clip;
QString VConvOutputs::longClip;

} // namespace

// clip.avi and clip.mp4 converted to MP4 into their own folder: clip.avi's output is named
// clip.mp4, which is the other source. Neither order nor --overwrite may replace it.
TEST_F(VConvOutputs, NoOutputReplacesASourceOfTheRun)
{
    struct Case
    {
        bool aviFirst;
        bool overwrite;
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "avi first " << c.aviFirst << " overwrite " << c.overwrite);
        QTemporaryDir folder;
        const QString avi = folder.filePath("clip.avi");
        const QString mp4 = folder.filePath("clip.mp4");
        ASSERT_TRUE(QFile::copy(clip, avi) && QFile::copy(clip, mp4));
        const QByteArray before = FileDigest(mp4);
        QStringList args = {"--format", "300", "--output-dir", folder.path()};
        if (c.overwrite)
            args << "--overwrite";
        args << (c.aviFirst ? QStringList{avi, mp4} : QStringList{mp4, avi});
        const TRun r = run(args);
        EXPECT_EQ(FileDigest(mp4), before);
        EXPECT_EQ(FileDigest(avi), FileDigest(clip));
        if (c.overwrite) {
            EXPECT_EQ(r.Exit, 1);
            // Each refusal names the output and the source it would replace.
            EXPECT_TRUE(r.Out.contains("FAIL " + avi + ": the output " + mp4 +
                                       " would replace the source " + mp4 + "\n"))
                << r.Out.toStdString();
            EXPECT_TRUE(r.Out.contains("FAIL " + mp4 + ": the output " + mp4 +
                                       " would replace the source " + mp4 + "\n"))
                << r.Out.toStdString();
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2);
        } else {
            EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
            for (const char *name : {"clip(New_1).mp4", "clip(New_2).mp4"})
                EXPECT_GT(DecodedSeconds(folder.filePath(name), nullptr, 120000), 0.8) << name;
        }
    }
}

// The first signal stops the conversion the way the engine's stop does: the file written so
// far has its trailer and decodes to its end.
TEST_F(VConvOutputs, SignalsStopWithPlayableFilesAndTheSignalsStatus)
{
    struct Case
    {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signal);
        QTemporaryDir folder;
        QProcess p;
        p.start(QStringLiteral(VCONV_PROGRAM),
                {"--format", "300", "--jobs", "1", "--output-dir", folder.path(), longClip, clip});
        ASSERT_TRUE(p.waitForStarted());
        // Progress lines come at every tenth: the first one means the output is being written.
        QByteArray progress;
        while (!progress.contains("%") && p.state() == QProcess::Running) {
            p.waitForReadyRead(1000);
            progress += p.readAllStandardError();
        }
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        // The waiting file may be told first.
        EXPECT_EQ(out.count('\n'), 2) << out.toStdString();
        EXPECT_TRUE(out.contains("FAIL " + longClip + ": stopped\n")) << out.toStdString();
        EXPECT_TRUE(out.contains("FAIL " + clip + ": stopped\n")) << out.toStdString();
        const double seconds = DecodedSeconds(folder.filePath("long.mp4"), nullptr, 120000);
        EXPECT_GT(seconds, 1);
        EXPECT_LT(seconds, 119);
        // The file never started is not made at all.
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("short.mp4")));
    }
}

// A full disk fails the conversion; its partial output is removed and the failure says so.
TEST_F(VConvOutputs, FailedConversionLeavesNoPartialFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir folder;
    const QByteArray target = folder.path().toLocal8Bit();
    if (mount("tmpfs", target.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const TRun r = run({"--format", "300", "--output-dir", folder.path(), longClip});
    const QStringList left = QDir(folder.path()).entryList(QDir::Files);
    umount(target.constData());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(r.Out.startsWith("FAIL " + longClip + ": ")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("partial output")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("removed")) << r.Out.toStdString();
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// Links under the output's name are replaced, never written through: neither a dangling one
// nor, with --overwrite, one to a file of the user's.
TEST_F(VConvOutputs, LinksInTheOutputFolderAreNeverWrittenThrough)
{
    QTemporaryDir folder, elsewhere;
    const QString output = folder.filePath("short.mp4");
    const QString dangling = elsewhere.filePath("created-through-link");
    ASSERT_TRUE(QFile::link(dangling, output));
    TRun r = run({"--format", "300", "--output-dir", folder.path(), clip});
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dangling));

    const QString text = elsewhere.filePath("notes.txt");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("my notes\n");
    notes.close();
    QFile::remove(output);
    ASSERT_TRUE(QFile::link(text, output));
    r = run({"--format", "300", "--output-dir", folder.path(), "--overwrite", clip});
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
    EXPECT_EQ(FileDigest(text), QCryptographicHash::hash("my notes\n", QCryptographicHash::Sha1));
    EXPECT_FALSE(QFileInfo(output).isSymLink());
    EXPECT_GT(DecodedSeconds(output, nullptr, 120000), 0.8);
    // Nothing of the run is left beside the output.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"short.mp4"});
}

// A conversion that fails with --overwrite leaves the earlier output byte for byte, whether the
// muxer writes through the program's file or opens its files itself.
TEST_F(VConvOutputs, FailedOverwriteKeepsTheOldOutput)
{
    QTemporaryDir folder;
    const QString output = folder.filePath("long.mp4");
    ASSERT_TRUE(QFile::copy(clip, output));
    const QByteArray before = FileDigest(output);
    const TRun r = run({"--format", "300", "--output-dir", folder.path(), "--overwrite", "--set",
                        "f=image2", longClip});
    EXPECT_EQ(r.Exit, 1) << r.Out.toStdString();
    EXPECT_EQ(FileDigest(output), before);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"long.mp4"});

    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QByteArray target = folder.path().toLocal8Bit();
    QFile::remove(output);
    if (mount("tmpfs", target.constData(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const bool copied = QFile::copy(clip, output);
    const QByteArray small = FileDigest(output);
    const TRun full =
        run({"--format", "300", "--output-dir", folder.path(), "--overwrite", longClip});
    const QByteArray after = FileDigest(output);
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    umount(target.constData());
    ASSERT_TRUE(copied);
    EXPECT_EQ(full.Exit, 1) << full.Out.toStdString();
    EXPECT_EQ(after, small);
    EXPECT_EQ(left, QStringList{"long.mp4"});
}

// A named pipe as a source is read once, as a stream: with a writer it converts, without one
// the job fails with a message instead of waiting for ever.
TEST_F(VConvOutputs, NamedPipeSourceIsReadOnce)
{
    QTemporaryDir folder;
    const QString stream = folder.filePath("clip.ts");
    ASSERT_TRUE(
        RunFfmpeg({"-i", clip, "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", stream}));
    const QString pipe = folder.filePath("pipe.ts");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QTemporaryDir outputs;

    QProcess writer;
    writer.start("sh", {"-c", "cat \"$0\" > \"$1\"", stream, pipe});
    ASSERT_TRUE(writer.waitForStarted());
    TRun r = run({"--format", "300", "--output-dir", outputs.path(), pipe});
    writer.waitForFinished(60000);
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
    EXPECT_GT(DecodedSeconds(outputs.filePath("pipe.mp4"), nullptr, 120000), 0.8);

    QFile::remove(outputs.filePath("pipe.mp4"));
    r = run({"--format", "300", "--output-dir", outputs.path(), pipe});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(r.Out.startsWith("FAIL " + pipe + ": ")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("Nothing was written to the pipe")) << r.Out.toStdString();
    EXPECT_TRUE(QDir(outputs.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// What a stopped or killed run leaves is never taken for a finished output: a re-run with
// --skip-existing plans to convert the file again.
TEST_F(VConvOutputs, StoppedAndKilledOutputsAreConvertedAgain)
{
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        QTemporaryDir folder;
        QProcess p;
        p.start(QStringLiteral(VCONV_PROGRAM),
                {"--format", "300", "--output-dir", folder.path(), longClip});
        ASSERT_TRUE(p.waitForStarted());
        QByteArray progress;
        while (!progress.contains("%") && p.state() == QProcess::Running) {
            p.waitForReadyRead(1000);
            progress += p.readAllStandardError();
        }
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(60000));
        const TRun again = run({"--format", "300", "--output-dir", folder.path(), "--skip-existing",
                                "--dry-run", longClip});
        EXPECT_EQ(again.Exit, 0);
        EXPECT_TRUE(again.Out.startsWith("PLAN " + longClip + " -> " + folder.filePath("long.mp4")))
            << again.Out.toStdString();
    }
}

// Ctrl+C at random moments from the very start to well into the run, with one file converting
// and another short one perhaps done: whatever is left under an output's name decodes, and no
// part file stays behind. The seed is printed; VCONV_STOP_SEED=<seed> repeats a series.
TEST_F(VConvOutputs, StopAtAnyMomentLeavesADecodableFileOrNone)
{
    const QByteArray given = qgetenv("VCONV_STOP_SEED");
    const unsigned seed = given.isEmpty() ? std::random_device{}() : given.toUInt();
    std::printf("stop moments: VCONV_STOP_SEED=%u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 1500);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The first at once, before vconv has even set up its signal handling.
        const int delayMs = attempt == 0 ? 0 : moment(random);
        SCOPED_TRACE(testing::Message() << "VCONV_STOP_SEED=" << seed << ", run " << attempt
                                        << ", Ctrl+C after " << delayMs << " ms");
        QTemporaryDir folder;
        QProcess p;
        p.start(QStringLiteral(VCONV_PROGRAM),
                {"--format", "300", "--jobs", "2", "--output-dir", folder.path(), clip, longClip});
        ASSERT_TRUE(p.waitForStarted());
        usleep(useconds_t(delayMs) * 1000);
        ::kill(pid_t(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(60000));
        for (const QString &name :
             QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
            EXPECT_GT(DecodedSeconds(folder.filePath(name), nullptr, 120000), 0)
                << name.toStdString();
        }
    }
}
