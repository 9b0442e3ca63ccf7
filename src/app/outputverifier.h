// The output check of the desktop program's batch: the records of each queued task are kept, and
// a task the engine reports finished has its output checked on the engine's terminate helper,
// before the event reaches the main thread, so that the window stays responsive and the other
// tasks go on converting.
#pragma once

#include "ffrecords.h"
#include "outputcheck.h"

#include <QString>

#include <map>

class TOutputVerifier
{
public:
    // Main thread, before the batch starts; nothing is read meanwhile.
    void Clear();
    void AddTask(int taskIndex, const TInputOptions &input, const TOutputOptions &output,
                 const QString &outputName);

    // Any thread, while the batch runs: the check of a finished task's output against what the
    // engine reports it converted (microseconds, -1 unknown); Ok when it passes or the task did
    // not finish. An empty output file is removed.
    TOutputCheck Check(const TTerminateInfo &info, std::int64_t convertedUs) const;

private:
    struct TTaskRecords
    {
        TInputOptions Input;
        TOutputOptions Output;
        QString OutputName;
    };
    std::map<int, TTaskRecords> m_tasks; // written only while no batch runs
};
