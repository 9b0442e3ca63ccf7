// vconv-fuzz: feeds damaged copies of small media files through the whole engine in this
// process (open, set-up, transcode) to find crashes and hangs.
//
//   vconv-fuzz [--first K] [--count N] [--seed S] [--timeout SEC] [--work DIR]
//              [--progress FILE] SOURCE...
//
// Input number i (K <= i < K+N) is a mutation of SOURCE[i % sources] made by a generator seeded
// with S and i, so any input can be made again from its number alone. Each one is converted into
// one of a few output kinds in turn. Before an input starts its number is written to the
// progress file, so that a script can tell which input a crash or hang came from and go on after
// it. An input that takes longer than the time bound is a hang: the program says so and exits
// with 124. Each input ends with a line "input I converted" or "input I failed: why", the run with
// "inputs=N converted=C failed=F".
#include "ffmpegvcl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct TOutputKind
{
    const char *Extension;
    const char *VideoCodec;
    const char *AudioCodec;
};

// Containers with different timestamp rules, encoders that are quick on small pictures.
// clang-format off
const TOutputKind OutputKinds[] = {
    {"avi", "mpeg4", "mp2"},
    {"mp4", "mpeg4", "aac"},
    {"mkv", "mpeg4", "libvorbis"},
    {"ts", "mpeg2video", "mp2"},
    {"ogg", "libtheora", "libvorbis"},
    {"flv", "flv", "libmp3lame"},
};
// clang-format on

// One mutation of `data`: the kinds damage real files show (flipped bits, overwritten runs, cut
// ends, lost or repeated pieces), a few of them at once.
QByteArray mutate(QByteArray data, QRandomGenerator &gen)
{
    const int steps = 1 + int(gen.bounded(4));
    for (int s = 0; s < steps && data.size() > 16; ++s) {
        const qsizetype size = data.size();
        const qsizetype at = qsizetype(gen.bounded(quint32(size)));
        switch (gen.bounded(6)) {
        case 0: // flipped bits
            for (int i = 0, n = 1 + int(gen.bounded(32)); i < n; ++i) {
                const qsizetype p = qsizetype(gen.bounded(quint32(size)));
                data[p] = char(data[p] ^ (1 << gen.bounded(8)));
            }
            break;
        case 1: { // a run of random bytes
            const qsizetype n = std::min<qsizetype>(size - at, 1 + gen.bounded(256));
            for (qsizetype i = 0; i < n; ++i)
                data[at + i] = char(gen.bounded(256));
            break;
        }
        case 2: // cut
            data.truncate(std::max<qsizetype>(at, 1));
            break;
        case 3: // a piece lost
            data.remove(at, std::min<qsizetype>(size - at, 1 + gen.bounded(4096)));
            break;
        case 4: { // a piece repeated further on
            const qsizetype n = std::min<qsizetype>(size - at, 1 + gen.bounded(8192));
            const QByteArray piece = data.mid(at, n);
            data.insert(qsizetype(gen.bounded(quint32(data.size()))), piece);
            break;
        }
        default: // the extreme values parsers trip on
            for (int i = 0, n = 1 + int(gen.bounded(8)); i < n; ++i) {
                const qsizetype p = qsizetype(gen.bounded(quint32(size)));
                data[p] = gen.bounded(2) ? char(0xFF) : char(0x00);
            }
            break;
        }
    }
    return data;
}

// Watches the input in progress from another thread; past the time bound the process ends, as
// nothing in it can be trusted to stop a hung conversion.
class TWatchdog
{
public:
    explicit TWatchdog(int seconds)
        : m_seconds(seconds)
        , m_thread([this] { run(); })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void begin(long input)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_input = input;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds);
        m_wake.notify_all();
    }
    void end()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_input = -1;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_quit) {
            if (m_input >= 0 && std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "HANG input %ld: over %d s\n", m_input, m_seconds);
                std::fflush(stderr);
                _exit(124);
            }
            m_wake.wait_for(guard, std::chrono::milliseconds(200));
        }
    }

    const int m_seconds;
    std::mutex m_lock; // guards the fields below
    std::condition_variable m_wake;
    long m_input = -1;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_quit = false;
    std::thread m_thread; // last: starts after the fields it reads
};

