// One job of the command-line front end: the options window's composition with an entry's
// preselected items, the unique output name and the engine records.
#pragma once

#include "jobrecords.h"
#include "outputclaims.h"

#include <QString>
#include <QStringList>

struct TPlannedJob
{
    QString Source;
    QString Output;
    TJobRecords Records;
    QString Error; // empty when the job can be handed to the engine
};

// claims: every source of the run (added before the first job is planned) and the outputs of
// the jobs planned so far; the new output is claimed. With overwrite off a name that exists, is
// a source or is claimed gets the next "(New_" n ")" name, so two sources with the same base
// name never write one file. No output may be a source of the run or another job's output,
// whatever overwrite says: such a job gets an Error naming both files.
// A non-empty outputName is taken as the output instead of the entry's name.
TPlannedJob PlanJob(int formatIndex, const QString &source, const QString &outputFolder,
                    bool overwrite, const QStringList &extOptions, TOutputClaims &claims,
                    const QString &outputName = QString());
