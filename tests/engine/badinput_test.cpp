// Bad input through the component with worker threads: every bad job fails alone with a clear
// message, the good jobs of the same batch still convert, nothing crashes, no empty file stays
// behind and a task's own source is never written over.
#include "engine_support.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <unistd.h>

#include <functional>
#include <map>

namespace {

// ASSERT_TRUE in a void helper only leaves this helper on failure; the test itself goes on. The
// data reaches disk when f is closed on destruction.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QByteArray head(const QString &path, qint64 bytes)
{
    // Returns at most `bytes` bytes from the start of the file, used to cut fixtures short.
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.read(bytes);
}

// A source whose container index sits at its start, so that a cut file still opens.
QString AviSource()
{
    // Two seconds of 320x240 test video at 25 fps with a 440 Hz tone, coded as mpeg4 and mp2; half
    // of this file is what the "avi cut in the middle" case converts.
    return MakeFixture(QStringLiteral("bad-src.avi"),
                       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "2", "-shortest", "-c:v",
                        "mpeg4", "-c:a", "mp2"});
}

// The same with the MP4 index moved to the front.
QString FastStartMp4()
{
    // +faststart puts the MP4 index before the media data, so the first half of the file still
    // carries a full index.
    return MakeFixture(QStringLiteral("bad-src.mp4"),
                       {"-f",        "lavfi",   "-i",        "testsrc=size=320x240:rate=25",
                        "-f",        "lavfi",   "-i",        "sine=frequency=440:sample_rate=44100",
                        "-t",        "2",       "-shortest", "-c:v",
                        "libx264",   "-preset", "ultrafast", "-pix_fmt",
                        "yuv420p",   "-c:a",    "aac",       "-movflags",
                        "+faststart"});
}

// Where a bad job is caught: when its source is added, when its output is added (the task then
// stays in the batch and ends with that message when its turn comes), or while it runs.
enum class TStage { AddTask, SetOutput, Run, Converts };

// One bad job: how its source and output are made, which options it changes and where it must
// fail.
struct TBadCase
{
    const char *Name;
    TStage Stage;
    // Makes the source in `dir`; returns its path.
    std::function<QString(const QString &dir)> Source;
    // The output path for the source (relative to `dir` unless absolute).
    std::function<QString(const QString &dir, const QString &source)> Output;
    // Applied after the mpeg4/mp2 defaults, so a case changes only what it needs to.
    std::function<void(TOutputOptions &)> Options;
    // Text the message must contain (%1 = source path, %2 = output path).
    const char *Message;
};

class BadInput : public EngineFixture
{
};

