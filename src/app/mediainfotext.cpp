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

// A stream line ends before the stream's start time, or, for a stream whose start is not
// known (WAV, raw AAC), before its duration.
QString withoutTimes(QString line)
{
    for (const QString &end : {QStringLiteral(", StartTime:"), QStringLiteral(", Duration:")}) {
        const qsizetype cut = line.indexOf(end);
        if (cut >= 0) {
            line.truncate(cut);
            break;
        }
    }
    return line.trimmed();
}

QStringList lines(const QString &t)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]+"));
    return t.split(lineBreak);
}

QString cutStream(const QString &t, const QString &marker)
{
    // The first stream line with the marker (a file name may hold the marker too), from the
    // marker on.
    for (const QString &streamLine : lines(t)) {
        const qsizetype v = streamLine.indexOf(marker);
        if (!streamLine.startsWith(QLatin1String("Stream #")) || v < 0)
            continue;
        const QString line = withoutTimes(streamLine.mid(v));
        return line.isEmpty() ? None : line;
    }
    return None;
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
    // Whole seconds: the milliseconds after the last dot fall off. A file whose start is not
    // known has no start-time line; its duration line then ends at the line end.
    QString duration =
        t.contains(QStringLiteral("StartTime:"))
            ? cutBetween(t, QStringLiteral("Duration:"), QStringLiteral("StartTime:"), 9)
            : cutBetween(t, QStringLiteral("Duration:"), QStringLiteral("Bit Rate:"), 9);
    const qsizetype dot = duration.lastIndexOf(QLatin1Char('.'));
    if (duration != Unknown && dot > 0)
        duration.truncate(dot);
    if (duration.trimmed() == QLatin1String("N/A"))
        duration = Unknown;
    cuts.DurationText = duration;
    // Whole: a rate of five digits with its unit is longer than the ten characters once kept.
    const QString rate =
        cutBetween(t, QStringLiteral("Bit Rate:"), QStringLiteral("Stream #0"), 9).trimmed();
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

const QList<TMetadataCaption> &MetadataCaptions()
{
    // clang-format off
    static const QList<TMetadataCaption> captions = {
        {{QStringLiteral("title")}, QStringLiteral("标题")},
        {{QStringLiteral("artist"), QStringLiteral("author")}, QStringLiteral("艺术家")},
        {{QStringLiteral("album")}, QStringLiteral("专辑")},
        {{QStringLiteral("genre")}, QStringLiteral("流派")},
        {{QStringLiteral("date"), QStringLiteral("year")}, QStringLiteral("日期")},
        {{QStringLiteral("comment"), QStringLiteral("description")}, QStringLiteral("注释")},
        {{QStringLiteral("creation_time")}, QStringLiteral("创建时间")},
        {{QStringLiteral("location"), QStringLiteral("com.apple.quicktime.location.ISO6709"),
          QStringLiteral("location-eng")}, QStringLiteral("地点")},
        {{QStringLiteral("copyright")}, QStringLiteral("版权")},
        {{QStringLiteral("encoder"), QStringLiteral("encoded_by")}, QStringLiteral("编码器")},
    };
    // clang-format on
    return captions;
}

QStringList StreamLines(const QString &infoText)
{
    QStringList out;
    for (const QString &line : lines(infoText))
        if (line.startsWith(QLatin1String("Stream #")))
            out << withoutTimes(line);
    return out;
}

QString BreakableText(const QString &text)
{
    // A break point after each separator of a name, and within a run this long without one.
    const int longRun = 24;
    const QChar breakPoint(0x200B);
    QString out;
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        out += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        ++run;
        const bool separator = c == QLatin1Char('_') || c == QLatin1Char('-') ||
                               c == QLatin1Char('.') || c == QLatin1Char('/') ||
                               c == QLatin1Char('\\') || c == QLatin1Char(',');
        if (i + 1 < text.size() && !text[i + 1].isSpace() && (separator || run >= longRun)) {
            out += breakPoint;
            run = 0;
        }
    }
    return out;
}
