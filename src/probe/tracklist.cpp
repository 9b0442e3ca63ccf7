/*
 * Lists a file's audio and subtitle streams as numbered tracks and renders each one as text.
 * ListTracks reads the opened context once. LanguageName and ChannelsName feed the localized
 * TrackItem, while TrackLine uses raw codes and English names.
 */
#include "tracklist.h"

#include "ffapi.h"

#include <QStringList>

namespace {

QString tag(const AVDictionary *metadata, const char *key)
{
    // Flags 0 returns the first entry whose key matches regardless of case; a missing tag becomes
    // a null QString, which callers test with isEmpty.
    const AVDictionaryEntry *e = ff::av_dict_get(metadata, key, nullptr, 0);
    return e ? QString::fromUtf8(e->value) : QString();
}

struct TLanguage
{
    const char *Codes; // ISO 639-2 (both forms) and 639-1, separated by blanks
    const char *Name;
};

// clang-format off
const TLanguage Languages[] = {
    {"chi zho zh chs cht", "中文"}, {"eng en", "英语"}, {"jpn ja", "日语"}, {"kor ko", "韩语"},
    {"fre fra fr", "法语"}, {"ger deu de", "德语"}, {"spa es", "西班牙语"}, {"rus ru", "俄语"},
    {"ita it", "意大利语"}, {"por pt", "葡萄牙语"},
};
// clang-format on

} // namespace

std::vector<TTrackInfo> ListTracks(const AVFormatContext *ic)
{
    std::vector<TTrackInfo> tracks;
    if (!ic)
        return tracks;
    // Two passes over all streams put every audio track before every subtitle track, whatever the
    // container order; number restarts from 0 for each kind.
    for (const bool audio : {true, false}) {
        const AVMediaType type = audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_SUBTITLE;
        int number = 0;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream *st = ic->streams[i];
            // A stream flagged as an attached picture is skipped before number is incremented, so
            // it never takes a track number.
            if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                continue;
            TTrackInfo t;
            t.Audio = audio;
            t.Number = ++number;
            // StreamIndex keeps the container's index, which differs from Number whenever other
            // streams come earlier.
            t.StreamIndex = int(i);
            t.Language = tag(st->metadata, "language");
            t.Title = tag(st->metadata, "title");
            const AVCodecDescriptor *d = ff::avcodec_descriptor_get(st->codecpar->codec_id);
            t.Codec = d ? QString::fromLatin1(d->name) : QStringLiteral("unknown");
            t.Channels = st->codecpar->ch_layout.nb_channels;
            t.Default = st->disposition & AV_DISPOSITION_DEFAULT;
            t.Forced = st->disposition & AV_DISPOSITION_FORCED;
            // Only subtitles whose descriptor has the bitmap property are marked as pictures;
            // audio and text subtitles stay false.
            t.Picture = !audio && d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
            tracks.push_back(t);
        }
    }
    return tracks;
}

QString LanguageName(const QString &code)
{
    // "und" is the ISO 639-2 code for undetermined, so it is treated like a missing tag.
    if (code.isEmpty() || code == QStringLiteral("und"))
        return QStringLiteral("未知语言");
    for (const TLanguage &l : Languages)
        if (QString::fromLatin1(l.Codes).split(u' ').contains(code.toLower()))
            return QString::fromUtf8(l.Name);
    return code;
}

QString ChannelsName(int channels)
{
    switch (channels) {
    case 1:
        return QStringLiteral("单声道");
    case 2:
        return QStringLiteral("立体声");
    case 6:
        return QStringLiteral("5.1");
    case 8:
        return QStringLiteral("7.1");
    default:
        return QStringLiteral("%1声道").arg(channels);
    }
}

QString TrackItem(const TTrackInfo &track)
{
    QStringList parts{QStringLiteral("%1:").arg(track.Number), LanguageName(track.Language)};
    if (track.Audio)
        parts << ChannelsName(track.Channels);
    parts << track.Codec.toUpper();
    QString item = parts.join(u' ');
    if (!track.Title.isEmpty())
        item += QStringLiteral(" (%1)").arg(track.Title);
    return item;
}

QString TrackLine(const TTrackInfo &track)
{
    QStringList parts;
    // Unlike TrackItem, the code stays raw ("und" when empty) and flags follow in a fixed order:
    // codec, pictures, default, forced, then the quoted title, all joined with ", ".
    parts << (track.Language.isEmpty() ? QStringLiteral("und") : track.Language);
    if (track.Audio)
        parts << (track.Channels == 1   ? QStringLiteral("mono")
                  : track.Channels == 2 ? QStringLiteral("stereo")
                  : track.Channels == 6 ? QStringLiteral("5.1")
                  : track.Channels == 8 ? QStringLiteral("7.1")
                                        : QStringLiteral("%1 channels").arg(track.Channels));
    parts << track.Codec;
    if (track.Picture)
        parts << QStringLiteral("pictures");
    if (track.Default)
        parts << QStringLiteral("default");
    if (track.Forced)
        parts << QStringLiteral("forced");
    if (!track.Title.isEmpty())
        parts << QStringLiteral("\"%1\"").arg(track.Title);
    return QStringLiteral("%1 %2: %3")
        .arg(track.Audio ? QStringLiteral("audio") : QStringLiteral("subtitle"))
        .arg(track.Number)
        .arg(parts.join(QStringLiteral(", ")));
}
