// vconv: the converter's catalogue and engine from the command line.
#include "avprobe.h"
#include "catalogue.h"
#include "ffmpegloader.h"
#include "ffmpegvcl.h"
#include "jobplan.h"
#include "logsink.h"
#include "options.h"
#include "outputcheck.h"
#include "outputverify.h"
#include "progressline.h"
#include "resumecheck.h"
#include "stopsignals.h"
#include "tracklist.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

int listFormats()
{
    for (const TCatalogueTab &tab : CatalogueTabs())
        for (const TCatalogueEntry &e : tab.Entries)
            printLine(stdout, QStringLiteral("%1\t%2\t%3")
                                  .arg(e.FormatIndex)
                                  .arg(EntryExtension(e), EntryCaption(e)));
    return 0;
}

bool loadLibraries(QString *error)
{
    return LoadMediaLibrarySet(TranscoderLibraries,
                               QCoreApplication::applicationDirPath() + QStringLiteral("/LibAV"),
                               error);
}

int showInfo(const QString &file)
{
    QString error;
    if (!loadLibraries(&error)) {
        printLine(stdout, QStringLiteral("FAIL %1: %2").arg(file, error));
        return 1;
    }
    TAVProbe probe;
    if (!probe.LoadFile(file)) {
        printLine(stdout, QStringLiteral("FAIL %1: %2").arg(file, probe.LastErrorMessage()));
        return 1;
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

// One batch of conversions on the engine, with its progress display.
class TBatch
{
public:
    explicit TBatch(const TOptions &options)
        : m_options(options)
    {
    }

    int run()
    {
        if (m_options.Files.isEmpty())
            return 0; // an empty list or an empty part of a split batch
        QString error;
        if (!loadLibraries(&error)) {
            for (const QString &file : m_options.Files)
                fail(file, error);
            return 1;
        }
        // A missing output folder is made, as a user who names one expects.
        if (!QDir().mkpath(m_options.OutputDir) || !QFileInfo(m_options.OutputDir).isDir()) {
            for (const QString &file : m_options.Files)
                fail(file,
                     QStringLiteral("cannot create the output folder %1").arg(m_options.OutputDir));
            return 1;
        }
        addJobs();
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
        m_vcl.StartTask(m_options.Jobs);
        for (int i = 0; i < m_options.Jobs; ++i)
            startNextClock();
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
    };

    // What a file came to: one line of text, or one JSON object with --json.
    struct TOutcome
    {
        enum { Ok, Failed, Skipped } Status = Failed;
        QString Input;
        QString Output;
        QString Message;
        double Seconds = 0;
        std::int64_t OutputDuration = -1; // microseconds
    };

    void report(const TOutcome &outcome)
    {
        clearBar();
        if (outcome.Status == TOutcome::Failed)
            m_failed = true;
        if (m_options.Json) {
            static const char *const statusWords[] = {"ok", "failed", "skipped"};
            QJsonObject line{
                {"input", outcome.Input},
                {"output", outcome.Output.isEmpty() ? QJsonValue() : QJsonValue(outcome.Output)},
                {"status", QLatin1String(statusWords[outcome.Status])},
                {"message", outcome.Message},
                {"seconds", qRound(outcome.Seconds * 1000) / 1000.0},
                {"output_duration", outcome.OutputDuration < 0
                                        ? QJsonValue()
                                        : QJsonValue(outcome.OutputDuration / 1e6)},
            };
            // JSON is UTF-8 whatever the locale, so the names are not passed through it.
            std::fprintf(stdout, "%s\n",
                         QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            return;
        }
        switch (outcome.Status) {
        case TOutcome::Ok:
            printLine(stdout, QStringLiteral("OK %1 -> %2").arg(outcome.Input, outcome.Output));
            break;
        case TOutcome::Skipped:
            printLine(stdout, QStringLiteral("SKIP %1 -> %2").arg(outcome.Input, outcome.Output));
            break;
        case TOutcome::Failed:
            printLine(stdout, QStringLiteral("FAIL %1: %2").arg(outcome.Input, outcome.Message));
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

    void addJobs()
    {
        // Every source is known before the first output is named: an output may replace none.
        TOutputClaims claims;
        for (const QString &file : m_options.Files)
            claims.AddSource(file);
        for (const QString &file : m_options.Files) {
            if (!m_probe.LoadFile(file)) {
                fail(file, m_probe.LastErrorMessage());
                continue;
            }
            m_probe.Close();
            // A resumed batch reuses the names of the run it resumes, never "(New_n)" ones.
            TPlannedJob job =
                PlanJob(m_options.FormatIndex, file, m_options.OutputDir,
                        m_options.Overwrite || m_options.SkipExisting, m_options.Sets, claims);
            if (job.Error.isEmpty())
                job.Error = StreamCopyProblem(job.Records.Input, job.Records.Output);
            if (!job.Error.isEmpty()) {
                fail(file, job.Error);
                continue;
            }
            if (m_options.SkipExisting && QFileInfo::exists(job.Output)) {
                // The check a finished conversion passes (streams, codecs, size, pictures that
                // decode at the start, middle and end), with a closer length: a run killed near
                // its end can leave a file within the looser tolerance of a finished one.
                TOutcome done;
                TOutputExpectation expected;
                TOutputCheck kept = ExpectOutput(job.Records.Input, job.Records.Output, expected);
                if (kept.Ok)
                    kept = CheckOutput(job.Output, expected);
                const std::int64_t close =
                    std::max<std::int64_t>(500000, expected.DurationUs * 3 / 100);
                if (kept.Ok && expected.DurationUs > 0 && kept.DurationUs >= 0 &&
                    std::llabs(kept.DurationUs - expected.DurationUs) > close) {
                    kept.Ok = false;
                    kept.Reason = QStringLiteral("the output lasts %1 s of %2 s")
                                      .arg(kept.DurationUs / 1e6, 0, 'f', 2)
                                      .arg(expected.DurationUs / 1e6, 0, 'f', 2);
                }
                const QString why = kept.Reason;
                if (kept.Ok) {
                    done.OutputDuration = kept.DurationUs;
                    done.Status = TOutcome::Skipped;
                    done.Input = file;
                    done.Output = job.Output;
                    report(done);
                    continue;
                }
                printLine(stderr, QStringLiteral("%1: converting again (%2)").arg(job.Output, why));
            }
            NameLogTask(m_vcl.TaskCount(), file);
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
        }
    }

    // The engine gives a task a worker when an earlier one ends, in the order they were added;
    // a file's seconds count from then, not from the start of the batch.
    void startNextClock()
    {
        for (auto &[index, running] : m_jobs)
            if (!running.Clock.isValid()) {
                running.Clock.start();
                return;
            }
    }

    void progress(const TProgressInfo &info)
    {
        auto it = m_jobs.find(info.TaskIndex);
        if (it == m_jobs.end())
            return;
        TRunning &r = it->second;
        if (!r.Clock.isValid())
            r.Clock.start();
        TProgressState state;
        state.Name = QFileInfo(r.Job.Source).fileName();
        state.Done = info.CurrentDuration;
        state.Total = info.TotalDuration;
        state.ElapsedSeconds = r.Clock.elapsed() / 1000.0;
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
            printLine(stderr, QStringLiteral("%1: %2%").arg(r.Job.Source).arg(percent));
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
        return VerifyFinishedJob(it->second.Job);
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
        } else {
            // A failed job leaves no empty file behind.
            const QFileInfo output(job.Output);
            if (output.exists() && output.size() == 0)
                QFile::remove(job.Output);
            outcome.Message =
                info.ExceptionMsg.isEmpty() ? QStringLiteral("stopped") : info.ExceptionMsg;
        }
        report(outcome);
        startNextClock();
    }

    const TOptions &m_options;
    TFFmpegVCL m_vcl;
    TAVProbe m_probe;
    std::map<int, TRunning> m_jobs;
    const bool m_terminal = isatty(fileno(stderr)) != 0;
    bool m_barShown = false;
    bool m_failed = false;
};

} // namespace

// Only --preview needs windows; without it the program runs where there is no display.
bool wantsWindows(int argc, char **argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--preview") == 0)
            return true;
    return false;
}

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (wantsWindows(argc, argv)) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        // The batch ends the program, not the closing of a preview window.
        gui->setQuitOnLastWindowClosed(false);
        app = std::move(gui);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // SVT-AV1 writes its configuration to standard error at every start; keep its warnings.
    if (!qEnvironmentVariableIsSet("SVT_LOG"))
        qputenv("SVT_LOG", "2");
    const auto parsed = ParseArguments(QCoreApplication::arguments());
    if (const QString *message = std::get_if<QString>(&parsed))
        return usageError(*message);
    const TOptions &options = std::get<TOptions>(parsed);
    const TLogSink logSink(options.LogLevel);
    switch (options.Mode) {
    case TOptions::Help:
        std::fputs(qPrintable(HelpText()), stdout);
        return 0;
    case TOptions::Version:
        std::fputs(qPrintable(VersionText()), stdout);
        return 0;
    case TOptions::List:
        return listFormats();
    case TOptions::Info:
        return showInfo(options.Files.first());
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
