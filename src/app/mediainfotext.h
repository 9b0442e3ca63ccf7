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
    QString SampleRate;
    QString Channels;     // the count as decimal text
    QString AudioBitRate; // kbit/s, truncated
    // Every sound and subtitle track: "音轨 1: 中文 5.1 AC3", "字幕 2: 英语 SUBRIP (Forced)".
    QStringList Tracks;
};

QString FrameRateText(int num, int den);
// "单声道", "立体声", n + "声道" for other counts, "未知" when not known.
QString ChannelsText(const QString &channels);
QString KbpsText(std::int64_t bitRate);
