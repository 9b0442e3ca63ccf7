#include "resumecheck.h"

#include "avprobe.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace {

// "90", "1.5", "01:30" or "00:01:30.5" in microseconds; -1 when it is none of these.
std::int64_t parseTime(const QString &text)
{
    double seconds = 0;
    for (const QString &part : text.split(u':')) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok || value < 0)
            return -1;
        seconds = seconds * 60 + value;
    }
    return static_cast<std::int64_t>(seconds * 1e6);
}

} // namespace

std::int64_t ExpectedOutputDuration(std::int64_t sourceDuration, const QStringList &entries)
{
    if (sourceDuration < 0)
        return -1;
    std::int64_t expected = sourceDuration;
    for (const QString &entry : entries) {
        const QString name = entry.section(u'=', 0, 0).trimmed().toLower();
        const std::int64_t value = parseTime(entry.section(u'=', 1).trimmed());
        if (value < 0)
            continue;
        if (name == QLatin1String("ss"))
            expected = std::max<std::int64_t>(0, sourceDuration - value);
        else if (name == QLatin1String("t"))
            expected = std::min(expected, value);
    }
    return expected;
}

bool OutputLooksComplete(TAVProbe &probe, const QString &output, std::int64_t expected,
                         std::int64_t *outputDuration, QString *why)
{
    *outputDuration = -1;
    if (!QFileInfo(output).isFile()) {
        *why = QStringLiteral("no output");
        return false;
    }
    if (QFileInfo(output).size() == 0) {
        *why = QStringLiteral("the output is empty");
        return false;
    }
    if (!probe.LoadFile(output)) {
        *why = probe.LastErrorMessage();
        return false;
    }
    TFileStreamInfo info;
    const bool known = probe.GetFileStreamInfo(info) && info.Duration > 0;
    probe.Close();
    *outputDuration = known ? info.Duration : -1;
    if (expected < 0)
        return true;
    if (!known) {
        *why = QStringLiteral("the output's duration is unknown");
        return false;
    }
    // Encoders pad audio and round the last picture; a stopped run falls short by more.
    const std::int64_t tolerance = std::max<std::int64_t>(500000, expected * 3 / 100);
    if (std::llabs(info.Duration - expected) > tolerance) {
        *why = QStringLiteral("the output lasts %1 s of %2 s")
                   .arg(info.Duration / 1e6, 0, 'f', 2)
                   .arg(expected / 1e6, 0, 'f', 2);
        return false;
    }
    return true;
}
