// One job of the command-line front end: the options window's composition with an entry's
// preselected items, the unique output name and the engine records.
#pragma once

#include "jobrecords.h"

#include <QSet>
#include <QString>
#include <QStringList>

struct TPlannedJob
{
    QString Source;
    QString Output;
    TJobRecords Records;
    QString Error; // empty when the job can be handed to the engine
};

// reserved: output names given to earlier jobs of the same run; the new name is added to it.
// A name taken by an earlier job counts as existing for the "(New_" n ")" rule, so two sources
// with the same base name never write one file.
TPlannedJob PlanJob(int formatIndex, const QString &source, const QString &outputFolder,
                    bool overwrite, const QStringList &extOptions, QSet<QString> &reserved);
