// How many jobs of a batch run at once. "Automatic" keeps every core busy without crowding the
// machine: encoders that thread themselves (x264, x265, VP9, AV1) fill the cores alone, so one of
// them runs at a time with a single-threaded job beside it, while single-threaded jobs (MP3, the
// older video encoders, stream copy) run one a core; free memory caps the count either way.
#pragma once

#include "ffrecords.h"

#include <QtGlobal>

#include <vector>

struct TJobLoad
{
    bool Threaded = false;  // the encoder keeps every core busy by itself
    qint64 MemoryBytes = 0; // what the job may hold at its peak
};

struct TJobPlan
{
    int AtOnce = 1;           // jobs at most at once, 1..10
    int CoreBudget = 0;       // 0: the count alone decides; else the weights must fit in it
    std::vector<int> Weights; // per job, cores it keeps busy
};

// What a job's composed output asks of the machine: its video encoder and picture size.
TJobLoad JobLoadOf(const TOutputOptions &output);

// chosen: 0 for automatic, else 1..10 jobs at once as the user picked (no weights then).
// cores: processor cores; availableMemory: bytes, negative when not known.
TJobPlan PlanJobs(int chosen, int cores, qint64 availableMemory, const std::vector<TJobLoad> &jobs);

// The memory the system can still give without swapping, in bytes; -1 when not known.
qint64 AvailableMemory();
