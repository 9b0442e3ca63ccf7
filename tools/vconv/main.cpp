// vconv: the converter's catalogue and engine from the command line.
#include "avprobe.h"
#include "bytenames.h"
#include "catalogue.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpegvcl.h"
#include "jobcount.h"
#include "jobplan.h"
#include "logsink.h"
#include "options.h"
#include "outputcheck.h"
#include "outputverify.h"
#include "presets.h"
#include "previewer.h"
#include "previewmodule.h"
#include "progressline.h"
#include "resumecheck.h"
#include "stopsignals.h"
#include "streamsource.h"
#include "tracklist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <variant>

namespace {

int usageError(const QString &message)
{
    std::fprintf(stderr, "vconv: %s\n%s", qPrintable(message), qPrintable(UsageText()));
    return 2;
}

void printLine(FILE *stream, const QString &line)
{
    // Names carried as bytes go out as the bytes they were.
    std::fprintf(stream, "%s\n", BytesOfName(line).constData());
    std::fflush(stream);
}

// JSON is UTF-8 whatever the locale.
void printJson(FILE *stream, const QJsonDocument &doc)
{
    std::fprintf(stream, "%s\n", doc.toJson(QJsonDocument::Compact).constData());
    std::fflush(stream);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

int listFormats(bool json)
{
    QJsonArray entries;
    for (const TCatalogueTab &tab : CatalogueTabs())
        for (const TCatalogueEntry &e : tab.Entries) {
            if (!json) {
                printLine(stdout, QStringLiteral("%1\t%2\t%3")
                                      .arg(e.FormatIndex)
                                      .arg(EntryExtension(e), EntryCaption(e)));
                continue;
            }
            const std::optional<TFormatPreset> preset = FindFormatPreset(e.FormatIndex);
            const auto item = [&](TChoiceList list) {
                return preset ? textOrNull(preset->Lists[list].SelectedText()) : QJsonValue();
            };
            const bool video = preset && !preset->AudioOnly;
            entries.append(QJsonObject{
                {"index", e.FormatIndex},
                {"extension", EntryExtension(e)},
                {"caption", EntryCaption(e)},
                {"tab", QString::fromUtf8(tab.Title)},
                {"video_codec", video ? item(clVideoEncoder) : QJsonValue()},
                {"audio_codec", item(clAudioEncoder)},
                {"size", video ? item(clFrameSize) : QJsonValue()},
            });
        }
    if (json)
        printJson(stdout, QJsonDocument(entries));
    return 0;
}

bool loadLibraries(QString *error)
{
    return LoadMediaLibrarySet(TranscoderLibraries,
                               QCoreApplication::applicationDirPath() + QStringLiteral("/LibAV"),
                               error);
}

QJsonValue microsecondsOrNull(std::int64_t us)
{
    return us < 0 ? QJsonValue() : QJsonValue(us / 1e6);
}

QJsonValue positiveOrNull(std::int64_t n)
{
    return n <= 0 ? QJsonValue() : QJsonValue(double(n));
}

// The container and its streams as one JSON object.
QJsonObject infoObject(TAVProbe &probe, const QString &file)
{
    TFileStreamInfo format;
    probe.GetFileStreamInfo(format);
    QJsonArray streams;
    const AVFormatContext *ctx = probe.FormatContext();
    for (int i = 0; ctx && i < int(ctx->nb_streams); ++i) {
        const AVCodecParameters *par = ctx->streams[i]->codecpar;
        QJsonObject stream{{"index", i},
                           {"codec", QString::fromUtf8(ff::avcodec_get_name(par->codec_id))}};
        TVideoStreamInfo video;
        TAudioStreamInfo audio;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && probe.GetVideoStreamInfo(i, video)) {
            stream["type"] = "video";
            stream["width"] = video.Width;
            stream["height"] = video.Height;
            stream["frame_rate"] = video.FrameRateNum > 0 && video.FrameRateDen > 0
                                       ? QJsonValue(double(video.FrameRateNum) / video.FrameRateDen)
                                       : QJsonValue();
            stream["bit_rate"] = positiveOrNull(video.BitRate);
            stream["duration"] = microsecondsOrNull(video.DurationUS);
            stream["language"] = textOrNull(video.Language);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && probe.GetAudioStreamInfo(i, audio)) {
            stream["type"] = "audio";
            stream["sample_rate"] = positiveOrNull(audio.SampleRate);
            stream["channels"] = positiveOrNull(audio.Channels);
            stream["bit_rate"] = positiveOrNull(audio.BitRate);
            stream["duration"] = microsecondsOrNull(audio.DurationUS);
            stream["language"] = textOrNull(audio.Language);
        } else {
            stream["type"] = par->codec_type == AVMEDIA_TYPE_SUBTITLE ? "subtitle" : "other";
        }
        streams.append(stream);
    }
    return QJsonObject{
        {"file", file},
        {"format", probe.GetFormatName()},
        {"format_long_name", probe.GetFormatLongName()},
        {"size", double(probe.FileSize())},
        {"duration", microsecondsOrNull(format.Duration)},
        {"start_time", microsecondsOrNull(format.StartTime)},
        {"bit_rate", positiveOrNull(format.BitRate)},
        {"title", textOrNull(format.Title)},
        {"streams", streams},
    };
}

int showInfo(const QString &file, bool json)
{
    const auto failed = [&](const QString &message) {
        if (json)
            printJson(stdout, QJsonDocument(QJsonObject{
                                  {"file", file}, {"status", "failed"}, {"message", message}}));
        else
            printLine(stdout, QStringLiteral("FAIL %1: %2").arg(file, message));
        return 1;
    };
    QString error;
    if (!loadLibraries(&error))
        return failed(error);
    TAVProbe probe;
    if (!probe.LoadFile(file))
        return failed(probe.LastErrorMessage());
    if (json) {
        printJson(stdout, QJsonDocument(infoObject(probe, file)));
        return 0;
    }
    std::fputs(probe.GetInfoText()
                   .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                   .toLocal8Bit()
                   .constData(),
               stdout);
    const std::vector<TTrackInfo> tracks = ListTracks(probe.FormatContext());
    if (!tracks.empty()) {
        printLine(stdout, QStringLiteral("Tracks:"));
        for (const TTrackInfo &t : tracks)
            printLine(stdout, QStringLiteral("  ") + TrackLine(t));
    }
    return 0;
}

// Where the outputs of a --keep-tree batch go: the output folder plus the source's folder
// below base; empty when the source is not below base.
QString mirroredFolder(const QString &outputDir, const QString &base, const QString &source)
{
    const QString relative =
        QDir(QFileInfo(base).absoluteFilePath()).relativeFilePath(QFileInfo(source).absolutePath());
    if (relative == QLatin1String(".."))
        return QString();
    if (relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative))
        return QString();
    return relative == QLatin1String(".") ? outputDir : QDir(outputDir).filePath(relative);
}

