// Damaged and oddly timed sources through the component with worker threads: cut files, bytes
// written over, a transport stream that gains a stream half-way, timestamps that jump back or
// forward, encoder priming and codec pairs that muxers are strict about. Each one converts into a
// file as long as its content, or fails with a plain message and leaves no empty file; none may
// crash the batch.
#include "engine_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
    return path;
}

// Four seconds of moving picture and tone; the codecs and container come from `args`.
QString Clip(const QString &name, const QStringList &args, const char *size = "320x240")
{
    QStringList all{"-f", "lavfi", "-i",       QString("testsrc=size=%1:rate=25").arg(size),
                    "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
                    "-t", "4",     "-shortest"};
    return MakeFixture(name, all + args);
}

QString Mp4()
{
    return Clip("dmg.mp4",
                {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}
QString FastStartMp4()
{
    return Clip("dmg-fast.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-movflags", "+faststart"});
}
QString Avi()
{
    return Clip("dmg.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"});
}
// Short clusters without checksums, so that cluster times can be rewritten in place.
QString Mkv()
{
    return Clip("dmg.mkv", {"-c:v", "mpeg4", "-c:a", "aac", "-ac", "6", "-cluster_time_limit",
                            "500", "-write_crc32", "0"});
}
// Cinepak encodes slowly: a smaller picture.
QString CinepakMkv()
{
    return Clip("dmg-cinepak.mkv", {"-c:v", "cinepak", "-c:a", "libvorbis"}, "160x120");
}
QString Ts()
{
    return Clip("dmg.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"});
}

// The first `fraction` of a file.
QString Cut(const QString &dir, const QString &source, double fraction)
{
    const QByteArray data = readAll(source);
    return writeFile(dir + "/cut-" + QFileInfo(source).fileName(),
                     data.left(qsizetype(double(data.size()) * fraction)));
}

// The first `bytes` of a file.
QString Head(const QString &dir, const QString &source, qsizetype bytes)
{
    return writeFile(dir + "/head-" + QFileInfo(source).fileName(), readAll(source).left(bytes));
}

// Twelve runs of 16 random bytes past the first kilobyte, always the same for a seed.
QString Damage(const QString &dir, const QString &source, quint32 seed)
{
    QByteArray data = readAll(source);
    QRandomGenerator gen(seed);
    for (int run = 0; run < 12; ++run) {
        const qsizetype at = 1024 + qsizetype(gen.bounded(quint32(data.size() - 1024 - 16)));
        for (int i = 0; i < 16; ++i)
            data[at + i] = char(gen.bounded(256));
    }
    return writeFile(dir + "/damaged-" + QFileInfo(source).fileName(), data);
}

// Moves every Matroska cluster that starts at or after `fromMs` back by `backMs`: the source's
// timestamps jump backwards while its content goes on.
QString ClustersBack(const QString &dir, const QString &source, int fromMs, int backMs)
{
    QByteArray data = readAll(source);
    const QByteArray clusterId("\x1f\x43\xb6\x75", 4);
    for (qsizetype at = data.indexOf(clusterId); at >= 0; at = data.indexOf(clusterId, at + 4)) {
        qsizetype pos = at + 4;
        int sizeLength = 1;
        while (sizeLength < 8 && !(quint8(data[pos]) & (0x80 >> (sizeLength - 1))))
            ++sizeLength;
        pos += sizeLength;
        if (quint8(data[pos]) != 0xE7) // the cluster's timestamp comes first
            continue;
        const int length = quint8(data[pos + 1]) & 0x7F;
        qint64 value = 0;
        for (int i = 0; i < length; ++i)
            value = value << 8 | quint8(data[pos + 2 + i]);
        if (value < fromMs)
            continue;
        value -= backMs;
        for (int i = length - 1; i >= 0; --i, value >>= 8)
            data[pos + 2 + i] = char(value & 0xFF);
    }
    return writeFile(dir + "/back-" + QFileInfo(source).fileName(), data);
}

