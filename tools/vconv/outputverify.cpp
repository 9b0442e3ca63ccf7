/*
 * Checks one finished job's output and returns the reason it fails, or an empty string. An output
 * found empty is deleted.
 */
#include "outputverify.h"

#include "outputcheck.h"

#include <QFile>
#include <QFileInfo>

QString VerifyFinishedJob(const TPlannedJob &job, std::int64_t convertedUs)
{
    const TOutputCheck check =
        VerifyJobOutput(job.Records.Input, job.Records.Output, job.Output, convertedUs);
    if (check.Ok)
        return QString();
    const QFileInfo output(job.Output);
    // Only an empty output is removed; a non-empty one that fails the check stays on disk.
    if (output.exists() && output.size() == 0)
        QFile::remove(job.Output);
    return check.Reason;
}
