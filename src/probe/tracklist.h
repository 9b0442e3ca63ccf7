// The sound and subtitle tracks of a file, numbered as the track choice counts them (1-based
// within their kind), with the texts the windows and vconv show for them.
#pragma once

#include <QString>

#include <vector>

struct AVFormatContext;

struct TTrackInfo
{
    bool Audio = true; // else a subtitle track
    int Number = 0;    // 1-based among the tracks of its kind
    int StreamIndex = 0;
    QString Language; // the code as the file has it ("chi", "eng"), or empty
    QString Title;
    QString Codec; // the codec's short name ("ac3", "subrip")
    int Channels = 0;
    bool Default = false;
    bool Forced = false;
    bool Picture = false; // a subtitle made of pictures (PGS, DVD)
};

// Every audio and subtitle track of an opened file, audio first, each kind in stream order; a
// cover picture is no track.
std::vector<TTrackInfo> ListTracks(const AVFormatContext *ic);

// "中文" for "chi", the code itself for a language without a Chinese name, "未知语言" for none.
QString LanguageName(const QString &code);
// "单声道", "立体声", "5.1", "7.1" or "%d声道".
QString ChannelsName(int channels);
// The list items of the options window: "1: 中文 5.1 AC3", "2: 英语 SUBRIP" (a title follows
// in brackets when the track has one).
QString TrackItem(const TTrackInfo &track);
// One line of vconv's track list: "audio 2: eng, stereo, aac, "Commentary"".
QString TrackLine(const TTrackInfo &track);
