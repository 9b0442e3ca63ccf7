/*
 * Derives the progress percentage, the terminal bar text and the --progress json object from one
 * TProgressState. Times are in microseconds and are converted to seconds for the speed and time
 * left.
 */
#include "progressline.h"

#include <algorithm>
#include <cmath>

int ProgressPercent(const TProgressState &s)
{
    if (s.Total <= 0)
        return -1;
    // Clamped so an overrun or a negative Done stays within 0–100; 50 s done of 100 s gives 50.
    return int(std::clamp<std::int64_t>(s.Done * 100 / s.Total, 0, 100));
}

QString ProgressBarText(const TProgressState &s, int barWidth)
{
    const int percent = ProgressPercent(s);
    QString text = s.Name + QStringLiteral(" [");
    // At 50% with width 30, 15 '#' characters are followed by 15 '.' characters.
    const int filled = percent < 0 ? 0 : percent * barWidth / 100;
    text += QString(filled, u'#') + QString(barWidth - filled, u'.') + QStringLiteral("] ");
    text += percent < 0 ? QStringLiteral("  ?%") : QStringLiteral("%1%").arg(percent, 3);
    // Speed and time left appear only after some time has passed and some source is done, so there
    // is no division by zero.
    if (s.ElapsedSeconds > 0 && s.Done > 0) {
        // Seconds of source per wall-clock second: 20 s converted in 10 s gives 2.0x.
        const double speed = s.Done / 1e6 / s.ElapsedSeconds;
        text += QStringLiteral("  %1x").arg(speed, 0, 'f', 1);
        if (s.Total > 0) {
            const long long left =
                std::llround(std::max<double>(0, (s.Total - s.Done) / 1e6) / speed);
            text += QStringLiteral("  left %1:%2:%3")
                        .arg(left / 3600, 2, 10, QLatin1Char('0'))
                        .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(left % 60, 2, 10, QLatin1Char('0'));
        }
    }
    return text;
}

QJsonObject ProgressJson(const TProgressState &s)
{
    const int percent = ProgressPercent(s);
    const bool moving = s.ElapsedSeconds > 0 && s.Done > 0;
    const double speed = moving ? s.Done / 1e6 / s.ElapsedSeconds : 0;
    QJsonObject line{
        {"input", s.Name},
        {"percent", percent < 0 ? QJsonValue() : QJsonValue(percent)},
        {"out_time", std::max<std::int64_t>(0, s.Done) / 1e6},
        {"speed", moving ? QJsonValue(std::round(speed * 100) / 100) : QJsonValue()},
        {"eta", QJsonValue()},
    };
    if (moving && s.Total > 0)
        line["eta"] = std::round(std::max<double>(0, (s.Total - s.Done) / 1e6) / speed * 10) / 10;
    return line;
}
