#include "jobrecords.h"

#include "composition.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

struct TNamedNumber
{
    const char *Name;
    std::int32_t Value;
};

constexpr TNamedNumber Targets[] = {{"vcd", 1}, {"svcd", 2}, {"dvd", 3}};
constexpr TNamedNumber TargetNorms[] = {{"PAL", 1}, {"NTSC", 2}};

template<std::size_t N>
std::int32_t lookup(const TNamedNumber (&table)[N], const QString &name, std::int32_t otherwise)
{
    for (const TNamedNumber &entry : table)
        if (name == QLatin1String(entry.Name))
            return entry.Value;
    return otherwise;
}

// The texts stem from the value lists, so they are numbers; a damaged one leaves the field unset
// rather than passing 0 to the engine.
void setNumber(std::int32_t &field, const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok)
        field = value;
}

// Speed settings of today's encoders, chosen so that a 1080p picture converts near real time on
// two cores (bench/newformats_vs_ffmpeg.sh measures them), and what their rate control needs for
// the quality to rule: VP9 and AV1 take a bit rate over the rate factor unless it is 0.
struct TEncoderTuning
{
    const char *Encoder;
    const char *Options;        // extended option text, one entry a line
    const char *QualityOptions; // added with a rate factor
};

// clang-format off
const TEncoderTuning EncoderTunings[] = {
    {"libx265", "preset=superfast\nx265-params=log-level=error", ""},
    {"libvpx-vp9", "deadline=realtime\ncpu-used=8\nrow-mt=1", "b=0"},
    {"libsvtav1", "preset=12", "b=0"},
};
// clang-format on

void appendOption(QString &text, const QString &entry)
{
    if (entry.isEmpty())
        return;
    if (!text.isEmpty())
        text += u'\n';
    text += entry;
}

// Players of MP4 and QuickTime files take HEVC only under the "hvc1" tag (the muxer's default,
// "hev1", plays in few of them).
bool wantsHvc1(const TFormatSettings &s)
{
    return s.ChosenVideoCodec == QStringLiteral("libx265") &&
           (s.OutputExtHint == QStringLiteral(".mp4") || s.OutputExtHint == QStringLiteral(".mov"));
}

// The track choice in the engine's vocabulary.
void appendTrackOptions(QString &text, const TFormatSettings &s)
{
    if (s.KeepAllTracks)
        appendOption(text, QStringLiteral("all_tracks=1"));
    if (s.AudioTrack > 0)
        appendOption(text, QStringLiteral("audio_track=%1").arg(s.AudioTrack));
    if (!s.Subtitles.isEmpty())
        appendOption(text, QStringLiteral("subtitles=") + s.Subtitles);
    if (s.SubtitleTrack > 0)
        appendOption(text, QStringLiteral("subtitle_track=%1").arg(s.SubtitleTrack));
    if (!s.SubtitleFile.isEmpty())
        appendOption(text, QStringLiteral("subtitle_file=") + s.SubtitleFile);
}

} // namespace

