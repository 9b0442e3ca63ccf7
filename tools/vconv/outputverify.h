// The check of each finished job's output for the command-line front end.
#pragma once

#include "jobplan.h"

#include <QString>

#include <cstdint>

// Checks the output of a job the engine reported finished: empty when it holds what the job
// promised, else the reason. An output found empty is removed, as a failed job leaves none.
// Runs on any thread (the engine's terminate helper, so that other jobs go on meanwhile).
// `convertedUs`: what the engine reports it wrote, -1 unknown.
QString VerifyFinishedJob(const TPlannedJob &job, std::int64_t convertedUs = -1);