void usage()
{
    std::fputs("usage: vconv-fuzz [--first K] [--count N] [--seed S] [--timeout SEC] [--work DIR]\n"
               "                  [--progress FILE] SOURCE...\n",
               stderr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    long first = 0, count = 100;
    quint32 seed = 1;
    int timeout = 60;
    QString work = QDir::temp().filePath(QStringLiteral("vconv-fuzz"));
    QString progress;
    QStringList sources;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--first" && hasValue)
            first = args[++i].toLong();
        else if (a == "--count" && hasValue)
            count = args[++i].toLong();
        else if (a == "--seed" && hasValue)
            seed = args[++i].toUInt();
        else if (a == "--timeout" && hasValue)
            timeout = args[++i].toInt();
        else if (a == "--work" && hasValue)
            work = args[++i];
        else if (a == "--progress" && hasValue)
            progress = args[++i];
        else if (a.startsWith("--")) {
            usage();
            return 2;
        } else
            sources << a;
    }
    if (sources.isEmpty() || count < 0 || timeout <= 0 || !QDir().mkpath(work)) {
        usage();
        return 2;
    }
    std::vector<QByteArray> data;
    for (const QString &s : sources) {
        QFile f(s);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(s));
            return 2;
        }
        data.push_back(f.readAll());
    }

    TFFmpegVCL engine;
    if (!engine.LoadMediaLibraries(QString())) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.LastErrorMessage()));
        return 1;
    }
    bool taskFailed = false;
    QString reason;
    engine.OnTerminate = [&](TFFBaseComponent *, const TTerminateInfo &info) {
        if (info.TaskIndex >= 0 && (info.Exception || !info.Finished)) {
            taskFailed = true;
            reason = info.ExceptionMsg;
        }
    };

    TWatchdog watchdog(timeout);
    long converted = 0, failed = 0;
    for (long i = first; i < first + count; ++i) {
        if (!progress.isEmpty()) {
            QFile p(progress);
            if (p.open(QIODevice::WriteOnly | QIODevice::Truncate))
                p.write(QByteArray::number(qlonglong(i)) + '\n');
        }
        const std::size_t which = std::size_t(i) % data.size();
        const quint32 seeds[2] = {seed, quint32(i)};
        QRandomGenerator gen(seeds, 2);
        const QString suffix = QFileInfo(sources[qsizetype(which)]).suffix();
        const QString input = work + "/in." + suffix;
        {
            QFile f(input);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(input));
                return 2;
            }
            f.write(mutate(data[which], gen));
        }
        const TOutputKind &kind =
            OutputKinds[std::size_t(i / long(data.size())) % std::size(OutputKinds)];
        const QString output = work + "/out." + kind.Extension;
        QFile::remove(output);

        watchdog.begin(i);
        taskFailed = false;
        reason.clear();
        bool ok = false;
        try {
            const int task = engine.AddTask(input);
            TOutputOptions o;
            o.VideoCodec = kind.VideoCodec;
            o.AudioCodec = kind.AudioCodec;
            if (task >= 0 && engine.SetOutputFile(task, output, &o)) {
                engine.StartTask(0);
                ok = !taskFailed;
            } else {
                reason = engine.LastErrorMessage();
            }
            engine.ClearTasks();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "input %ld: the component raised: %s\n", i, e.what());
            return 1;
        }
        watchdog.end();
        ok ? ++converted : ++failed;
        std::printf("input %ld %s%s\n", i,
                    ok ? "converted" : "failed: ", ok ? "" : qPrintable(reason.simplified()));
        std::fflush(stdout);
    }
    std::printf("inputs=%ld converted=%ld failed=%ld\n", count, converted, failed);
    return 0;
}
