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

// What a job read back from disk carries beyond what MakeJobRecords composes, as the name of the
// first such option ("vhook", "vf", "passlogfile", ...); empty for a job it could have composed.
// A stored list is a file anyone with write access may edit, and option text reaches the engine
// as it stands: modules, statistics and pass-log files, preset files and file-reading filters
// would load code or read and write where the user never chose.
QString UncomposedOption(const TInputOptions &input, const TOutputOptions &output);
