/*
 * Turns the options window's chosen item texts into format settings, by looking each text up in
 * fixed tables or parsing it as a number, and then checks the clip range against the source's
 * duration. ComposeFormatSettings copies the given settings and runs composeSteps. Its numbered
 * steps each overwrite part of that copy, so a later step (the disc reset at step 8) can undo an
 * earlier one. The parsing helpers throw TConversionError, which only ComposeFormatSettings
 * catches; it reports ceConversion and keeps whatever steps had already run. PreselectedItems
 * builds the items a preset fill would confirm, and the last two functions fill the clip edits and
 * force an input format.
 */
#include "composition.h"

#include "outputname.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

// The two refusals of the clip range, returned to the caller in TComposeResult::Message; the check
// for a stop beyond the duration comes before the check for a stop not after the start.
const QString ClipStopAfterDurationMessage =
    QStringLiteral("截取时间设置错误，不允许停止时间大于时间长度！");
const QString ClipStopNotAfterStartMessage =
    QStringLiteral("截取时间设置错误，不允许起始时间大于等于停止时间！");

namespace {

// One item text and the value it maps to, used by the audio encoder and volume tables; findItem
// searches on Item.
struct TTextPair
{
    const char *Item;
    const char *Value;
};

// A listed row with an empty Codec clears ChosenVideoCodec, while a null Tag or Container leaves
// the earlier value in place.
struct TVideoEncoderItem
{
    const char *Item;
    const char *Codec;
    const char *Tag;       // nullptr: the tag stays as it is
    const char *Container; // nullptr: the container stays as it is
};

// Items not listed leave codec and tag as they are; "MPEG4视频压缩器" (no blank) is deliberately
// absent, so the container's default encoder is used for it.
// clang-format off
const TVideoEncoderItem VideoEncoders[] = {
    {"Divx 5 视频压缩器", "mpeg4", "DX50", nullptr},
    {"Divx 视频压缩器", "msmpeg4", nullptr, nullptr},
    {"XviD 视频压缩器1", "mpeg4", "XVID", nullptr},
    {"XviD 视频压缩器2", "libxvid", nullptr, nullptr},
    {"MPEG4 视频压缩器", "mpeg4", nullptr, nullptr},
    {"H264/AVC高清视频压缩器", "libx264", nullptr, nullptr},
    {"Mjpeg 视频压缩器", "mjpeg", nullptr, nullptr},
    {"RM视频压缩器1", "rv10", nullptr, nullptr},
    {"RM视频压缩器2", "rv20", nullptr, nullptr},
    {"WMV视频压缩器", "wmv2", nullptr, nullptr},
    {"MPEG视频压缩器", "mpeg1video", nullptr, nullptr},
    {"MPEG2视频压缩器", "mpeg2video", nullptr, nullptr},
    {"ASF视频压缩器", "msmpeg4", nullptr, "asf"},
    {"H.265/HEVC视频压缩器", "libx265", nullptr, nullptr},
    {"VP9视频压缩器", "libvpx-vp9", nullptr, nullptr},
    {"AV1视频压缩器", "libsvtav1", nullptr, nullptr},
    {"直接复制视频流", "copy", nullptr, nullptr},
    {"FLASH格式视频压缩器", "", nullptr, nullptr},
    {"FLV格式视频压缩器", "", nullptr, nullptr},
    {"QuickTime视频压缩器", "", nullptr, nullptr},
    {"该格式无视频", "", nullptr, nullptr},
    {"无", "", nullptr, nullptr},
};
// clang-format on

struct TDiscEncoderItem
{
    const char *Item;
    // discReset copies Target into ChosenTarget and Standard into TVStandard; Standard also forms
    // the suffix, such as _NTSC.mpg, that is handed to ReplaceExtension.
    const char *Target;
    const char *Standard;
};

// clang-format off
const TDiscEncoderItem DiscEncoders[] = {
    {"PAL_DVD视频压缩器", "dvd", "PAL"},
    {"NTSC_DVD视频压缩器", "dvd", "NTSC"},
    {"PAL_SVCD视频压缩器", "svcd", "PAL"},
    {"NTSC_SVCD视频压缩器", "svcd", "NTSC"},
    {"PAL_VCD视频压缩器", "vcd", "PAL"},
    {"NTSC_VCD视频压缩器", "vcd", "NTSC"},
};
// clang-format on

// clang-format off
const TTextPair AudioEncoders[] = {
    {"MP3音频编码器", "libmp3lame"},
    {"Flac音频编码器", "flac"},
    {"AAC音频编码器", "libfaac"},
    {"AC3音频编码器", "ac3"},
    {"自动音频编码器", "AUTO"},
    {"WMV音频编码器", "wmav2"},
    {"WMA音频编码器", "wmav2"},
    {"ASF音频编码器1", "wmav2"},
    {"ASF音频编码器2", "wmav1"},
    {"OGG音频编码器", "libvorbis"},
    {"AMR音频编码器", "libopencore_amrnb"},
    {"AWB音频编码器", "libopencore_amrnb"},
    {"Opus音频编码器", "libopus"},
    {"直接复制音频流", "copy"},
    {"WAVE音频编码器", ""},
    {"RM音频编码器", ""},
    {"MP2音频编码器", ""},
    {"无", ""},
};
// clang-format on

// 256 times the resulting factor, rounded; "音量增加N倍" is a factor of N + 1.
// clang-format off
const TTextPair Volumes[] = {
    {"无声音", "0"},
    {"音量降低90%", "26"},
    {"音量降低80%", "51"},
    {"音量降低70%", "77"},
    {"音量降低60%", "102"},
    {"音量降低50%", "128"},
    {"音量降低40%", "154"},
    {"音量降低30%", "179"},
    {"音量降低20%", "205"},
    {"音量降低10%", "230"},
    {"音量保持不变", "256"},
    {"音量增加10%", "282"},
    {"音量增加20%", "307"},
    {"音量增加30%", "333"},
    {"音量增加40%", "358"},
    {"音量增加50%", "384"},
    {"音量增加60%", "410"},
    {"音量增加70%", "435"},
    {"音量增加80%", "461"},
    {"音量增加90%", "486"},
    {"音量增加1倍", "512"},
    {"音量增加1.5倍", "640"},
    {"音量增加2倍", "768"},
    {"音量增加3倍", "1024"},
    {"音量增加4倍", "1280"},
    {"音量增加5倍", "1536"},
    {"音量增加6倍", "1792"},
    {"音量增加7倍", "2048"},
};
// clang-format on

template<typename Table>
auto findItem(const Table &table, const QString &item) -> decltype(&table[0])
{
    // Searches in table order and compares each UTF-8 item with the chosen text exactly; the first
    // match wins, and nullptr (a text in no row) makes callers leave their field alone.
    for (const auto &entry : table)
        if (item == QString::fromUtf8(entry.Item))
            return &entry;
    return nullptr;
}

// Thrown by the parsing helpers below and caught only in ComposeFormatSettings, which turns
// Message into a ceConversion result.
struct TConversionError
{
    QString Message;
};

// A 32-bit decimal integer with optional blanks around it and an optional sign.
std::int32_t toInt(const QString &text)
{
    bool ok = false;
    // Trimmed first, so " 28 " parses as 28; an empty or non-numeric text, or one outside 32 bits,
    // throws with the untrimmed text quoted.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw TConversionError{QStringLiteral("'%1' is not a valid integer value").arg(text)};
    return value;
}

std::int32_t thousandfold(std::int64_t value, const QString &text)
{
    // Multiplied in 64 bits so that the product cannot overflow before the range check: 3000000
    // kbit gives 3000000000, which is above the 32-bit maximum, so it throws.
    value *= 1000;
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min())
        throw TConversionError{QStringLiteral("'%1' is not a valid integer value").arg(text)};
    return std::int32_t(value);
}

