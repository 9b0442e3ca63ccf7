// vconv-transcode: drives the conversion engine with the option vocabulary of a command-line
// converter, for scripts and for measuring the engine against other tools on equal settings.
//
//   vconv-transcode [--jobs J] JOB [-- JOB]...
//   JOB: [-name value | -switch]... -i INPUT [-name value | -switch]... OUTPUT
//
// Options before -i apply to the input, the rest to the output. Every job is one task; J tasks
// run at once (default 1: in this thread).
#include "ffmpegvcl.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Options that take no value on the command line.
const std::set<QString> Switches = {
    "an",     "vn",     "sn",         "y",        "shortest",  "deinterlace", "copyts",
    "isync",  "intra",  "sameq",      "re",       "dump",      "hex",         "psnr",
    "vstats", "qphist", "loop_input", "bitexact", "benchmark",
};

struct Job
{
    QString input;
    QString output;
    QStringList inputOptions;
    QStringList outputOptions;
};

void usage()
{
    std::fputs("usage: vconv-transcode [--jobs J] JOB [-- JOB]...\n"
               "  JOB: [-name value]... -i INPUT [-name value]... OUTPUT\n",
               stderr);
}

bool parseJob(const QStringList &args, int &pos, Job &job)
{
    QStringList *options = &job.inputOptions;
    for (; pos < args.size() && args[pos] != "--"; ++pos) {
        const QString &arg = args[pos];
        if (arg == "-i") {
            if (++pos >= args.size())
                return false;
            job.input = args[pos];
            options = &job.outputOptions;
        } else if (arg.startsWith('-') && arg.size() > 1) {
            const QString name = arg.mid(1);
            if (Switches.count(name) || pos + 1 >= args.size()) {
                *options << name + "=";
            } else {
                *options << name + "=" + args[++pos];
            }
        } else if (!job.input.isEmpty() && job.output.isEmpty()) {
            job.output = arg;
        } else {
            return false;
        }
    }
    return !job.input.isEmpty() && !job.output.isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int jobsAtOnce = 0;
    if (args.size() >= 2 && args[0] == "--jobs") {
        jobsAtOnce = args[1].toInt();
        args = args.mid(2);
    }
    std::vector<Job> jobs;
    for (int pos = 0; pos < args.size(); ++pos) {
        Job job;
        if (!parseJob(args, pos, job)) {
            usage();
            return 2;
        }
        jobs.push_back(job);
    }
    if (jobs.empty()) {
        usage();
        return 2;
    }

    TFFmpegVCL engine;
    if (!engine.LoadMediaLibraries(QString())) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.LastErrorMessage()));
        return 1;
    }
    std::atomic<int> failed{0};
    for (const Job &job : jobs) {
        TInputOptions in;
        in.ExtOptions = job.inputOptions.join('\n');
        const int index = engine.AddTask(job.input, &in);
        TOutputOptions out;
        out.ExtOptions = job.outputOptions.join('\n');
        if (index < 0 || !engine.SetOutputFile(index, job.output, &out)) {
            std::fprintf(stderr, "FAIL %s: %s\n", qPrintable(job.input),
                         qPrintable(engine.LastErrorMessage()));
            if (index >= 0)
                engine.RemoveTask(index);
            ++failed;
        }
    }
    engine.OnTerminate = [&](TFFBaseComponent *, const TTerminateInfo &info) {
        if (info.TaskIndex < 0) {
            QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
            return;
        }
        if (info.Exception || !info.Finished) {
            ++failed;
            std::fprintf(stderr, "FAIL task %d: %s\n", info.TaskIndex,
                         qPrintable(info.ExceptionMsg));
        }
    };
    if (engine.TaskCount() == 0)
        return 1;
    if (jobsAtOnce <= 1) {
        engine.StartTask(0);
    } else {
        engine.StartTask(jobsAtOnce);
        app.exec();
    }
    return failed.load() ? 1 : 0;
}
