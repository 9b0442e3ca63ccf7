// vconv --log-level: the engine's and the libraries' log lines on standard error.
#pragma once

#include "ffmpeglogger.h"

#include <QString>

#include <optional>

// "quiet", "error", "warning", "info", "verbose" or "debug"; nothing for any other text.
std::optional<TLogLevel> LogLevelOption(const QString &name);

// While it lives, prints every log line up to its level to standard error: one whole line each,
// led by the task it belongs to ("#n name: "). Quiet prints nothing.
class TLogSink
{
public:
    explicit TLogSink(TLogLevel level);
    ~TLogSink();
    TLogSink(const TLogSink &) = delete;
    TLogSink &operator=(const TLogSink &) = delete;
};

// The name that lines of a task (its position in the engine's list) are shown with.
void NameLogTask(int taskIndex, const QString &name);
