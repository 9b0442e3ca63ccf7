// The output names of the main window's jobs: at add time and again when a run starts.
#pragma once

#include "outputclaims.h"

#include <QString>

class TJobTable;

// The sources and outputs of the jobs in the table, as claims: a job being added gets a name
// that no other job of the list writes or reads, although nothing is on disk yet.
TOutputClaims ClaimsOfJobs(const TJobTable &jobs);

// The name a job's output gets when a run starts. stored: the output folder joined with the
// file part of the job's output name. With autoRename a name holding "(New_" starts again from
// its text before "(New_", and a name that exists, is a source or is claimed gets the next free
// "(New_" n ")" name, so a second run never replaces the first run's outputs; without it the
// name is used as it is. interrupted: the file that the job's last run was writing when the
// program ended; that partial output is replaced, not renamed, while it is in the same folder.
QString StartOutputName(const QString &stored, const QString &interrupted, bool autoRename,
                        const TOutputClaims &claims);

// What the user is told about a job left out of a run because its output would replace a
// source or another job's output; names both files.
QString OutputConflictText(const QString &output, const TOutputConflict &conflict);