TJobRecords MakeJobRecords(const TFormatSettings &s, const QString &sourceFile,
                           const QString &outputName, bool singleFile)
{
    TJobRecords job;
    TInputOptions &in = job.Input;
    in.FileName = sourceFile;
    in.FileFormat = InputFormatForSource(sourceFile);
    in.StartTime = singleFile && s.ClipStart > 0 ? s.ClipStart * 1000 : 0;

    TOutputOptions &out = job.Output;
    out.FileName = outputName;
    if (!s.Channels.isEmpty())
        setNumber(out.AudioChannels, s.Channels);
    if (!s.SampleRate.isEmpty() && s.SampleRate != QStringLiteral("AUTO"))
        setNumber(out.AudioSampleRate, s.SampleRate);
    if (!s.ChosenFrameSize.isEmpty())
        out.FrameSize = s.ChosenFrameSize;
    if (!s.ChosenFrameRate.isEmpty())
        out.FrameRate = s.ChosenFrameRate;
    if (!s.ChosenTarget.isEmpty())
        out.Target = lookup(Targets, s.ChosenTarget, 0);
    out.TargetNorm = lookup(TargetNorms, s.TVStandard, 0);
    if (singleFile && s.ClipMode == ClipModeSelect)
        out.RecordingTime = s.ClipLength * 1000;
    else if (singleFile)
        out.StartTime = 0;
    if (s.Volume != VolumeUnchanged)
        setNumber(out.AudioVolume, s.Volume);
    out.DisableVideo = s.AudioOnly != 0;
    if (!s.Aspect.isEmpty())
        out.AspectRatio = s.Aspect;
    if (s.ChosenVideoBitRate != BitRateNotSet)
        out.VideoBitrate = s.ChosenVideoBitRate;
    if (s.ChosenAudioBitRate != BitRateNotSet)
        out.AudioBitrate = s.ChosenAudioBitRate;
    if (!s.OutputFormat.isEmpty())
        out.FileFormat = s.OutputFormat;
    if (!s.ChosenVideoFilters.isEmpty())
        out.VideoFilters = s.ChosenVideoFilters;
    // Interlaced sources are deinterlaced unless the user keeps their fields.
    if (s.KeepInterlace)
        appendOption(out.ExtOptions, QStringLiteral("autodeinterlace=0"));
    if (!s.ChosenVideoTag.isEmpty())
        out.VideoTag = s.ChosenVideoTag;
    if (!s.ChosenVideoCodec.isEmpty()) {
        out.VideoCodec = s.ChosenVideoCodec;
        if (s.ChosenVideoCodec == QStringLiteral("libx264"))
            out.VideoPreset = QStringLiteral("libx264-default");
        if (s.ChosenVideoCodec == QStringLiteral("mpeg4")) {
            // Only AVI carries the DivX/XviD fourcc; other containers take the codec's own tag.
            const bool avi = s.OutputExtHint == QStringLiteral(".avi");
            if (avi && (s.ChosenVideoTag == QStringLiteral("DX50") ||
                        s.ChosenVideoTag == QStringLiteral("XVID")))
                out.VideoTag = s.ChosenVideoTag;
            else
                out.VideoTag.clear();
        }
    }
    if (!s.ChosenAudioCodec.isEmpty() && s.ChosenAudioCodec != QStringLiteral("AUTO"))
        out.AudioCodec = s.ChosenAudioCodec;
    if (wantsHvc1(s))
        out.VideoTag = QStringLiteral("hvc1");
    if (s.ChosenVideoQuality >= 0 && !s.ChosenVideoCodec.isEmpty())
        appendOption(out.ExtOptions, QStringLiteral("crf=%1").arg(s.ChosenVideoQuality));
    appendTrackOptions(out.ExtOptions, s);
    for (const TEncoderTuning &t : EncoderTunings) {
        if (s.ChosenVideoCodec != QLatin1String(t.Encoder))
            continue;
        appendOption(out.ExtOptions, QString::fromUtf8(t.Options));
        if (s.ChosenVideoQuality >= 0)
            appendOption(out.ExtOptions, QString::fromUtf8(t.QualityOptions));
    }
    return job;
}