// Copies a whole stream to a file or a file to a stream; false when either side failed.
bool copyStream(FILE *from, FILE *to)
{
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, n, to) != n)
            return false;
    return !std::ferror(from) && std::fflush(to) == 0;
}

// One batch of conversions on the engine, with its progress display.
class TBatch
{
public:
    explicit TBatch(const TOptions &options)
        : m_options(options)
        , m_report(options.OutputFile == QLatin1String("-") ? stderr : stdout)
    {
    }

    int run()
    {
        if (m_options.Files.isEmpty())
            return 0; // an empty list or an empty part of a split batch
        QStringList files = m_options.Files;
        if (files == QStringList{QStringLiteral("-")} && !m_options.DryRun) {
            // The probe and the engine each read their source from its start: standard input
            // is kept in a file first.
            const QString kept = spoolDir().filePath(QStringLiteral("stdin"));
            FILE *to = std::fopen(QFile::encodeName(kept).constData(), "wb");
            const bool copied = to && copyStream(stdin, to);
            if (to)
                std::fclose(to);
            if (!copied) {
                fail(files.first(), QStringLiteral("cannot keep standard input in %1").arg(kept));
                return 1;
            }
            m_shown[kept] = files.first();
            files = {kept};
        }
        QString error;
        if (!loadLibraries(&error)) {
            for (const QString &file : m_options.Files)
                fail(file, error);
            return 1;
        }
        // A missing output folder is made, as a user who names one expects.
        const QString folder = m_options.OutputFile.isEmpty()
                                   ? m_options.OutputDir
                                   : QFileInfo(m_options.OutputFile).absolutePath();
        if (!m_options.DryRun && !writesToStdout() &&
            (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())) {
            for (const QString &file : m_options.Files)
                fail(file, QStringLiteral("cannot create the output folder %1").arg(folder));
            return 1;
        }
        addJobs(files);
        if (m_vcl.TaskCount() == 0)
            return m_failed ? 1 : 0;

        m_vcl.OnProgress = [this](TFFBaseComponent *, PProgressInfo info) { progress(*info); };
        // OnTerminate arrives on a helper thread; the main thread does the bookkeeping. The
        // output is checked here first, so that the other jobs go on converting meanwhile.
        m_vcl.OnTerminate = [this](TFFBaseComponent *, const TTerminateInfo &info) {
            const QString problem = checkFinished(info);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, info, problem]() { terminated(info, problem); }, Qt::QueuedConnection);
        };
        m_vcl.SetPreview(m_options.Preview);
        // Ctrl+C, SIGTERM and SIGHUP stop the conversions as the engine's stop does, so that
        // the files written so far get their trailers and play.
        TStopSignals stopSignals({SIGINT, SIGTERM, SIGHUP}, [this](int) { m_vcl.Stop(false); });
        std::vector<TJobLoad> loads(std::size_t(m_vcl.TaskCount()));
        for (const auto &[index, running] : m_jobs)
            loads[std::size_t(index)] = JobLoadOf(running.Job.Records.Output);
        const TJobPlan plan =
            PlanJobs(m_options.Jobs, QThread::idealThreadCount(), AvailableMemory(), loads);
        for (int i = 0; i < m_vcl.TaskCount(); ++i)
            m_vcl.SetTaskWeight(i, plan.Weights[std::size_t(i)]);
        m_vcl.StartTask(plan.AtOnce, plan.CoreBudget);
        startClocks();
        QCoreApplication::exec();
        if (const int signalNumber = stopSignals.Received())
            return TStopSignals::ExitStatus(signalNumber);
        return m_failed ? 1 : 0;
    }

