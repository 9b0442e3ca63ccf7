/*
 * Estimates batch and job progress from progress reports timed on a clock that leaves paused spans
 * out. Start resets every job and the pause state. Progress and Finished update a job's fraction,
 * and on a first report they remember the fraction and active time that the rate is measured from.
 * SecondsLeft and JobSecondsLeft project the remaining fraction at that rate, and the text methods
 * format the result.
 */
#include "timeleft.h"

#include <algorithm>
#include <cmath>

namespace {

// Rates measured over less than this are too noisy to tell the user a time.
constexpr std::int64_t MinimumMeasureMs = 1000;

std::int64_t remainingSeconds(double doneNow, double doneFirst, std::int64_t elapsedMs)
{
    const double gained = doneNow - doneFirst;
    // Example: a fraction of 0.2 at the first report and 0.5 after 6000 ms of active time give
    // 20000 ms per whole job, so (1 - 0.5) * 20000 / 1000 = 10 seconds. Under a second measured,
    // or no gain, gives -1.
    if (elapsedMs < MinimumMeasureMs || gained <= 0)
        return -1;
    const double msPerUnit = double(elapsedMs) / gained;
    return std::int64_t(std::ceil((1.0 - doneNow) * msPerUnit / 1000.0));
}

} // namespace

void TBatchEstimator::Start(int count, std::int64_t nowMs)
{
    m_jobs = QList<Job>(std::max(count, 0));
    m_pausedMs = 0;
    m_pauseStart = -1;
    m_batchFirstFraction = -1;
    m_batchFirstMs = nowMs;
}

std::int64_t TBatchEstimator::activeMs(std::int64_t nowMs) const
{
    // A pause still open counts up to nowMs, so estimates taken during a pause do not move.
    const std::int64_t paused = m_pausedMs + (m_pauseStart >= 0 ? nowMs - m_pauseStart : 0);
    return nowMs - paused;
}

void TBatchEstimator::Pause(std::int64_t nowMs)
{
    if (m_pauseStart < 0)
        m_pauseStart = nowMs;
}

void TBatchEstimator::Resume(std::int64_t nowMs)
{
    if (m_pauseStart >= 0) {
        m_pausedMs += nowMs - m_pauseStart;
        m_pauseStart = -1;
    }
}

void TBatchEstimator::Progress(int job, std::int64_t currentUs, std::int64_t totalUs,
                               std::int64_t nowMs)
{
    if (job < 0 || job >= m_jobs.size())
        return;
    Job &j = m_jobs[job];
    if (j.Done)
        return;
    const std::int64_t active = activeMs(nowMs);
    // With an unknown total the fraction stays as it was, but the report still starts the job's
    // measurement.
    if (totalUs > 0)
        j.Fraction = std::clamp(double(currentUs) / double(totalUs), 0.0, 1.0);
    if (j.FirstFraction < 0) {
        j.FirstFraction = j.Fraction;
        j.FirstMs = active;
    }
    j.LastMs = active;
    // The batch rate is measured from the mean fraction at the first report of any job, taken
    // after this job's fraction has been updated.
    if (m_batchFirstFraction < 0) {
        m_batchFirstFraction = fraction();
        m_batchFirstMs = active;
    }
}

void TBatchEstimator::Finished(int job, std::int64_t nowMs)
{
    if (job < 0 || job >= m_jobs.size())
        return;
    Job &j = m_jobs[job];
    j.Fraction = 1;
    j.Done = true;
    j.LastMs = activeMs(nowMs);
    // A job that ended without any report still measured the rate since the start.
    if (m_batchFirstFraction < 0)
        m_batchFirstFraction = 0;
}

double TBatchEstimator::fraction() const
{
    if (m_jobs.isEmpty())
        return 0;
    double sum = 0;
    for (const Job &j : m_jobs)
        sum += j.Fraction;
    // Every job weighs the same whatever its length: two jobs at 1.0 and 0.0 give 0.5.
    return sum / double(m_jobs.size());
}

int TBatchEstimator::Percent() const
{
    return int(fraction() * 100.0);
}

std::int64_t TBatchEstimator::SecondsLeft(std::int64_t nowMs) const
{
    if (m_batchFirstFraction < 0)
        return -1;
    return remainingSeconds(fraction(), m_batchFirstFraction, activeMs(nowMs) - m_batchFirstMs);
}

std::int64_t TBatchEstimator::JobSecondsLeft(int job, std::int64_t nowMs) const
{
    if (job < 0 || job >= m_jobs.size())
        return -1;
    const Job &j = m_jobs[job];
    if (j.Done)
        return 0;
    if (j.FirstFraction < 0)
        return -1;
    return remainingSeconds(j.Fraction, j.FirstFraction, activeMs(nowMs) - j.FirstMs);
}

QString TimeLeftText(std::int64_t seconds)
{
    // Example: 3725 seconds gives h 1, m 2, s 5 and "1:02:05"; 125 seconds gives "02:05".
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const auto two = [](std::int64_t v) {
        return QString::number(v).rightJustified(2, QLatin1Char('0'));
    };
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return two(m) + QLatin1Char(':') + two(s);
}

QString TBatchEstimator::StatusText(std::int64_t nowMs) const
{
    QString text = QStringLiteral("总进度 ") + QString::number(Percent()) + QLatin1Char('%');
    const std::int64_t left = SecondsLeft(nowMs);
    if (left >= 0)
        text += QStringLiteral(" · 剩余约 ") + TimeLeftText(left);
    return text;
}

QString TBatchEstimator::JobText(int job, std::int64_t nowMs) const
{
    const std::int64_t left = JobSecondsLeft(job, nowMs);
    // A finished job shows nothing, although JobSecondsLeft gives 0 for it.
    if (left < 0 || (job >= 0 && job < m_jobs.size() && m_jobs[job].Done))
        return {};
    return QStringLiteral("剩余约 ") + TimeLeftText(left);
}