TEST_F(BadInput, EveryBadJobFailsAloneWithAClearMessage)
{
    const QString dir = m_dir.path();
    // Paths are built inside each case's own folder, which is passed in as d.
    auto inDir = [](const QString &dir, const QString &name) { return dir + "/" + name; };
    // Default output: the source's base name plus "-out.avi" in the case folder, e.g. "half.avi"
    // gives "half-out.avi".
    auto avi = [&](const QString &d, const QString &s) {
        return inDir(d, QFileInfo(s).completeBaseName() + "-out.avi");
    };
    auto none = [](TOutputOptions &) {};
    // clang-format off
    const TBadCase cases[] = {
        {"zero-byte file", TStage::AddTask, [&](const QString &d) { writeFile(inDir(d, "empty.mp4"), {}); return inDir(d, "empty.mp4"); }, avi, none, "%1: Invalid data found when processing input"},
        {"random bytes", TStage::AddTask, [&](const QString &d) { QByteArray bytes(64 * 1024, '\0'); QRandomGenerator gen(42); for (char &c : bytes) c = char(gen.bounded(256)); writeFile(inDir(d, "random.avi"), bytes); return inDir(d, "random.avi"); }, avi, none, "%1: Invalid data found when processing input"},
        // FFmpeg takes text for "lrc" lyrics: a subtitle stream and nothing to convert.
        {"text file", TStage::Run, [&](const QString &d) { writeFile(inDir(d, "notes.mp3"), QByteArray("[section]\nkey=value\n").repeated(200)); return inDir(d, "notes.mp3"); }, avi, none, "Output file #0 does not contain any stream: the input has no audio or video stream"},
        {"missing file", TStage::AddTask, [&](const QString &d) { return inDir(d, "gone.mp4"); }, avi, none, "%1: No such file or directory"},
        {"mp4 cut before its index", TStage::AddTask, [&](const QString &d) { writeFile(inDir(d, "cut.mp4"), head(AvMp4(), QFileInfo(AvMp4()).size() / 3)); return inDir(d, "cut.mp4"); }, avi, none, "%1: Invalid data found when processing input"},
        {"avi cut in the middle", TStage::Converts, [&](const QString &d) { writeFile(inDir(d, "half.avi"), head(AviSource(), QFileInfo(AviSource()).size() / 2)); return inDir(d, "half.avi"); }, avi, none, ""},
        {"mp4 with its index first, cut in the middle", TStage::Converts, [&](const QString &d) { writeFile(inDir(d, "half.mp4"), head(FastStartMp4(), QFileInfo(FastStartMp4()).size() / 2)); return inDir(d, "half.mp4"); }, avi, none, ""},
        {"input is a folder", TStage::AddTask, [&](const QString &d) { QDir(d).mkpath("clips.mp4"); return inDir(d, "clips.mp4"); }, avi, none, "%1: Is a directory"},
        {"clip range that leaves nothing", TStage::SetOutput, [&](const QString &) { return AvMp4(); }, [&](const QString &d, const QString &) { return inDir(d, "nothing.avi"); }, [](TOutputOptions &o) { o.RecordingTime = 0; }, "Clip length t=0.000000 leaves nothing to convert"},
        {"output folder missing", TStage::SetOutput, [&](const QString &) { return AvMp4(); }, [&](const QString &d, const QString &) { return inDir(d, "no/such/folder/out.avi"); }, none, "%2: No such file or directory"},
        {"output folder is a file", TStage::SetOutput, [&](const QString &) { return AvMp4(); }, [&](const QString &d, const QString &) { writeFile(inDir(d, "plain.txt"), "x"); return inDir(d, "plain.txt/out.avi"); }, none, "%2: Not a directory"},
        {"unknown video encoder", TStage::SetOutput, [&](const QString &) { return AvMp4(); }, avi, [](TOutputOptions &o) { o.VideoCodec = QStringLiteral("nosuchvideocodec"); }, "nosuchvideocodec"},
        {"unknown audio encoder in the extended options", TStage::SetOutput, [&](const QString &) { return AudioOnlyMp4(); }, avi, [](TOutputOptions &o) { o.AudioCodec.clear(); o.ExtOptions = QStringLiteral("acodec=nosuchaudiocodec"); }, "nosuchaudiocodec"},
        {"output is the input", TStage::SetOutput, [&](const QString &d) { QFile::copy(AvMp4(), inDir(d, "self.mp4")); return inDir(d, "self.mp4"); }, [](const QString &, const QString &s) { return s; }, none, "is the input file"},
        {"output is the input by another path", TStage::SetOutput, [&](const QString &d) { QDir(d).mkpath("sub"); QFile::copy(AvMp4(), inDir(d, "self2.mp4")); return inDir(d, "self2.mp4"); }, [](const QString &d, const QString &) { return d + "/sub/../self2.mp4"; }, none, "is the input file"},
        {"output is a link to the input", TStage::SetOutput, [&](const QString &d) { QFile::copy(AvMp4(), inDir(d, "self3.mp4")); QFile::link(inDir(d, "self3.mp4"), inDir(d, "link3.mp4")); return inDir(d, "self3.mp4"); }, [](const QString &d, const QString &) { return d + "/link3.mp4"; }, none, "is the input file"},
        {"output is a hard link of the input", TStage::SetOutput, [&](const QString &d) { QFile::copy(AvMp4(), inDir(d, "self4.mp4")); EXPECT_EQ(::link(QFile::encodeName(inDir(d, "self4.mp4")).constData(), QFile::encodeName(inDir(d, "hard4.mp4")).constData()), 0); return inDir(d, "self4.mp4"); }, [](const QString &d, const QString &) { return d + "/hard4.mp4"; }, none, "is the input file"},
        {"input named as the output through a link", TStage::SetOutput, [&](const QString &d) { QFile::copy(AvMp4(), inDir(d, "self5.mp4")); QFile::link(inDir(d, "self5.mp4"), inDir(d, "link5.mp4")); return inDir(d, "link5.mp4"); }, [](const QString &d, const QString &) { return d + "/self5.mp4"; }, none, "is the input file"},
        {"stream copy with a volume change", TStage::Run, [&](const QString &) { return AudioOnlyMp4(); }, [&](const QString &d, const QString &) { return inDir(d, "copyvol.m4a"); }, [](TOutputOptions &o) { o.AudioCodec = QStringLiteral("copy"); o.AudioVolume = 512; }, "-acodec copy and -vol are incompatible (frames are not decoded)"},
    };
    // clang-format on

    TFFmpegVCL vcl;
    // The fixture's m_terminates, checked after the batch, covers the tasks added below.
    record(vcl);
    struct TExpected
    {
        const TBadCase *Case;
        QString Source, Output, Message;
        QByteArray SourceHash;
    };
    // Only cases that got a task index are stored; AddTask-stage cases have none, so they never
    // show up in the batch.
    std::map<int, TExpected> tasks; // task index -> what it must end with
    std::vector<QString> goodOutputs;
    // Numbers the case folders case0, case1 and so on, so the cases never share files.
    int n = 0;
    for (const TBadCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString caseDir = dir + "/case" + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(caseDir));
        const QString source = c.Source(caseDir);
        QString output = c.Output(caseDir, source);
        QString message = QString::fromUtf8(c.Message);
        // Placeholders become real paths, e.g. "%2: Not a directory" turns into
        // ".../plain.txt/out.avi: Not a directory".
        message.replace(QStringLiteral("%1"), source).replace(QStringLiteral("%2"), output);
        // Hashed before the task is added, so any later write to the source shows up both at
        // SetOutputFile and after the run.
        const QByteArray sourceHash = FileDigest(source);
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("mp2");
        c.Options(o);

        const int task = vcl.AddTask(source);
        if (c.Stage == TStage::AddTask) {
            EXPECT_EQ(task, -1);
            EXPECT_TRUE(vcl.LastErrorMessage().contains(message))
                << vcl.LastErrorMessage().toStdString() << " / " << message.toStdString();
        } else {
            ASSERT_GE(task, 0) << vcl.LastErrorMessage().toStdString();
            // Read before SetOutputFile: an output that already existed, such as a source named as
            // its own output, is not counted as a leftover of the refusal.
            const bool existed = QFileInfo::exists(output);
            const bool added = vcl.SetOutputFile(task, output, &o);
            if (c.Stage == TStage::SetOutput) {
                EXPECT_FALSE(added);
                EXPECT_TRUE(vcl.LastErrorMessage().contains(message))
                    << vcl.LastErrorMessage().toStdString() << " / " << message.toStdString();
                EXPECT_EQ(FileDigest(source), sourceHash) << "the source was written to";
                EXPECT_TRUE(existed || !QFileInfo::exists(output))
                    << "a refused output left a file";
            } else {
                EXPECT_TRUE(added) << vcl.LastErrorMessage().toStdString();
            }
            // Refused and accepted outputs are both kept: a task refused at SetOutputFile stays in
            // the batch and must end with its message when its turn comes.
            tasks[task] = {&c, source, output, message, sourceHash};
        }
        // A good job after every bad one: the batch goes on.
        const int good = vcl.AddTask(AvMp4());
        ASSERT_GE(good, 0);
        TOutputOptions g;
        g.VideoCodec = QStringLiteral("mpeg4");
        g.AudioCodec = QStringLiteral("mp2");
        goodOutputs.push_back(caseDir + "/good.avi");
        ASSERT_TRUE(vcl.SetOutputFile(good, goodOutputs.back(), &g));
    }

    // Starts the batch and waits up to 120000 ms for its end.
    vcl.StartTask(2);
    ASSERT_TRUE(waitForBatchEnd(120000));
    // One entry per task plus a closing one with index -1. With 19 cases, 5 stop at AddTask, so
    // there are 14 bad tasks, 19 good tasks and 34 entries.
    ASSERT_EQ(int(m_terminates.size()), vcl.TaskCount() + 1);
    EXPECT_EQ(m_terminates.back().TaskIndex, -1);
    // Every entry except the closing one is matched to its task.
    for (std::size_t i = 0; i + 1 < m_terminates.size(); ++i) {
        const TTerminateInfo &t = m_terminates[i];
        const auto it = tasks.find(t.TaskIndex);
        // A task index missing from the map is a good job, which must finish without an exception.
        if (it == tasks.end()) {
            EXPECT_TRUE(t.Finished) << t.TaskIndex << " " << t.ExceptionMsg.toStdString();
            EXPECT_FALSE(t.Exception);
            continue;
        }
        const TExpected &e = it->second;
        SCOPED_TRACE(e.Case->Name);
        // A cut file must still convert: half of a two-second source should give roughly one
        // second, so 0.3 to 1.7 seconds is accepted.
        if (e.Case->Stage == TStage::Converts) {
            EXPECT_TRUE(t.Finished);
            EXPECT_FALSE(t.Exception) << t.ExceptionMsg.toStdString();
            const double seconds = DecodedDuration(e.Output);
            EXPECT_GT(seconds, 0.3);
            EXPECT_LT(seconds, 1.7);
            continue;
        }
        // Every other bad task, including those refused at SetOutputFile, ends unfinished with an
        // exception whose text holds the expected message.
        EXPECT_FALSE(t.Finished);
        EXPECT_TRUE(t.Exception);
        EXPECT_TRUE(t.ExceptionMsg.contains(e.Message))
            << t.ExceptionMsg.toStdString() << " / " << e.Message.toStdString();
        EXPECT_EQ(FileDigest(e.Source), e.SourceHash) << "the source was written to";
    }
    // Each good output must decode to 24 to 26 video frames.
    for (const QString &out : goodOutputs)
        EXPECT_NEAR(DecodedVideoFrames(out), 25, 1) << out.toStdString();
    // No empty file anywhere.
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    // Every file left anywhere in the test folder must be non-empty. The one exception is
    // empty.mp4, the zero-byte source written by the first case.
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).fileName() != QLatin1String("empty.mp4")) {
            EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
        }
    }
}

} // namespace