private:
    struct TRunning
    {
        TPlannedJob Job;
        QElapsedTimer Clock;
        int LastReported = -1;
        qint64 LastJsonLine = -1; // Clock's reading at the last --progress json line
        QString FinalName;        // the output's name when the engine writes a stand-in
    };

    // What a file came to: one line of text, or one JSON object with --json.
    struct TOutcome
    {
        enum { Ok, Failed, Skipped, Planned } Status = Failed;
        QString Input;
        QString Output;
        QString Message;
        double Seconds = 0;
        std::int64_t OutputDuration = -1; // microseconds
        int Format = 0;                   // the catalogue entry of a planned job
    };

    bool writesToStdout() const { return m_options.OutputFile == QLatin1String("-"); }

    QDir spoolDir()
    {
        if (!m_spool)
            m_spool = std::make_unique<QTemporaryDir>();
        return QDir(m_spool->path());
    }

    // The name a file is reported with: "-" for what came from or goes to a pipe.
    QString shown(const QString &name) const
    {
        const auto it = m_shown.find(name);
        return it == m_shown.end() ? name : it->second;
    }

    void report(TOutcome outcome)
    {
        clearBar();
        if (outcome.Status == TOutcome::Failed)
            m_failed = true;
        outcome.Input = shown(outcome.Input);
        outcome.Output = shown(outcome.Output);
        for (const auto &[kept, name] : m_shown)
            outcome.Message.replace(kept, name);
        if (m_options.Json) {
            static const char *const statusWords[] = {"ok", "failed", "skipped", "planned"};
            // JSON holds only Unicode: bytes that are no UTF-8 are shown as U+FFFD there.
            QJsonObject line{
                {"input", PrintableName(outcome.Input)},
                {"output", textOrNull(PrintableName(outcome.Output))},
                {"status", QLatin1String(statusWords[outcome.Status])},
                {"message", PrintableName(outcome.Message)},
                {"seconds", qRound(outcome.Seconds * 1000) / 1000.0},
                {"output_duration", microsecondsOrNull(outcome.OutputDuration)},
            };
            if (outcome.Status == TOutcome::Planned) {
                const TCatalogueEntry *entry = FindCatalogueEntry(outcome.Format);
                line["format"] = outcome.Format;
                line["entry"] = entry ? EntryCaption(*entry) : QString();
            }
            printJson(m_report, QJsonDocument(line));
            return;
        }
        switch (outcome.Status) {
        case TOutcome::Ok:
            if (!m_options.Quiet)
                printLine(m_report,
                          QStringLiteral("OK %1 -> %2").arg(outcome.Input, outcome.Output));
            break;
        case TOutcome::Skipped:
            if (!m_options.Quiet)
                printLine(m_report,
                          QStringLiteral("SKIP %1 -> %2").arg(outcome.Input, outcome.Output));
            break;
        case TOutcome::Planned: {
            const TCatalogueEntry *entry = FindCatalogueEntry(outcome.Format);
            printLine(m_report, QStringLiteral("PLAN %1 -> %2 (%3 %4)")
                                    .arg(outcome.Input, outcome.Output)
                                    .arg(outcome.Format)
                                    .arg(entry ? EntryCaption(*entry) : QString()));
            break;
        }
        case TOutcome::Failed:
            printLine(m_report, QStringLiteral("FAIL %1: %2").arg(outcome.Input, outcome.Message));
            break;
        }
    }

    void fail(const QString &input, const QString &message, const QString &output = QString())
    {
        TOutcome outcome;
        outcome.Input = input;
        outcome.Output = output;
        outcome.Message = message;
        report(outcome);
    }

    // The output a source is given by -o, or empty for the one its entry names.
    QString namedOutput()
    {
        if (m_options.OutputFile.isEmpty())
            return QString();
        if (!writesToStdout())
            return m_options.OutputFile;
        // Written whole to a file first and then copied out, so that any container, even one
        // that seeks back to finish its header, can be piped.
        const TCatalogueEntry *entry = FindCatalogueEntry(m_options.FormatIndex);
        const QString spooled = spoolDir().filePath(QStringLiteral("stdout") +
                                                    (entry ? EntryExtension(*entry) : QString()));
        m_shown[spooled] = QStringLiteral("-");
        return spooled;
    }

    // A name the media libraries can open for a file whose name is not valid UTF-8 (they take
    // names as UTF-8): a link of a valid name, in the private folder, to the file's bytes.
    QString openableName(const QString &name)
    {
        if (!HasRawBytes(name))
            return name;
        const QDir links = spoolDir();
        const QString link =
            links.filePath(QStringLiteral("link-%1%2").arg(++m_links).arg(extensionOf(name)));
        const QByteArray target = BytesOfName(QFileInfo(name).absoluteFilePath());
        if (::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
            return name;
        m_shown[link] = name;
        return link;
    }

    static QString extensionOf(const QString &name)
    {
        const QString file = QFileInfo(name).fileName();
        const qsizetype dot = file.lastIndexOf(u'.');
        return dot > 0 && !HasRawBytes(file.mid(dot)) ? file.mid(dot) : QString();
    }

    // The folder of a source's output; empty (and the file failed) when it has none.
    QString outputFolderOf(const QString &file)
    {
        if (m_options.KeepTree.isEmpty())
            return m_options.OutputDir;
        const QString folder = mirroredFolder(m_options.OutputDir, m_options.KeepTree, file);
        if (folder.isEmpty()) {
            fail(file, QStringLiteral("%1 is not below %2").arg(file, m_options.KeepTree));
            return QString();
        }
        if (HasRawBytes(folder)) {
            fail(file, QStringLiteral("the folder name %1 is not UTF-8").arg(folder));
            return QString();
        }
        if (!m_options.DryRun && (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())) {
            fail(file, QStringLiteral("cannot create the output folder %1").arg(folder));
            return QString();
        }
        return folder;
    }

    // Whether an existing output of a resumed batch is whole. Only a run that finished gives
    // an output its final name; on top of that its length must reach the converted span to
    // within one frame, which a run stopped or killed near its end does not.
    bool keptOutputIsComplete(const TPlannedJob &job, QString *why, std::int64_t *duration)
    {
        // The check a finished conversion passes (streams, codecs, size, pictures that decode
        // at the start, middle and end), then the closer length.
        TOutputExpectation expected;
        TOutputCheck kept = ExpectOutput(job.Records.Input, job.Records.Output, expected);
        if (kept.Ok)
            kept = CheckOutput(job.Output, expected);
        if (kept.Ok && !LengthMatchesSpan(kept.DurationUs, expected.DurationUs,
                                          OutputFrameUs(m_probe, job.Output))) {
            kept.Ok = false;
            kept.Reason = QStringLiteral("the output lasts %1 s of %2 s")
                              .arg(kept.DurationUs / 1e6, 0, 'f', 3)
                              .arg(expected.DurationUs / 1e6, 0, 'f', 3);
        }
        *why = kept.Reason;
        *duration = kept.DurationUs;
        return kept.Ok;
    }

    void addJobs(const QStringList &files)
    {
        // Every source is known before the first output is named: an output may replace none.
        TOutputClaims claims;
        for (const QString &file : files)
            claims.AddSource(file);
        for (qsizetype n = 0; n < files.size(); ++n) {
            const QString &named = files[n];
            const int format = m_options.FileFormats.value(n, m_options.FormatIndex);
            const QString folder = outputFolderOf(named);
            if (folder.isEmpty())
                continue;
            if (HasRawBytes(m_options.OutputDir) || HasRawBytes(m_options.OutputFile)) {
                fail(named, QStringLiteral("the output name is not UTF-8"));
                continue;
            }
            // From here on the source goes by a name the libraries can open.
            const QString file = openableName(named);
            // A pipe or a device gives its data once: the conversion is its only reader.
            if (!IsStreamSource(file) && !m_probe.LoadFile(file)) {
                fail(file, m_probe.LastErrorMessage());
                continue;
            }
            m_probe.Close();
            const QString given = namedOutput();
            // A resumed batch reuses the names of the run it resumes, never "(New_n)" ones;
            // neither does a batch that fails on an existing output.
            const bool exactName = m_options.Overwrite || m_options.SkipExisting ||
                                   m_options.NoOverwrite || !given.isEmpty();
            // A source by link is named as itself, so that its output keeps its bytes.
            TPlannedJob job =
                PlanJob(format, file, folder, exactName, m_options.Sets, claims, given);
            QString finalName;
            if (file != named && job.Error.isEmpty() && given.isEmpty())
                finalName = rawOutputName(job, named, folder, exactName);
            if (job.Error.isEmpty())
                job.Error = StreamCopyProblem(job.Records.Input, job.Records.Output);
            if (!job.Error.isEmpty()) {
                fail(file, job.Error);
                continue;
            }
            const QString output = finalName.isEmpty() ? job.Output : finalName;
            const bool exists = NameExists(output);
            if (exists && (m_options.NoOverwrite ||
                           (!given.isEmpty() && !m_options.Overwrite && !m_options.SkipExisting))) {
                fail(file, QStringLiteral("the output %1 exists").arg(output), output);
                continue;
            }
            if (m_options.SkipExisting && exists) {
                QString why;
                TOutcome done;
                TPlannedJob kept = job;
                kept.Output = openableName(output);
                if (keptOutputIsComplete(kept, &why, &done.OutputDuration)) {
                    done.Status = TOutcome::Skipped;
                    done.Input = file;
                    done.Output = output;
                    report(done);
                    continue;
                }
                if (!m_options.Quiet)
                    printLine(stderr, QStringLiteral("%1: converting again (%2)").arg(output, why));
            }
            if (m_options.DryRun) {
                TOutcome planned;
                planned.Status = TOutcome::Planned;
                planned.Format = format;
                planned.Input = file;
                planned.Output = output;
                report(planned);
                continue;
            }
            NameLogTask(m_vcl.TaskCount(), shown(file));
            const int index = m_vcl.AddTask(file, &job.Records.Input);
            if (index < 0) {
                fail(file, m_vcl.LastErrorMessage());
                continue;
            }
            if (!m_vcl.SetOutputFile(index, job.Output, &job.Records.Output)) {
                const QString message = m_vcl.LastErrorMessage();
                m_vcl.RemoveTask(index);
                fail(file, message);
                continue;
            }
            m_jobs[index].Job = job;
            m_jobs[index].FinalName = finalName;
        }
    }

    // For a source whose name is not UTF-8: its output's own name (the source's bytes with the
    // entry's extension, "(New_n)" added as for any name unless exactName), and the job set to
    // write a stand-in of a valid name beside it, renamed when the job ends.
    QString rawOutputName(TPlannedJob &job, const QString &source, const QString &folder,
                          bool exactName)
    {
        const QString base = QFileInfo(source).fileName();
        const qsizetype dot = base.lastIndexOf(u'.');
        const QString stem = dot > 0 ? base.left(dot) : base;
        const QString extension = extensionOf(job.Output);
        QString name = QDir(folder).filePath(stem + extension);
        for (int n = 1; !exactName && NameExists(name); ++n)
            name = QDir(folder).filePath(stem + QStringLiteral("(New_%1)").arg(n) + extension);
        job.Output = QDir(folder).filePath(
            QStringLiteral(".vconv-%1-%2%3").arg(::getpid()).arg(++m_links).arg(extension));
        job.Records.Output.FileName = job.Output;
        m_shown[job.Output] = name;
        return name;
    }

    // The engine gives a task a worker when earlier ones end; a file's seconds count from then,
    // not from the start of the batch.
    void startClocks()
    {
        for (auto &[index, running] : m_jobs)
            if (!running.Clock.isValid() && m_vcl.TaskStarted(index))
                running.Clock.start();
    }

    void progress(const TProgressInfo &info)
    {
        if (m_options.Quiet)
            return;
        auto it = m_jobs.find(info.TaskIndex);
        if (it == m_jobs.end())
            return;
        TRunning &r = it->second;
        if (!r.Clock.isValid())
            r.Clock.start();
        TProgressState state;
        state.Name = QFileInfo(shown(r.Job.Source)).fileName();
        state.Done = info.CurrentDuration;
        state.Total = info.TotalDuration;
        state.ElapsedSeconds = r.Clock.elapsed() / 1000.0;
        if (m_options.JsonProgress) {
            // About twice a second per file, whatever rate the engine reports at.
            const qint64 now = r.Clock.elapsed();
            if (r.LastJsonLine >= 0 && now - r.LastJsonLine < 500)
                return;
            r.LastJsonLine = now;
            state.Name = shown(r.Job.Source);
            printJson(stderr, QJsonDocument(ProgressJson(state)));
            return;
        }
        if (m_terminal) {
            std::fprintf(stderr, "\r\033[K%s", ProgressBarText(state).toLocal8Bit().constData());
            std::fflush(stderr);
            m_barShown = true;
            return;
        }
        // Without a terminal: a line per tenth, so logs stay short.
        const int percent = ProgressPercent(state);
        if (percent >= 0 && percent / 10 > r.LastReported / 10) {
            r.LastReported = percent;
            printLine(stderr, QStringLiteral("%1: %2%").arg(shown(r.Job.Source)).arg(percent));
        }
    }

    void clearBar()
    {
        if (m_barShown) {
            std::fputs("\r\033[K", stderr);
            m_barShown = false;
        }
    }

    // On the terminate helper: the jobs (not their clocks) are complete before the start and
    // not changed after it.
    QString checkFinished(const TTerminateInfo &info) const
    {
        const auto it = m_jobs.find(info.TaskIndex);
        if (!m_options.Verify || !info.Finished || info.Exception || it == m_jobs.end())
            return QString();
        return VerifyFinishedJob(it->second.Job, m_vcl.ConvertedDuration(info.TaskIndex));
    }

    // Sends a finished output kept for standard output there; the message when that failed.
    QString sendToStdout(const QString &output)
    {
        FILE *from = std::fopen(QFile::encodeName(output).constData(), "rb");
        const bool sent = from && copyStream(from, stdout);
        if (from)
            std::fclose(from);
        QFile::remove(output);
        return sent ? QString() : QStringLiteral("cannot write the output to standard output");
    }

    void terminated(const TTerminateInfo &info, const QString &problem)
    {
        if (info.TaskIndex < 0) {
            clearBar();
            QCoreApplication::quit();
            return;
        }
        auto it = m_jobs.find(info.TaskIndex);
        if (it == m_jobs.end())
            return;
        const TPlannedJob &job = it->second.Job;
        TOutcome outcome;
        outcome.Input = job.Source;
        outcome.Output = job.Output;
        const QString finalName = it->second.FinalName;
        if (it->second.Clock.isValid())
            outcome.Seconds = it->second.Clock.elapsed() / 1000.0;
        if (info.Finished && !info.Exception && !problem.isEmpty()) {
            outcome.Message = problem;
        } else if (info.Finished && !info.Exception) {
            outcome.Status = TOutcome::Ok;
            if (m_options.Json) {
                QString why;
                OutputLooksComplete(m_probe, job.Output, -1, &outcome.OutputDuration, &why);
            }
            if (writesToStdout()) {
                outcome.Message = sendToStdout(job.Output);
                if (!outcome.Message.isEmpty())
                    outcome.Status = TOutcome::Failed;
            }
        } else {
            // A failed job leaves no empty file behind.
            const QFileInfo output(job.Output);
            if (output.exists() && output.size() == 0)
                QFile::remove(job.Output);
            outcome.Message =
                info.ExceptionMsg.isEmpty() ? QStringLiteral("stopped") : info.ExceptionMsg;
        }
        // The stand-in of a name that is not UTF-8 takes that name, finished or stopped.
        if (!finalName.isEmpty() && QFileInfo::exists(job.Output) &&
            ::rename(QFile::encodeName(job.Output).constData(),
                     BytesOfName(finalName).constData()) != 0 &&
            outcome.Status == TOutcome::Ok) {
            outcome.Status = TOutcome::Failed;
            outcome.Message = QStringLiteral("cannot rename %1 to %2").arg(job.Output, finalName);
        }
        report(outcome);
        startClocks();
    }

    const TOptions &m_options;
    FILE *const m_report; // where each file's outcome goes
    TFFmpegVCL m_vcl;
    TAVProbe m_probe;
    std::map<int, TRunning> m_jobs;
    std::map<QString, QString> m_shown;
    std::unique_ptr<QTemporaryDir> m_spool; // standard input and output kept as files, links
    int m_links = 0;
    const bool m_terminal = isatty(fileno(stderr)) != 0;
    bool m_barShown = false;
    bool m_failed = false;
};