std::int32_t audioBitRate(const QString &text)
{
    if (text == QStringLiteral("自动音频比特率"))
        return BitRateNotSet;
    // A text without a decimal point goes through toInt, so "128" gives 128000; "10.2" takes the
    // floating point branch below.
    if (!text.contains(u'.'))
        return thousandfold(toInt(text), text);
    bool ok = false;
    const double kbit = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(kbit))
        throw TConversionError{
            QStringLiteral("'%1' is not a valid floating point value").arg(text)};
    // Rounded rather than truncated: 10.2 × 1000 must give 10200 whatever the binary fraction.
    const double bits = std::round(kbit * 1000.0);
    // The rounded value is checked against the 32-bit range before the cast.
    if (bits > std::numeric_limits<std::int32_t>::max() ||
        bits < std::numeric_limits<std::int32_t>::min())
        throw TConversionError{
            QStringLiteral("'%1' is not a valid floating point value").arg(text)};
    return std::int32_t(bits);
}

// "CRF 28 (中等质量,推荐)": the constant rate factor of a quality item; -1 for a bit-rate item.
std::int32_t videoQuality(const QString &text)
{
    if (!text.startsWith(QStringLiteral("CRF ")))
        return -1;
    // The number runs from after "CRF " up to the parenthesis: in "CRF 28 (...)" the parenthesis
    // sits at 7, mid(4, 3) gives "28 ", and toInt trims it to 28; with no parenthesis the rest of
    // the text is taken.
    const qsizetype end = text.indexOf(u'(');
    return toInt(text.mid(4, end < 0 ? -1 : end - 4));
}

