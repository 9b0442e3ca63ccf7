// vconv: the converter's catalogue and engine from the command line.
#include "avprobe.h"
#include "catalogue.h"
#include "ffmpegloader.h"
#include "ffmpegvcl.h"
#include "jobplan.h"
#include "logsink.h"
#include "outputcheck.h"
#include "outputverify.h"
#include "progressline.h"
#include "stopsignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <variant>

namespace {

const char UsageText[] =
    "Usage:\n"
    "  vconv --list-formats\n"
    "  vconv --format N [--output-dir DIR] [--jobs J] [--overwrite] [--set NAME=VALUE]...\n"
    "        [--preview] [--no-verify] FILE...\n"
    "  vconv --info FILE\n"
    "  vconv --help\n"
    "Any mode: --log-level quiet|error|warning|info|verbose|debug\n";

const char HelpText[] =
    "\n"
    "--list-formats   One line per catalogue entry in tab order: the format index, a tab, the\n"
    "                 output extension, a tab and the entry's caption.\n"
    "--format N       Converts each FILE with catalogue entry N, composed as the options window\n"
    "                 composes the entry's preselected items (encoders, bit rates, frame size\n"
    "                 and rate, sample rate, channels, scaling mode, volume).\n"
    "  --output-dir DIR  Folder of the outputs (default: the current folder). An output is\n"
    "                 named after its source with the entry's extension (disc entries end in\n"
    "                 _PAL.mpg or _NTSC.mpg); when that file exists, \"(New_n)\" is put before\n"
    "                 the extension with the smallest free n.\n"
    "  --overwrite    Replaces existing outputs instead (never a source file).\n"
    "  --jobs J       Converts J files at once (default 1).\n"
    "  --preview      Shows each conversion's pictures in a small window that stays on top\n"
    "                 while it converts (about ten a second); closing a window stops the\n"
    "                 preview of that file only.\n"
    "  --set NAME=VALUE  Adds an entry of the engine's option vocabulary to every output\n"
    "                 (repeatable), e.g. --set t=10 to convert the first ten seconds. What\n"
    "                 the entry itself sets (encoders, rates, size, channels) wins over --set.\n"
    "                 Progress goes to standard error, a live bar when it is a terminal. Each\n"
    "                 file ends with one line on standard output:\n"
    "                   OK <input> -> <output>\n"
    "                   FAIL <input>: <message>\n"
    "  --no-verify    Skips the check of each output. Without it, a finished output must\n"
    "                 hold the streams, codecs, picture size and length its entry gives, and\n"
    "                 decode at its start, middle and end; else the file ends with FAIL.\n"
    "--info FILE      Prints the information text of FILE (container, streams, metadata).\n"
    "--log-level L    Prints the engine's and the media libraries' log lines up to level L to\n"
    "                 standard error, each led by its file as \"#n name: \" (default warning).\n"
    "\n"
    "Ctrl+C, SIGTERM or SIGHUP stop the running conversions: what was converted so far stays\n"
    "a playable file, each unfinished file gets \"FAIL <input>: stopped\", and the exit status\n"
    "is 130 (SIGINT), 143 (SIGTERM) or 129 (SIGHUP). A second Ctrl+C ends at once.\n"
    "A failed conversion removes its partial output. No output ever replaces a source of the\n"
    "run or another file's output, with or without --overwrite.\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n";

int usageError(const QString &message)
{
    std::fprintf(stderr, "vconv: %s\n%s", qPrintable(message), UsageText);
    return 2;
}

void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

struct TOptions
{
    enum { None, List, Info, Convert, Help } Mode = None;
    int FormatIndex = 0;
    QString OutputDir = QStringLiteral(".");
    int Jobs = 1;
    bool Overwrite = false;
    bool Preview = false;
    bool Verify = true;
    QStringList Sets;
    QStringList Files;
    TLogLevel LogLevel = llWarning;
};

// Returns the parsed options or a usage message.
std::variant<TOptions, QString> parseArguments(const QStringList &args)
{
    TOptions o;
    const auto setMode = [&](decltype(o.Mode) mode) {
        if (o.Mode != TOptions::None && o.Mode != mode)
            return false;
        o.Mode = mode;
        return true;
    };
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.Mode = TOptions::Help;
            return o;
        } else if (a == "--list-formats") {
            if (!setMode(TOptions::List))
                return QStringLiteral("--list-formats takes no other mode");
        } else if (a == "--info") {
            const auto v = value();
            if (!v || !setMode(TOptions::Info))
                return QStringLiteral("--info needs one FILE and no other mode");
            o.Files << *v;
        } else if (a == "--format") {
            const auto v = value();
            bool ok = false;
            o.FormatIndex = v ? v->toInt(&ok) : 0;
            if (!ok || !setMode(TOptions::Convert))
                return QStringLiteral("--format needs a format index (see --list-formats)");
            if (!FindCatalogueEntry(o.FormatIndex))
                return QStringLiteral("no catalogue entry has the format index %1").arg(*v);
        } else if (a == "--output-dir") {
            const auto v = value();
            if (!v || v->isEmpty())
                return QStringLiteral("--output-dir needs a folder");
            o.OutputDir = *v;
        } else if (a == "--jobs") {
            const auto v = value();
            bool ok = false;
            o.Jobs = v ? v->toInt(&ok) : 0;
            if (!ok || o.Jobs < 1)
                return QStringLiteral("--jobs needs a whole number of at least 1");
        } else if (a == "--overwrite") {
            o.Overwrite = true;
        } else if (a == "--log-level") {
            const auto v = value();
            const auto level = v ? LogLevelOption(*v) : std::nullopt;
            if (!level)
                return QStringLiteral("--log-level needs quiet, error, warning, info, verbose or debug");
            o.LogLevel = *level;
        } else if (a == "--preview") {
            o.Preview = true;
        } else if (a == "--no-verify") {
            o.Verify = false;
        } else if (a == "--set") {
            const auto v = value();
            if (!v || v->indexOf(u'=') <= 0)
                return QStringLiteral("--set needs NAME=VALUE");
            o.Sets << *v;
        } else if (a.startsWith("--") && a != "--") {
            return QStringLiteral("unknown option %1").arg(a);
        } else {
            if (a == "--")
                o.Files += args.mid(i + 1);
            else
                o.Files << a;
            if (a == "--")
                break;
        }
    }
    if (o.Mode == TOptions::None)
        return QStringLiteral("nothing to do");
    if (o.Mode == TOptions::Convert && o.Files.isEmpty())
        return QStringLiteral("--format needs at least one FILE");
    if (o.Mode == TOptions::List && !o.Files.isEmpty())
        return QStringLiteral("--list-formats takes no FILE");
    if (o.Mode == TOptions::Info && o.Files.size() != 1)
        return QStringLiteral("--info takes exactly one FILE");
    if (o.Mode != TOptions::Convert && (o.Overwrite || o.Preview || !o.Verify ||
                                        !o.Sets.isEmpty() || o.Jobs != 1 || o.OutputDir != "."))
        return QStringLiteral(
            "--output-dir, --jobs, --overwrite, --set, --preview and --no-verify go with --format");
    return o;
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
        QString error;
        if (!loadLibraries(&error)) {
            for (const QString &file : m_options.Files)
                fail(file, error);
            return 1;
        }
        // A missing output folder is made, as a user who names one expects.
        if (!QDir().mkpath(m_options.OutputDir) || !QFileInfo(m_options.OutputDir).isDir()) {
            for (const QString &file : m_options.Files)
                fail(file, QStringLiteral("cannot create the output folder %1")
                               .arg(m_options.OutputDir));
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
        TStopSignals stopSignals({SIGINT, SIGTERM, SIGHUP},
                                 [this](int) { m_vcl.Stop(false); });
        m_vcl.StartTask(m_options.Jobs);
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

    void fail(const QString &input, const QString &message)
    {
        clearBar();
        printLine(stdout, QStringLiteral("FAIL %1: %2").arg(input, message));
        m_failed = true;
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
            TPlannedJob job = PlanJob(m_options.FormatIndex, file, m_options.OutputDir,
                                      m_options.Overwrite, m_options.Sets, claims);
            if (job.Error.isEmpty())
                job.Error = StreamCopyProblem(job.Records.Input, job.Records.Output);
            if (!job.Error.isEmpty()) {
                fail(file, job.Error);
                continue;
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

    // On the terminate helper: m_jobs is complete before the start and not changed after it.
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
        if (info.Finished && !info.Exception && !problem.isEmpty()) {
            fail(job.Source, problem);
        } else if (info.Finished && !info.Exception) {
            clearBar();
            printLine(stdout, QStringLiteral("OK %1 -> %2").arg(job.Source, job.Output));
        } else {
            // A failed job leaves no empty file behind.
            const QFileInfo output(job.Output);
            if (output.exists() && output.size() == 0)
                QFile::remove(job.Output);
            fail(job.Source, info.ExceptionMsg.isEmpty() ? QStringLiteral("stopped")
                                                         : info.ExceptionMsg);
        }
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
    const auto parsed = parseArguments(QCoreApplication::arguments());
    if (const QString *message = std::get_if<QString>(&parsed))
        return usageError(*message);
    const TOptions &options = std::get<TOptions>(parsed);
    const TLogSink logSink(options.LogLevel);
    switch (options.Mode) {
    case TOptions::Help:
        std::fputs(UsageText, stdout);
        std::fputs(HelpText, stdout);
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
