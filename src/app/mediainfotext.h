// The texts of the media information window: the pieces cut out of the probe's information
// text and the values read from its stream records.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

struct TMediaInfoCuts
{
    QString VideoDescription;
    QString AudioDescription;
    QString SizeText;
    QString DurationText;
    QString BitRateText;
};

// Cuts the five pieces out of the information text. A marker that the text lacks gives "无" for
// a stream description and "未知" for the file values, never pieces of other lines.
TMediaInfoCuts CutInfoText(const QString &infoText);

struct TMediaInfoTexts
{
    QString FileName; // the probe's file name
    QString FormatName;
    QString FormatLongName;
    TMediaInfoCuts Cuts;
    QString VideoBitRate; // kbit/s, truncated
    QString Width;
    QString Height;
    QString FrameRate; // "0.00" form, or "无" without a usable rate
    QString Rotation;  // "90°"; "0°" for a picture stored upright
    QString SampleRate;
    QString Channels;     // the count as decimal text
    QString AudioBitRate; // kbit/s, truncated
    // The file's descriptive tags, each as "caption：value", in the order of MetadataCaptions.
    QStringList Tags;
    // Every stream, as the probe describes it, with its language when the file names one.
    QStringList Streams;
    // Every sound and subtitle track: "音轨 1: 中文 5.1 AC3", "字幕 2: 英语 SUBRIP (Forced)".
    QStringList Tracks;
};

// The tags the window shows and their captions, in the order shown. A tag may be stored under
// any of its keys; the first present one counts.
struct TMetadataCaption
{
    QStringList Keys;
    QString Caption;
};
const QList<TMetadataCaption> &MetadataCaptions();
// The "Stream #" lines of the probe's information text, up to their start time or duration.
QStringList StreamLines(const QString &infoText);
// A text for a label that wraps at word boundaries only: long runs without a space get
// invisible break points, so that a file name or a path wraps instead of being cut.
QString BreakableText(const QString &text);

QString FrameRateText(int num, int den);
// "单声道", "立体声", n + "声道" for other counts, "未知" when not known.
QString ChannelsText(const QString &channels);
QString KbpsText(std::int64_t bitRate);