// The Matroska segment's duration rewritten to `ms`: a header that no longer tells the truth.
QString DeclaredDuration(const QString &dir, const QString &source, double ms)
{
    QByteArray data = readAll(source);
    const qsizetype at = data.indexOf(QByteArray("\x44\x89\x88", 3)); // Duration, 8-byte float
    EXPECT_GE(at, 0);
    quint64 bits;
    std::memcpy(&bits, &ms, sizeof bits);
    for (int i = 7; at >= 0 && i >= 0; --i, bits >>= 8)
        data[at + 3 + i] = char(bits & 0xFF);
    return writeFile(dir + "/declared-" + QFileInfo(source).fileName(), data);
}

// A stream copy whose timestamps jump by `seconds` from two seconds on.
QString Jump(const QString &dir, const QString &source, int seconds)
{
    const QString out =
        dir + "/jump" + QString::number(seconds) + "-" + QFileInfo(source).fileName();
    const QString expr =
        QStringLiteral("setts=ts=if(gte(PTS*TB\\,2)\\,PTS+%1/TB\\,PTS)").arg(seconds);
    EXPECT_EQ(
        RunProgram("ffmpeg", {"-y", "-v", "error", "-i", source, "-c", "copy", "-bsf", expr, out}),
        0);
    return out;
}

// How long the ffmpeg program finds the content of a (damaged) file, decoding what it can.
double ProgramDuration(const QString &file)
{
    QString out;
    RunProgram("ffmpeg",
               {"-nostdin", "-v", "quiet", "-nostats", "-progress", "pipe:1", "-i", file, "-f",
                "null", "-"},
               &out);
    const auto matches = QRegularExpression("out_time_us=(\\d+)").globalMatch(out);
    double seconds = -1;
    for (auto it = matches; it.hasNext();)
        seconds = it.next().captured(1).toDouble() / 1e6;
    return seconds;
}

enum class TOutcome {
    Converts, // must convert
    Either,   // converts or fails plainly
    Fails,    // must fail with the message
};

struct TDamagedCase
{
    const char *Name;
    std::function<QString(const QString &dir)> Source;
    const char *OutputExt;
    const char *VideoCodec; // empty: no video output
    const char *AudioCodec;
    // Seconds of content the output must have (within 10 %); 0: as much as the ffmpeg program
    // decodes from the source.
    double Seconds;
    TOutcome Outcome;
    const char *Message = ""; // part of the failure text
    const char *ExtOptions = "";
};

class DamagedInput : public EngineFixture
{
};

