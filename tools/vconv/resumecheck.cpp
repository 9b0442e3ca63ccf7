#include "resumecheck.h"

#include "avprobe.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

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
