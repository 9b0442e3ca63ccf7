/*
 * Gathers the table's full slots into output claims, picks each job's output name when a run
 * starts, and words the notice for a job whose output collides. ClaimsOfJobs registers every full
 * slot's source before claiming any output, so each claim is weighed against all sources,
 * including those of later slots.
 */
#include "runoutputs.h"

#include "jobtable.h"
#include "outputname.h"

#include <QFileInfo>

TOutputClaims ClaimsOfJobs(const TJobTable &jobs)
{
    TOutputClaims claims;
    for (int i = 0; i < TJobTable::SlotCount; ++i)
        if (jobs.SlotState(i) == TJobTable::StateFull)
            claims.AddSource(jobs.JobInputs[std::size_t(i)].FileName);
    for (int i = 0; i < TJobTable::SlotCount; ++i)
        if (jobs.SlotState(i) == TJobTable::StateFull)
            claims.Claim(jobs.JobInputs[std::size_t(i)].FileName,
                         jobs.JobOutputs[std::size_t(i)].FileName);
    return claims;
}

QString StartOutputName(const QString &stored, const QString &interrupted, bool autoRename,
                        const TOutputClaims &claims)
{
    // "(New_" is looked for in the file name only: a folder may be called anything.
    const qsizetype nameStart = stored.size() - QFileInfo(stored).fileName().size();
    const qsizetype marker = stored.indexOf(QStringLiteral("(New_"), nameStart);
    // The text before "(New_" plus FileExtension(stored), so a name renamed by an earlier run
    // falls back to its base before a free name is chosen again.
    const QString plain = marker < 0 ? stored : stored.left(marker) + FileExtension(stored);
    // An empty interrupted name skips this step. A partial file in another folder is ignored, and
    // the name is then chosen as for any other job.
    if (!interrupted.isEmpty() &&
        SameFile(QFileInfo(interrupted).absolutePath(), QFileInfo(plain).absolutePath()))
        return interrupted;
    return autoRename ? claims.UniqueName(plain) : plain;
}

QString OutputConflictText(const QString &output, const TOutputConflict &conflict)
{
    if (conflict.Kind == TOutputConflict::Source)
        return QStringLiteral("输出文件会覆盖源文件，此项未转换！\n输出文件：%1\n源文件：%2")
            .arg(output, conflict.Other);
    return QStringLiteral("两项的输出文件相同，此项未转换！\n输出文件：%1\n另一项的源文件：%2")
        .arg(output, conflict.Other);
}