TEST_F(DamagedInput, ConvertsTheContentOrFailsPlainly)
{
    auto mkv51 = [](const QString &) { return Mkv(); };
    // clang-format off
    const TDamagedCase cases[] = {
        // Cut files.
        {"mp4 cut at a third", [](const QString &d) { return Cut(d, Mp4(), 1.0 / 3); }, "avi", "mpeg4", "mp2", 0, TOutcome::Fails, "Invalid data found when processing input"},
        {"fast-start mp4 cut after 8 KB", [](const QString &d) { return Head(d, FastStartMp4(), 8192); }, "avi", "mpeg4", "mp2", 0, TOutcome::Either},
        {"fast-start mp4 cut at two thirds", [](const QString &d) { return Cut(d, FastStartMp4(), 2.0 / 3); }, "avi", "mpeg4", "mp2", 0, TOutcome::Converts},
        {"avi cut at a third", [](const QString &d) { return Cut(d, Avi(), 1.0 / 3); }, "mp4", "libx264", "aac", 0, TOutcome::Converts},
        {"avi cut after 8 KB", [](const QString &d) { return Head(d, Avi(), 8192); }, "mp4", "libx264", "aac", 0, TOutcome::Either},
        {"mkv cut at two thirds", [](const QString &d) { return Cut(d, Mkv(), 2.0 / 3); }, "avi", "mpeg4", "mp2", 0, TOutcome::Converts},
        {"mkv cut after 8 KB", [](const QString &d) { return Head(d, Mkv(), 8192); }, "avi", "mpeg4", "mp2", 0, TOutcome::Either},
        {"ts cut at a third", [](const QString &d) { return Cut(d, Ts(), 1.0 / 3); }, "avi", "mpeg4", "mp2", 0, TOutcome::Converts},
        {"ts cut after 8 KB", [](const QString &d) { return Head(d, Ts(), 8192); }, "avi", "mpeg4", "mp2", 0, TOutcome::Either},
        // Bytes written over (fixed seeds).
        {"mp4 damaged", [](const QString &d) { return Damage(d, Mp4(), 1); }, "avi", "mpeg4", "mp2", 0, TOutcome::Either},
        {"avi damaged", [](const QString &d) { return Damage(d, Avi(), 2); }, "mp4", "libx264", "aac", 0, TOutcome::Either},
        {"mkv damaged", [](const QString &d) { return Damage(d, Mkv(), 3); }, "avi", "mpeg4", "mp2", 0, TOutcome::Either},
        {"ts damaged", [](const QString &d) { return Damage(d, Ts(), 4); }, "avi", "mpeg4", "mp2", 0, TOutcome::Either},
        // The second half of the stream announces one more stream than the set-up saw.
        {"ts gaining a stream", [](const QString &d) { const QString more = MakeFixture("dmg-more.ts", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100", "-t", "4", "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg2video", "-c:a", "mp2"}); return writeFile(d + "/grown.ts", readAll(Ts()) + readAll(more)); }, "avi", "mpeg4", "mp2", 8, TOutcome::Converts},
        // Timestamp jumps: the output follows the content, not the clock.
        {"mkv jumping 1.5 s back to mp4", [](const QString &d) { return ClustersBack(d, Mkv(), 2000, 1500); }, "mp4", "libx264", "aac", 4, TOutcome::Converts},
        {"mkv jumping 1.5 s back to avi", [](const QString &d) { return ClustersBack(d, Mkv(), 2000, 1500); }, "avi", "mpeg4", "libmp3lame", 4, TOutcome::Converts},
        {"mkv jumping 1.5 s back to ogg", [](const QString &d) { return ClustersBack(d, Mkv(), 2000, 1500); }, "ogg", "libtheora", "libvorbis", 4, TOutcome::Converts},
        {"mkv jumping 1.5 s back to rm", [](const QString &d) { return ClustersBack(d, Mkv(), 2000, 1500); }, "rm", "rv10", "ac3", 4, TOutcome::Converts},
        // Too small a step back to be a jump: the packets are mended one by one for the muxer.
        {"mkv stepping 0.3 s back to avi", [](const QString &d) { return ClustersBack(d, Mkv(), 2000, 300); }, "avi", "mpeg4", "libmp3lame", 4, TOutcome::Converts},
        {"mkv stepping 0.3 s back to ogg", [](const QString &d) { return ClustersBack(d, Mkv(), 2000, 300); }, "ogg", "libtheora", "libvorbis", 4, TOutcome::Converts},
        {"mkv jumping 60 s ahead", [](const QString &d) { return Jump(d, Mkv(), 60); }, "avi", "mpeg4", "mp2", 4, TOutcome::Converts},
        {"flv jumping 60 s ahead", [](const QString &d) { return Jump(d, Clip("dmg.flv", {"-c:v", "flv", "-c:a", "libmp3lame"}), 60); }, "mp4", "libx264", "aac", 4, TOutcome::Converts},
        {"ts jumping 60 s ahead", [](const QString &d) { return Jump(d, Ts(), 60); }, "avi", "mpeg4", "mp2", 4, TOutcome::Converts},
        {"ts restarting its clock", [](const QString &d) { return writeFile(d + "/twice.ts", readAll(Ts()) + readAll(Ts())); }, "avi", "mpeg4", "mp2", 8, TOutcome::Converts},
        {"6-channel mkv copied", mkv51, "mkv", "copy", "copy", 4, TOutcome::Converts},
        // The frame-rate conversion fills a jump left open far past what the header says the
        // source lasts: the run stops with a message and leaves what it wrote playable.
        {"mkv with a 4 s header jumping 120 s ahead, jumps left open", [](const QString &d) { return DeclaredDuration(d, Jump(d, Mkv(), 120), 4000); }, "avi", "mpeg4", "mp2", 0, TOutcome::Fails, "far beyond the input's duration of 4.0 s", "dts_delta_threshold=100000"},
        // Codec and container pairs with strict muxers.
        {"m4a with encoder priming to ogg", [](const QString &) { return MakeFixture("dmg-primed.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "4", "-c:a", "aac"}); }, "ogg", "", "libvorbis", 4, TOutcome::Converts},
        {"cinepak and vorbis mkv to avi", [](const QString &) { return CinepakMkv(); }, "avi", "mpeg4", "libmp3lame", 4, TOutcome::Converts},
        {"cinepak and vorbis mkv to rm", [](const QString &) { return CinepakMkv(); }, "rm", "rv10", "ac3", 4, TOutcome::Converts},
        {"vp8 and vorbis webm to avi", [](const QString &) { return Clip("dmg-vp8.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}); }, "avi", "mpeg4", "libmp3lame", 4, TOutcome::Converts},
        {"vp8 and vorbis webm to ogg", [](const QString &) { return Clip("dmg-vp8.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}); }, "ogg", "libtheora", "libvorbis", 4, TOutcome::Converts},
    };
    // clang-format on

    TFFmpegVCL vcl;
    record(vcl);
    struct TTask
    {
        const TDamagedCase *Case;
        QString Source, Output;
        double Seconds;
    };
    std::map<int, TTask> tasks;
    int n = 0;
    for (const TDamagedCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString dir = m_dir.path() + "/case" + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString source = c.Source(dir);
        const QString output = dir + "/out." + c.OutputExt;
        const double seconds = c.Seconds > 0 ? c.Seconds : ProgramDuration(source);
        const int task = vcl.AddTask(source);
        if (task < 0) {
            std::printf("[ damaged  ] %-42s refused: %s\n", c.Name,
                        qPrintable(vcl.LastErrorMessage()));
            // Refused at once: allowed wherever a failure is.
            EXPECT_NE(c.Outcome, TOutcome::Converts) << vcl.LastErrorMessage().toStdString();
            EXPECT_FALSE(vcl.LastErrorMessage().isEmpty());
            EXPECT_TRUE(vcl.LastErrorMessage().contains(c.Message))
                << vcl.LastErrorMessage().toStdString();
            continue;
        }
        TOutputOptions o;
        if (*c.VideoCodec)
            o.VideoCodec = c.VideoCodec;
        else
            o.DisableVideo = true;
        o.AudioCodec = c.AudioCodec;
        o.ExtOptions = c.ExtOptions;
        ASSERT_TRUE(vcl.SetOutputFile(task, output, &o)) << vcl.LastErrorMessage().toStdString();
        tasks[task] = {&c, source, output, seconds};
    }

    vcl.StartTask(2);
    ASSERT_TRUE(waitForBatchEnd(600000));
    ASSERT_EQ(m_terminates.size(), tasks.size() + 1);
    for (std::size_t i = 0; i + 1 < m_terminates.size(); ++i) {
        const TTerminateInfo &t = m_terminates[i];
        ASSERT_TRUE(tasks.count(t.TaskIndex));
        const TTask &task = tasks[t.TaskIndex];
        SCOPED_TRACE(task.Case->Name);
        const bool converted = t.Finished && !t.Exception;
        const double seconds = converted ? DecodedDuration(task.Output) : 0.0;
        // One line per row: what a damaged file came to is worth seeing in the log.
        std::printf(
            "[ damaged  ] %-42s %s\n", task.Case->Name,
            qPrintable(converted ? QString("converted, %1 s of %2 s").arg(seconds).arg(task.Seconds)
                                 : "failed: " + t.ExceptionMsg));
        if (task.Case->Outcome == TOutcome::Converts) {
            EXPECT_TRUE(converted) << t.ExceptionMsg.toStdString();
        }
        if (task.Case->Outcome == TOutcome::Fails) {
            EXPECT_FALSE(converted);
        }
        if (converted) {
            EXPECT_NEAR(seconds, task.Seconds, std::max(0.1 * task.Seconds, 0.12))
                << task.Output.toStdString();
        } else {
            EXPECT_TRUE(t.Exception);
            EXPECT_FALSE(t.ExceptionMsg.isEmpty());
            EXPECT_FALSE(t.ExceptionMsg.contains("Error number"));
            EXPECT_TRUE(t.ExceptionMsg.contains(task.Case->Message))
                << t.ExceptionMsg.toStdString();
            // A failed conversion leaves nothing behind, the stopped runaway included: what it
            // wrote holds a jump the user never asked for.
            EXPECT_FALSE(QFileInfo::exists(task.Output)) << "partial output left behind";
        }
    }
}

} // namespace
