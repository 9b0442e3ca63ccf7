#include "jobcount.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace {

constexpr int MaxAtOnce = 10;
constexpr qint64 MiB = 1024 * 1024;

// Encoders that spread one picture's work over every core themselves.
bool threadsItself(const QString &codec)
{
    static const QStringList threaded = {QStringLiteral("libx264"),    QStringLiteral("libx264rgb"),
                                         QStringLiteral("libx265"),    QStringLiteral("libvpx-vp9"),
                                         QStringLiteral("libaom-av1"), QStringLiteral("libsvtav1"),
                                         QStringLiteral("librav1e")};
    return threaded.contains(codec);
}

} // namespace

TJobLoad JobLoadOf(const TOutputOptions &output)
{
    TJobLoad load;
    if (output.DisableVideo) {
        load.MemoryBytes = 40 * MiB;
        return load;
    }
    // "Keep the source's size" is not known before the run: take full HD.
    qint64 width = 1920, height = 1080;
    static const QRegularExpression size(QStringLiteral("^(\\d{2,5})[x*](\\d{2,5})$"));
    const auto m = size.match(output.FrameSize.trimmed());
    if (m.hasMatch()) {
        width = m.captured(1).toLongLong();
        height = m.captured(2).toLongLong();
    }
    const qint64 frame = width * height * 3 / 2;
    load.Threaded = threadsItself(output.VideoCodec);
    // Look-ahead and reference pictures of a threaded encoder, or the decoder's and scaler's
    // few pictures otherwise; measured peaks at 720p are about 240 MB and 70 MB.
    load.MemoryBytes = 60 * MiB + frame * (load.Threaded ? 130 : 12);
    return load;
}

TJobPlan PlanJobs(int chosen, int cores, qint64 availableMemory, const std::vector<TJobLoad> &jobs)
{
    TJobPlan plan;
    const int count = int(jobs.size());
    plan.Weights.assign(jobs.size(), 1);
    if (chosen > 0) {
        plan.AtOnce = std::clamp(std::min(chosen, count), 1, MaxAtOnce);
        return plan;
    }
    cores = std::max(cores, 1);
    plan.AtOnce = std::clamp(std::min(cores, count), 1, MaxAtOnce);
    if (cores > 1) {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            plan.Weights[i] = jobs[i].Threaded ? cores : 1;
        // A threaded job and one single-threaded job fit beside each other; two threaded
        // ones do not.
        plan.CoreBudget = cores + 1;
    }
    if (availableMemory >= 0) {
        // As many jobs as the largest of them fit in half of what is free; always one.
        std::vector<qint64> peaks;
        for (const TJobLoad &job : jobs)
            peaks.push_back(job.MemoryBytes);
        std::sort(peaks.begin(), peaks.end(), std::greater<>());
        qint64 sum = 0;
        int fit = 0;
        for (qint64 peak : peaks) {
            if (fit > 0 && sum + peak > availableMemory / 2)
                break;
            sum += peak;
            ++fit;
        }
        plan.AtOnce = std::clamp(std::min(plan.AtOnce, fit), 1, MaxAtOnce);
    }
    return plan;
}

qint64 AvailableMemory()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A small file of the kernel's; it is read, never trusted for its size.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.size() >= 2 ? parts[1].toLongLong(&ok) : 0;
        return ok ? kib * 1024 : -1;
    }
    return -1;
}
