#include "mediainfotext.h"

#include <QRegularExpression>

namespace {

const QString None = QStringLiteral("无");
const QString Unknown = QStringLiteral("未知");

// 1-based position of sub in text, 0 when absent.
qsizetype pos(const QString &sub, const QString &text)
{
    return text.indexOf(sub) + 1;
}

// The piece from 1-based position p for n characters: empty for n <= 0, from 1 when p < 1,
// ending at the end of the text.
QString copy(const QString &text, qsizetype p, qsizetype n)
{
    if (n <= 0)
        return {};
    if (p < 1)
        p = 1;
    return text.mid(p - 1, n);
}

QString cutStream(const QString &t, const QString &marker)
{
    const QString startTime = QStringLiteral(", StartTime:");
    const qsizetype v = pos(marker, t);
    if (v == 0)
        return None;
    const qsizetype s = pos(startTime, t);
    QString piece;
    if (v > s) {
        const QString u = copy(t, v, t.size() - v);
        const qsizetype uv = pos(marker, u);
        piece = copy(u, uv, pos(startTime, u) - uv);
    } else {
        piece = copy(t, v, s - v);
    }
    // A stream line without a start time would run on into the lines after it.
    const qsizetype lineEnd = piece.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0)
        piece = piece.left(lineEnd).trimmed();
    return piece.isEmpty() ? None : piece;
}

// The piece between two markers up to its line end, or "未知" when the markers are missing or
// out of order, so that no piece of another line is ever shown.
QString cutBetween(const QString &t, const QString &from, const QString &to, int skip)
{
    const qsizetype a = pos(from, t), b = pos(to, t);
    if (a == 0 || b == 0 || b <= a)
        return Unknown;
    QString piece = copy(t, a + skip, b - a - skip);
    const qsizetype lineEnd = piece.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (lineEnd >= 0)
        piece.truncate(lineEnd);
    if (piece.trimmed().isEmpty())
        return Unknown;
    return piece;
}

} // namespace

TMediaInfoCuts CutInfoText(const QString &t)
{
    TMediaInfoCuts cuts;
    cuts.VideoDescription = cutStream(t, QStringLiteral("Video:"));
    cuts.AudioDescription = cutStream(t, QStringLiteral("Audio:"));
    cuts.SizeText = cutBetween(t, QStringLiteral("File Size:"), QStringLiteral("Duration:"), 10);
    // Whole seconds: the milliseconds after the last dot fall off.
    QString duration = cutBetween(t, QStringLiteral("Duration:"), QStringLiteral("StartTime:"), 9);
    const qsizetype dot = duration.lastIndexOf(QLatin1Char('.'));
    if (duration != Unknown && dot > 0)
        duration.truncate(dot);
    cuts.DurationText = duration;
    QString rate = cutBetween(t, QStringLiteral("Bit Rate:"), QStringLiteral("Stream #0"), 9);
    if (rate != Unknown && rate.size() > 10)
        rate = rate.left(10);
    cuts.BitRateText = rate;
    return cuts;
}

QString FrameRateText(int num, int den)
{
    if (num <= 0 || den <= 0)
        return None;
    return QString::number(double(num) / double(den), 'f', 2);
}

QString ChannelsText(const QString &channels)
{
    if (channels == QLatin1String("1"))
        return QStringLiteral("单声道");
    if (channels == QLatin1String("2"))
        return QStringLiteral("立体声");
    bool ok = false;
    const int n = channels.toInt(&ok);
    if (ok && n > 0)
        return QString::number(n) + QStringLiteral("声道");
    return Unknown;
}

QString KbpsText(std::int64_t bitRate)
{
    return QString::number(bitRate / 1000) + QStringLiteral("  kbps");
}
