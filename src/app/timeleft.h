// How far the whole batch is and how long it still takes, from the progress reports of its
// jobs. Estimates come from the rate measured since a job's first report, never from a guess
// before it: until two reports have come in there is a percentage and no time left.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

class TBatchEstimator
{
public:
    // A batch of count jobs starts at the given time (milliseconds of any steady clock).
    void Start(int count, std::int64_t nowMs);
    void Clear() { m_jobs.clear(); }
    bool Running() const { return !m_jobs.isEmpty(); }

    // A progress report of job i; total <= 0 when the job's length is not known.
    void Progress(int job, std::int64_t currentUs, std::int64_t totalUs, std::int64_t nowMs);
    void Finished(int job, std::int64_t nowMs);
    // Time while paused counts for no job's rate.
    void Pause(std::int64_t nowMs);
    void Resume(std::int64_t nowMs);

    // 0..100, truncating.
    int Percent() const;
    // Seconds, or -1 while the rate is not known yet.
    std::int64_t SecondsLeft(std::int64_t nowMs) const;
    std::int64_t JobSecondsLeft(int job, std::int64_t nowMs) const;

    // "总进度 37% · 剩余约 02:15", or "总进度 37%" while no time can be told.
    QString StatusText(std::int64_t nowMs) const;
    // "剩余约 00:42" for a job, or empty.
    QString JobText(int job, std::int64_t nowMs) const;

private:
    struct Job
    {
        double Fraction = 0;       // 0..1 of the job done
        double FirstFraction = -1; // at its first report; -1 before it
        std::int64_t FirstMs = 0;  // active time at its first report
        std::int64_t LastMs = 0;   // active time at its last report
        bool Done = false;
    };
    std::int64_t activeMs(std::int64_t nowMs) const;
    double fraction() const;

    QList<Job> m_jobs;
    std::int64_t m_pausedMs = 0;    // paused time so far
    std::int64_t m_pauseStart = -1; // -1 while running
    double m_batchFirstFraction = -1;
    std::int64_t m_batchFirstMs = 0;
};

// "mm:ss", or "h:mm:ss" from an hour on.
QString TimeLeftText(std::int64_t seconds);
