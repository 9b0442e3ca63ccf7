/*
 * Helpers for the engine tests that run the ffmpeg and ffprobe programs as child processes.
 * RunProgram is the only place where processes start, and the fixture makers, the stream probe and
 * the decode checks all parse the text it captures. Fixtures live in one temporary folder that
 * lasts as long as the test program, so each named file is made once and reused by every test.
 * EngineFixture loads the transcoder libraries once per suite and records component events under a
 * mutex. waitForBatchEnd polls those records while it pumps the main thread's events.
 */
#include "engine_support.h"

#include "ffmpegloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

int RunProgram(const QString &program, const QStringList &args, QString *out, QString *err)
{
    QProcess p;
    p.start(program, args);
    // Waits up to 60 seconds; on a timeout it returns -1 without reading any output.
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    // A crash yields -1, so callers do not read a stale or meaningless exit code as success.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString MakeFixture(const QString &name, const QStringList &ffmpegArgs)
{
    // Static, so the folder and every fixture in it last for the whole test program; all fixture
    // names share the folder and must therefore differ.
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // An existing file is reused without checking its content, so changing a fixture's arguments
    // needs a new file name as well.
    if (!QFileInfo::exists(path)) {
        // -y lets ffmpeg overwrite without asking and -v error keeps its log quiet; the path is
        // appended last so ffmpeg takes it as the output.
        QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
        args << ffmpegArgs << path;
        // EXPECT rather than ASSERT, so the path is still returned when ffmpeg fails and the
        // caller's own checks report the missing file.
        EXPECT_EQ(RunProgram(QStringLiteral("ffmpeg"), args), 0) << name.toStdString();
    }
    return path;
}

QString AvMp4()
{
    return MakeFixture(QStringLiteral("av.mp4"),
                       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "1", "-shortest", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

QString AudioOnlyMp4()
{
    return MakeFixture(QStringLiteral("audio.mp4"),
                       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1",
                        "-c:a", "aac", "-ac", "2"});
}

QString LongMp4()
{
    return MakeFixture(QStringLiteral("long.mp4"),
                       {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "30", "-shortest", "-c:v",
                        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

std::vector<TStreamFacts> ProbeStreams(const QString &file)
{
    QString out;
    RunProgram(QStringLiteral("ffprobe"),
               {"-v", "error", "-show_entries",
                "stream=codec_type,codec_name,width,height,sample_rate,channels,channel_layout,"
                "r_frame_rate,bit_rate",
                "-of", "default=nw=1", file},
               &out);
    std::vector<TStreamFacts> streams;
    // With default=nw=1 ffprobe prints one key=value line per entry. A codec_name line opens a new
    // record, so any line before the first codec_name is dropped.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // Section 1 runs to the end of the line, so an '=' inside a value stays part of the value.
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("codec_name"))
            streams.emplace_back();
        if (streams.empty())
            continue;
        TStreamFacts &s = streams.back();
        // Numeric fields that ffprobe prints as N/A convert to 0, which matches the struct's "not
        // told" value for bit_rate.
        if (key == QLatin1String("codec_name"))
            s.codecName = value.toStdString();
        else if (key == QLatin1String("codec_type"))
            s.codecType = value.toStdString();
        else if (key == QLatin1String("width"))
            s.width = value.toInt();
        else if (key == QLatin1String("height"))
            s.height = value.toInt();
        else if (key == QLatin1String("sample_rate"))
            s.sampleRate = value.toInt();
        else if (key == QLatin1String("channels"))
            s.channels = value.toInt();
        else if (key == QLatin1String("channel_layout"))
            s.channelLayout = value.toStdString();
        else if (key == QLatin1String("r_frame_rate"))
            s.frameRate = value.toStdString();
        else if (key == QLatin1String("bit_rate"))
            s.bitRate = value.toLongLong();
    }
    return streams;
}

double DecodedDuration(const QString &file)
{
    QString out, err;
    // -xerror stops ffmpeg at the first decode error, and with -v error any text on stderr also
    // counts as failure, so -1 means the file did not decode cleanly.
    const int rc =
        RunProgram(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-xerror", "-i", file, "-f", "null", "-"}, &out, &err);
    if (rc != 0 || !err.trimmed().isEmpty())
        return -1;
    QString probe;
    // The duration is read from the container, and only after the whole file has decoded without
    // errors.
    RunProgram(QStringLiteral("ffprobe"),
               {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, &probe);
    return probe.trimmed().toDouble();
}

int DecodedVideoFrames(const QString &file)
{
    QString out;
    // -count_frames makes ffprobe decode the first video stream, so the count is of decoded frames
    // and not the header's figure.
    if (RunProgram(QStringLiteral("ffprobe"),
                   {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_frames", "-of", "csv=p=0", file},
                   &out) != 0)
        return -1;
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    // Text that is not a number, such as the output for a file with no video stream, gives -1.
    return ok ? n : -1;
}

double MeanVolume(const QString &file, double start, double duration)
{
    QString out, err;
    RunProgram(QStringLiteral("ffmpeg"),
               {"-nostdin", "-hide_banner", "-ss", QString::number(start), "-t",
                QString::number(duration), "-i", file, "-vn", "-af", "volumedetect", "-f", "null",
                "-"},
               &out, &err);
    // volumedetect prints its result on stderr; if no mean_volume line appears, the function
    // returns -91.
    const int at = err.indexOf(QLatin1String("mean_volume: "));
    if (at < 0)
        return -91.0;
    // 13 is the length of "mean_volume: "; the number ends at the next space, before the unit.
    return err.mid(at + 13).section(QLatin1Char(' '), 0, 0).toDouble();
}

void EngineFixture::SetUpTestSuite()
{
    QString error;
    ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error)) << error.toStdString();
}

void EngineFixture::SetUp()
{
    // Each test gets its own temporary folder, which outPath builds on, so outputs never mix
    // between tests.
    ASSERT_TRUE(m_dir.isValid());
}

void EngineFixture::record(TFFmpegVCL &vcl)
{
    // Both handlers take m_lock because they may run on helper threads while the test thread reads
    // the vectors.
    vcl.OnTerminate = [this](TFFBaseComponent *, const TTerminateInfo &info) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_terminates.push_back(info);
    };
    vcl.OnProgress = [this](TFFBaseComponent *, PProgressInfo info) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_progress.push_back(*info);
    };
}

bool EngineFixture::waitForBatchEnd(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The batch end is the terminate record whose TaskIndex is -1; only the last record is
            // checked because the batch end arrives after all task records.
            if (!m_terminates.empty() && m_terminates.back().TaskIndex == -1)
                return true;
        }
        // Handlers that are queued to the main thread arrive only while it processes events, so
        // the loop pumps them between checks and then sleeps briefly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return false;
}
