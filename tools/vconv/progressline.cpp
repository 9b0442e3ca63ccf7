#include "progressline.h"

#include <algorithm>
#include <cmath>

int ProgressPercent(const TProgressState &s)
{
    if (s.Total <= 0)
        return -1;
    return int(std::clamp<std::int64_t>(s.Done * 100 / s.Total, 0, 100));
}

QString ProgressBarText(const TProgressState &s, int barWidth)
{
    const int percent = ProgressPercent(s);
    QString text = s.Name + QStringLiteral(" [");
    const int filled = percent < 0 ? 0 : percent * barWidth / 100;
    text += QString(filled, u'#') + QString(barWidth - filled, u'.') + QStringLiteral("] ");
    text += percent < 0 ? QStringLiteral("  ?%") : QStringLiteral("%1%").arg(percent, 3);
    if (s.ElapsedSeconds > 0 && s.Done > 0) {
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