std::int32_t videoBitRate(const QString &text)
{
    if (text == QStringLiteral("无"))
        return BitRateNotSet;
    // "800 kbps" gives "800" and then 800000; a text without kbps leaves number empty, so toInt
    // throws.
    const qsizetype kbps = text.indexOf(QStringLiteral("kbps"));
    const QString number = kbps < 0 ? QString() : text.left(kbps).trimmed();
    return thousandfold(toInt(number), number);
}

std::int64_t clipMilliseconds(QString (&edits)[3])
{
    // Empty edits are written back as "00" into the caller's array. Hours, minutes and seconds 01,
    // 02, 30 sum in 64 bits to 3750 seconds, which is 3750000 ms.
    for (QString &edit : edits)
        if (edit.isEmpty())
            edit = QStringLiteral("00");
    const std::int64_t seconds =
        std::int64_t(toInt(edits[0])) * 3600 + std::int64_t(toInt(edits[1])) * 60 + toInt(edits[2]);
    return seconds * 1000;
}

void discReset(TFormatSettings &s, const TDiscEncoderItem &disc, const QString &outputFolder)
{
    // A disc job drops what steps 1-7 set and every encoder choice, and restores the unchanged
    // volume and the not-set bit rates; steps 10-13 may then set the audio codec, target, media
    // kind and volume again.
    s.ChosenTarget = QString::fromUtf8(disc.Target);
    s.TVStandard = QString::fromUtf8(disc.Standard);
    s.Channels.clear();
    s.SampleRate.clear();
    s.ChosenFrameSize.clear();
    s.ChosenFrameRate.clear();
    s.Aspect.clear();
    s.OutputFormat.clear();
    s.ChosenVideoTag.clear();
    s.ChosenVideoCodec.clear();
    s.ChosenAudioCodec.clear();
    s.Volume = VolumeUnchanged;
    s.ChosenVideoBitRate = BitRateNotSet;
    s.ChosenAudioBitRate = BitRateNotSet;
    // Only the output's file name is kept; it goes to ReplaceExtension with the suffix "_PAL.mpg"
    // (for PAL), and the result is joined to outputFolder.
    const QString suffix = QStringLiteral("_%1.mpg").arg(s.TVStandard);
    s.OutputFile =
        JoinFolder(outputFolder, ReplaceExtension(QFileInfo(s.OutputFile).fileName(), suffix));
}

// The number before ": " of a track item; 0 when the item is not a numbered track.
std::int32_t trackNumber(const QString &item)
{
    // "2: English SubRip" has its colon at 1, so left gives "2" and the result is 2; a colon at 0,
    // no colon, a non-number or a number below 1 all give 0.
    const qsizetype colon = item.indexOf(QStringLiteral(": "));
    bool ok = false;
    const int n = colon > 0 ? item.left(colon).toInt(&ok) : 0;
    return ok && n > 0 ? n : 0;
}

void composeTracks(TFormatSettings &s, const TChosenItems &items)
{
    // Every track field is set or cleared here, so only this call's choice remains; an empty
    // Subtitle means the list was not shown and leaves Subtitles empty.
    s.AudioTrack = trackNumber(items.AudioTrack);
    s.SubtitleTrack = 0;
    s.SubtitleFile.clear();
    s.Subtitles.clear();
    if (items.Subtitle.isEmpty())
        return;
    if (items.Subtitle == SubtitleNoneItem) {
        s.Subtitles = QStringLiteral("none");
        return;
    }
    // Any mode other than the burn item, including an empty one, gives keep.
    s.Subtitles =
        items.SubtitleMode == SubtitleBurnItem ? QStringLiteral("burn") : QStringLiteral("keep");
    // A subtitle item without a track number is taken as a file name and joined to SubtitleFolder;
    // "movie.srt" gives SubtitleTrack 0 and a SubtitleFile in that folder.
    s.SubtitleTrack = trackNumber(items.Subtitle);
    if (!s.SubtitleTrack)
        s.SubtitleFile = JoinFolder(items.SubtitleFolder, items.Subtitle);
}

