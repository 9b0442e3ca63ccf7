// The progress shown on standard error while files convert.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

struct TProgressState
{
    QString Name;
    std::int64_t Done = 0;   // microseconds of the source converted
    std::int64_t Total = -1; // microseconds, -1 when unknown
    double ElapsedSeconds = 0;
};

// "name [#####.....]  50%  2.3x  left 00:00:04"; the speed is source time per wall time.
QString ProgressBarText(const TProgressState &state, int barWidth = 30);

// 0-100, or -1 when the total is unknown.
int ProgressPercent(const TProgressState &state);

// One line of --progress json: "input", "percent" (null when the total is unknown), "out_time"
// (seconds converted), "speed" (source seconds per second, null before any) and "eta" (seconds
// left, null when unknown).
QJsonObject ProgressJson(const TProgressState &state);
