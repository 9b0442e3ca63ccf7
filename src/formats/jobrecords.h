// The translation of the format settings into a job's engine records.
#pragma once

#include "formatsettings.h"

#include "ffrecords.h"

#include <QString>

struct TJobRecords
{
    TInputOptions Input;
    TOutputOptions Output;
};

// The records of one job: sourceFile is read, outputName written (already made unique by the
// caller). singleFile is true for the one-file add, which alone honours the clip range.
TJobRecords MakeJobRecords(const TFormatSettings &settings, const QString &sourceFile,
                           const QString &outputName, bool singleFile);