// --preview shows its windows through the desktop package's module: the program itself links
// Qt Core only. Without the module, or without a display, it converts without windows (the
// engine says so for each file). Returns the application to run.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv)
{
    bool preview = false;
    bool quiet = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        preview = preview || std::strcmp(argv[i], "--preview") == 0;
        quiet = quiet || std::strcmp(argv[i], "-q") == 0 || std::strcmp(argv[i], "--quiet") == 0;
    }
    if (!preview)
        return std::make_unique<QCoreApplication>(argc, argv);
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder(self, std::size_t(std::max<ssize_t>(length, 0)));
    folder = folder.substr(0, std::min(folder.size(), folder.rfind('/')));
    const std::string path = folder + "/../" VCONV_MODULE_DIR "/" VCONV_PREVIEW_MODULE_NAME;
    // Loaded for good: its windows live until the program ends.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto makeApp = module ? reinterpret_cast<TPreviewApplicationEntry>(
                                      dlsym(module, VCONV_PREVIEW_APPLICATION_ENTRY))
                                : nullptr;
    const auto makeWindow = module ? reinterpret_cast<TMakePreviewWindowEntry>(
                                         dlsym(module, VCONV_MAKE_PREVIEW_WINDOW_ENTRY))
                                   : nullptr;
    if (!makeApp || !makeWindow) {
        if (!quiet)
            std::fprintf(stderr, "vconv: --preview: no preview windows (package vconv-gui): %s\n",
                         module ? "not a preview module" : dlerror());
        return std::make_unique<QCoreApplication>(argc, argv);
    }
    std::unique_ptr<QCoreApplication> app(makeApp(&argc, argv));
    if (!app) {
        if (!quiet)
            std::fputs("vconv: --preview: no preview windows: no display\n", stderr);
        return std::make_unique<QCoreApplication>(argc, argv);
    }
    SetPreviewWindowMaker([makeWindow](const TRGBPicture &first) {
        return std::unique_ptr<TPreviewWindow>(makeWindow(&first));
    });
    return app;
}

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    // SVT-AV1 writes its configuration to standard error at every start; keep its warnings.
    if (!qEnvironmentVariableIsSet("SVT_LOG"))
        qputenv("SVT_LOG", "2");
    // The arguments as bytes: Qt's own list loses names that are not valid UTF-8.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << NameFromBytes(QByteArray(argv[i]));
    const auto parsed = ParseArguments(args);
    if (const QString *message = std::get_if<QString>(&parsed))
        return usageError(*message);
    const TOptions &options = std::get<TOptions>(parsed);
    // Quiet means errors only, from the libraries too, unless a level is asked for.
    const TLogSink logSink(options.Quiet && options.LogLevel == llWarning ? llError
                                                                          : options.LogLevel);
    switch (options.Mode) {
    case TOptions::Help:
        std::fputs(qPrintable(HelpText()), stdout);
        return 0;
    case TOptions::Version:
        std::fputs(qPrintable(VersionText()), stdout);
        return 0;
    case TOptions::List:
        return listFormats(options.Json);
    case TOptions::Info:
        return showInfo(options.Files.first(), options.Json);
    case TOptions::Convert:
        try {
            return TBatch(options).run();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vconv: %s\n", e.what());
            return 1;
        }
    case TOptions::None:
        break;
    }
    return usageError(QStringLiteral("nothing to do"));
}