void composeSteps(TFormatSettings &s, const TChosenItems &items, const QString &outputFolder)
{
    // 1-2: channels and sample rate.
    if (items.Channels == QStringLiteral("立体声"))
        s.Channels = QStringLiteral("2");
    else if (items.Channels == QStringLiteral("单声道"))
        s.Channels = QStringLiteral("1");
    // Channel items other than stereo and mono leave Channels as the given settings had it; the
    // automatic sample rate item becomes AUTO, and any other text is kept verbatim.
    s.SampleRate = items.SampleRate == QStringLiteral("自动音频采样率") ? QStringLiteral("AUTO")
                                                                        : items.SampleRate;
    // 3: audio bit rate; an empty list stops the composition here.
    s.ChosenAudioBitRate = audioBitRate(items.AudioBitRate);
    // 4-6: frame size, frame rate, scaling mode.
    const QString none = QStringLiteral("无");
    // Both the keep-original item and 无 clear the frame size (and, below, the frame rate). Aspect
    // is cleared only by 无, and any other scaling text keeps it.
    s.ChosenFrameSize = items.FrameSize == QStringLiteral("保持原分辨率") || items.FrameSize == none
                            ? QString()
                            : items.FrameSize;
    s.ChosenFrameRate = items.FrameRate == QStringLiteral("保持原帧速率") || items.FrameRate == none
                            ? QString()
                            : items.FrameRate;
    if (items.ScalingMode == QStringLiteral("普通视频4:3模式"))
        s.Aspect = QStringLiteral("4:3");
    else if (items.ScalingMode == QStringLiteral("宽屏视频16:9模式"))
        s.Aspect = QStringLiteral("16:9");
    else if (items.ScalingMode == none)
        s.Aspect.clear();
    // 7: video bit rate, or the quality that takes its place.
    s.ChosenVideoQuality = videoQuality(items.VideoBitRate);
    // A CRF item sets the quality and leaves the bit rate not set; otherwise the quality is -1,
    // and the text must parse as kbps or the composition throws.
    s.ChosenVideoBitRate =
        s.ChosenVideoQuality >= 0 ? BitRateNotSet : videoBitRate(items.VideoBitRate);
    // 8: video encoder, or the disc reset.
    if (const TVideoEncoderItem *encoder = findItem(VideoEncoders, items.VideoEncoder)) {
        // This branch sets the tag and container only when the row has them, so an earlier tag or
        // container stays otherwise.
        s.ChosenVideoCodec = QString::fromUtf8(encoder->Codec);
        if (encoder->Tag)
            s.ChosenVideoTag = QString::fromUtf8(encoder->Tag);
        if (encoder->Container)
            s.OutputFormat = QString::fromUtf8(encoder->Container);
    } else if (const TDiscEncoderItem *disc = findItem(DiscEncoders, items.VideoEncoder)) {
        // Reached only for a disc item; a text found in neither table leaves codec, tag and
        // container as they were.
        discReset(s, *disc, outputFolder);
    }
    // 9: picture effects. Built afresh, so that confirming again after a refused clip range does
    // not repeat the words.
    QStringList filters;
    if (items.HorizontalFlip)
        filters << QStringLiteral("hflip");
    if (items.VerticalFlip)
        filters << QStringLiteral("vflip");
    if (items.Negative)
        filters << QStringLiteral("negate");
    // Joined with commas, e.g. hflip,negate; with no effect chosen the result is an empty string.
    s.ChosenVideoFilters = filters.join(u',');
    s.KeepInterlace = items.KeepInterlace;
    // 10: audio encoder (after the disc reset: a disc job keeps the chosen audio encoder).
    if (const TTextPair *audio = findItem(AudioEncoders, items.AudioEncoder))
        s.ChosenAudioCodec = QString::fromUtf8(audio->Value);
    // 11-13: disc target, media kind, volume.
    s.ChosenTarget = items.DiscTarget;
    // ChosenTarget has just been replaced by the window's disc target, an empty one included, even
    // after a disc reset. A MediaKind other than Music or Vedio leaves AudioOnly as it was.
    if (items.MediaKind == QStringLiteral("Music"))
        s.AudioOnly = 1;
    else if (items.MediaKind == QStringLiteral("Vedio"))
        s.AudioOnly = 0;
    // An unknown volume text leaves Volume as it was, which for a disc job is the reset's 256.
    if (const TTextPair *volume = findItem(Volumes, items.Volume))
        s.Volume = QString::fromUtf8(volume->Value);
    composeTracks(s, items);
}

} // namespace

