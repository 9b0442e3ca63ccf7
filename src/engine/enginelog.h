// The engine's own log lines, each led by who in which task says it, as "[task 2] …",
// "[task 2 input 0] …" or "[task 2 output 0:1 audio] …": with several tasks running, the
// sender is what ties a line to its task and stage.
#pragma once

#include "ffmpeglogger.h"

#include <QString>

extern "C" {
#include <libavutil/avutil.h>
}

struct TInputStream;
struct TOutputStream;

// "input 0", "output 1": a whole file of a task.
QString FileStage(bool output, int file);
// "input 0:1 audio", "output 0:0 video": one stream of a file.
QString StreamStage(bool output, int file, int stream, AVMediaType type);
// The stages of the run's streams.
QString InputStage(const TInputStream &ist);
QString OutputStage(const TOutputStream &ost);

// Logs `text` as said by `stage` (empty: the task itself) of task `task`. A task not yet placed
// in a component (-1) is left out of the tag; with neither, the line is the text alone.
void EngineLog(int task, const QString &stage, TLogLevel level, const QString &text);
// The same for code that runs on a task's behalf without knowing it (option parsing): the task
// whose log scope is open on the calling thread.
void EngineLog(const QString &stage, TLogLevel level, const QString &text);
// Whether a line of this level reaches the log: a caller that would log with every packet asks
// first, so that no line is made for nothing.
bool EngineLogShows(TLogLevel level);