namespace {

// Filters that touch nothing but the picture. Their arguments are held to plain words and
// numbers, so no file name, escape or second graph can hide in them.
// clang-format off
const char *const PictureFilters[] = {
    "hflip", "vflip", "negate", "transpose", "yadif", "bwdif", "scale", "zscale", "tonemap",
    "format", "setsar", "setdar", "pad", "crop", "fps", "setparams", "colorspace",
};
// clang-format on

bool plainArguments(const QString &text)
{
    for (const QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral("_.:=+-").contains(c))
            return false;
    return true;
}

bool composedFilter(const QString &filter)
{
    const int eq = filter.indexOf(u'=');
    const QString name = eq < 0 ? filter : filter.left(eq);
    for (const char *known : PictureFilters)
        if (name == QLatin1String(known))
            return eq < 0 || plainArguments(filter.mid(eq + 1));
    return false;
}

// A subtitle file the options window offers: beside the source, with its base name and a
// subtitle extension. Any other file would be read into the picture of the output.
bool subtitleBesideSource(const QString &file, const QString &source)
{
    const QFileInfo sub(file), src(source);
    static const QStringList extensions{"srt", "ass", "ssa"};
    return sub.isAbsolute() && sub.absolutePath() == src.absolutePath() &&
           sub.completeBaseName() == src.completeBaseName() &&
           extensions.contains(sub.suffix().toLower());
}

bool composedExtEntry(const QString &line, const QString &source)
{
    const int eq = line.indexOf(u'=');
    const QString name = line.left(eq);
    const QString value = eq < 0 ? QString() : line.mid(eq + 1);
    bool number = false;
    if (name == QStringLiteral("crf"))
        return value.toInt(&number) >= 0 && number;
    if (name == QStringLiteral("audio_track") || name == QStringLiteral("subtitle_track"))
        return value.toInt(&number) > 0 && number;
    if (name == QStringLiteral("subtitles"))
        return value == QStringLiteral("none") || value == QStringLiteral("keep") ||
               value == QStringLiteral("burn");
    if (name == QStringLiteral("all_tracks"))
        return value == QStringLiteral("1");
    if (name == QStringLiteral("autodeinterlace"))
        return value == QStringLiteral("0");
    if (name == QStringLiteral("subtitle_file"))
        return subtitleBesideSource(value, source);
    // The clip range as a time: digits, colons and a decimal point only.
    if (name == QStringLiteral("ss") || name == QStringLiteral("t"))
        return !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
            return c.isDigit() || c == u':' || c == u'.';
        });
    for (const TEncoderTuning &t : EncoderTunings)
        for (const char *list : {t.Options, t.QualityOptions})
            if (QString::fromUtf8(list).split(u'\n').contains(line))
                return true;
    return false;
}

// The option's name as the engine reads an entry of the extended option text.
QString entryName(const QString &line)
{
    const int eq = line.indexOf(u'=');
    return (eq < 0 ? line : line.left(eq)).trimmed().toLower();
}

QStringList extEntries(QString text)
{
    text.replace(QStringLiteral("<CRLF>"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList entries;
    for (const QString &line : text.split(u'\n'))
        if (!line.trimmed().isEmpty())
            entries << line.trimmed();
    return entries;
}

} // namespace

QString UncomposedOption(const TInputOptions &input, const TOutputOptions &output)
{
    if (!input.ExtOptions.trimmed().isEmpty())
        return entryName(extEntries(input.ExtOptions).value(0));
    if (!input.FileFormat.isEmpty() && input.FileFormat != QStringLiteral("mpeg"))
        return QStringLiteral("f");
    if (!output.FileFormat.isEmpty() && output.FileFormat != QStringLiteral("mov") &&
        output.FileFormat != QStringLiteral("asf"))
        return QStringLiteral("f");
    if (output.VideoHook)
        return QStringLiteral("vhook");
    if (!output.VideoPreset.isEmpty() && output.VideoPreset != QStringLiteral("libx264-default"))
        return QStringLiteral("vpre");
    if (!output.AudioPreset.isEmpty())
        return QStringLiteral("apre");
    if (!output.SubtitlePreset.isEmpty())
        return QStringLiteral("spre");
    if (!output.VideoFilters.isEmpty())
        for (const QString &filter : output.VideoFilters.split(u','))
            if (!composedFilter(filter))
                return QStringLiteral("vf");
    for (const QString &entry : extEntries(output.ExtOptions))
        if (!composedExtEntry(entry, input.FileName))
            return entryName(entry);
    return QString();
}