TComposeResult ComposeFormatSettings(const TFormatSettings &settings, const TChosenItems &items,
                                     const QString &outputFolder)
{
    // Works on a copy, so the caller's settings stay untouched; every path returns this copy,
    // filled as far as the composition got.
    TComposeResult result;
    result.Settings = settings;
    TFormatSettings &s = result.Settings;
    try {
        composeSteps(s, items, outputFolder);
        // 14: clip range.
        if (!items.ClipEnabled) {
            // With the clip box unticked, ClipStart becomes 0 while ClipLength keeps its earlier
            // value.
            s.ClipStart = 0;
            s.ClipMode = ClipModeNoSelect;
            return result;
        }
        // A copy, because clipMilliseconds writes "00" into empty edits.
        TChosenItems edits = items;
        const std::int64_t start = clipMilliseconds(edits.ClipStart);
        const std::int64_t stop = clipMilliseconds(edits.ClipStop);
        // DurationText holds whole seconds; an empty text throws as a conversion error.
        const std::int64_t duration = std::int64_t(toInt(items.DurationText)) * 1000;
        // Start 00:01:00 is 60000 and stop 00:02:30 is 150000, with duration "200" giving 200000;
        // this gives ClipStart 60000 and ClipLength 90000. A stop equal to the duration is
        // accepted.
        if (stop > duration) {
            result.Error = ceStopAfterDuration;
            result.Message = ClipStopAfterDurationMessage;
        } else if (stop <= start) {
            result.Error = ceStopNotAfterStart;
            result.Message = ClipStopNotAfterStartMessage;
        } else {
            s.ClipStart = start;
            s.ClipLength = stop - start;
            s.ClipMode = ClipModeSelect;
        }
    } catch (const TConversionError &e) {
        // Steps that ran before the throw stay in Settings, and the clip fields keep the values
        // the given settings had.
        result.Error = ceConversion;
        result.Message = e.Message;
    }
    return result;
}

TChosenItems PreselectedItems(const TPresetFill &fill)
{
    // Without a preset the ten list texts stay empty, so composing these items throws at the audio
    // bit rate; ClipEnabled stays false and the track fields stay empty.
    const auto text = [&](TChoiceList list) { return fill.Preset.Lists[list].SelectedText(); };
    TChosenItems items;
    if (fill.HasPreset) {
        items.VideoEncoder = text(clVideoEncoder);
        items.VideoBitRate = text(clVideoBitRate);
        items.FrameSize = text(clFrameSize);
        items.FrameRate = text(clFrameRate);
        items.AudioEncoder = text(clAudioEncoder);
        items.AudioBitRate = text(clAudioBitRate);
        items.SampleRate = text(clSampleRate);
        items.Channels = text(clChannels);
        items.ScalingMode = text(clScalingMode);
        items.Volume = text(clVolume);
    }
    items.MediaKind = fill.MediaKind;
    items.DiscTarget = fill.DiscTarget;
    return items;
}

std::optional<TClipDuration> ClipDurationFromMicroseconds(std::int64_t durationUs)
{
    if (durationUs < 0)
        return std::nullopt;
    // Whole seconds by truncation: 3725500000 microseconds gives 3725 s, which is 1 hour, 2
    // minutes and 5 seconds, i.e. "3725", "01", "02", "05"; more than 99 hours simply gives more
    // digits.
    const std::int64_t seconds = durationUs / 1000000;
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds - hours * 3600) / 60;
    const std::int64_t rest = seconds - hours * 3600 - minutes * 60;
    const auto two = [](std::int64_t v) {
        return QStringLiteral("%1").arg(qlonglong(v), 2, 10, QLatin1Char('0'));
    };
    return TClipDuration{QString::number(seconds), two(hours), two(minutes), two(rest)};
}

QString InputFormatForSource(const QString &sourceFile)
{
    // The text FileExtension returns is compared with .dat, ignoring case.
    return FileExtension(sourceFile).compare(QStringLiteral(".dat"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("mpeg")
               : QString();
}
