// Presets (built-in option lists and preset files) and the disc target presets.
#include "builtinpresets.h"
#include "customffmpeg.h"

#include "enginelog.h"
#include "ffmpeglogger.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// Converts by the string's length rather than its terminator, so the whole text is read as UTF-8.
QString qs(const std::string &text)
{
    return QString::fromUtf8(text.c_str(), qsizetype(text.size()));
}

// Lowers only the ASCII letters A to Z, byte by byte and without a locale; UTF-8 bytes of other
// letters pass unchanged.
std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The name is lowered and compared with each built-in name as stored, so only entries stored in
// lowercase can match; the first match wins and null means none.
const TBuiltinPreset *findBuiltinPreset(const std::string &name)
{
    const std::string key = lower(name);
    for (const TBuiltinPreset &p : kBuiltinPresets)
        if (p.name == key)
            return &p;
    return nullptr;
}

// The values index kNormRates, so the two lists must keep the same order.
enum TNorm { nmPAL, nmNTSC, nmFILM };

// The rate of a norm as the frame-rate option reads it.
const char *const kNormRates[] = {"25", "30000/1001", "24000/1001"};

// Only exact rates count: 25000 is PAL, while both 29970 and 23976 give NTSC, never FILM. Any
// other rate returns false and leaves *norm as it was.
bool normFromRate(std::int64_t milliHz, TNorm *norm)
{
    if (milliHz == 25000) {
        *norm = nmPAL;
        return true;
    }
    if (milliHz == 29970 || milliHz == 23976) {
        *norm = nmNTSC;
        return true;
    }
    return false;
}

// Rounds to the nearest milli-hertz, for example 30000/1001 = 29970.03 becomes 29970 and
// 24000/1001 = 23976.02 becomes 23976. Callers keep den nonzero.
std::int64_t milliHz(AVRational rate)
{
    return std::llround(double(rate.num) * 1000.0 / double(rate.den));
}

// One disc type: what the target preset sets. Empty texts and zero numbers leave the setting.
struct TTargetPreset
{
    const char *type;
    const char *videoCodec;
    const char *audioCodec;
    const char *format;
    const char *sizePal;
    const char *sizeNtsc;
    // When set, the GOP "g" becomes 15 for PAL and 18 for the other norms.
    bool setGop;
    const char *bitRate;
    const char *maxRate;
    const char *minRate;
    const char *bufSize;
    const char *flags;
    const char *audioBitRate;
    int sampleRate;
    // Read together with the task's channel count, which is changed only when it is 1.
    bool monoToStereo; // 1 channel becomes 2, others are kept
    bool forceStereo;
    const char *packetSize;
    const char *muxRate;
    // Applied only when above zero.
    float muxPreload;
    // Applied only when no frame aspect ratio has been given.
    const char *defaultAspect;
};

// clang-format off
const TTargetPreset kTargetPresets[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", "352x288", "352x240", true, "1150000", "1150000", "1150000", "327680", "", "224000", 44100, false, true, "2324", "1411200", 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "svcd", "480x576", "480x480", true, "2040000", "2516000", "0", "1835008", "+scan_offset", "224000", 44100, true, false, "2324", "", 0.0f, "4:3"},
    {"dvd", "mpeg2video", "ac3", "dvd", "720x576", "720x480", true, "6000000", "9000000", "0", "1835008", "", "448000", 48000, true, false, "2048", "10080000", 0.0f, "16:9"},
    {"dv", "", "", "dv", "720x576", "720x480", false, "", "", "", "", "", "", 48000, false, true, "", "", 0.0f, ""},
    {"dv50", "", "", "dv", "720x576", "720x480", false, "", "", "", "", "", "", 48000, false, true, "", "", 0.0f, ""},
};
// clang-format on

// The norm of the first video stream of the task's inputs whose rate names one.
bool normOfInputs(const TCustomFFmpeg &task, TNorm *norm)
{
    // Inputs and their streams are searched in order; a null context is skipped, and so is each
    // stream whose rate names no norm.
    for (int i = 0; i < task.InputCount(); ++i) {
        const AVFormatContext *ic = task.InputContext(i);
        for (unsigned s = 0; ic && s < ic->nb_streams; ++s) {
            const AVStream *st = ic->streams[s];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                continue;
            // The stream's frame rate stands for the decoder time base of the older
            // libraries, which FFmpeg no longer fills in before decoding.
            AVRational rate = st->avg_frame_rate;
            // An unset average rate falls back to the stream's r_frame_rate before the norm test.
            if (rate.num <= 0 || rate.den <= 0)
                rate = st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0 && normFromRate(milliHz(rate), norm))
                return true;
        }
    }
    return false;
}

// The norm named, else that of the pending frame rate or of the inputs, else the fallback.
TNorm targetNorm(const TCustomFFmpeg &task, const std::string &normText,
                 const std::string &fallbackNorm)
{
    // An explicit norm must be spelt exactly in lowercase; any other text goes on to the rate
    // checks.
    if (normText == "pal")
        return nmPAL;
    if (normText == "ntsc")
        return nmNTSC;
    if (normText == "film")
        return nmFILM;
    const TOptionState &opt = task.m_opt;
    // Guards the division inside milliHz.
    if (opt.frameRate.den == 0)
        throw FFmpegException(QStringLiteral("frame_rate is invalid."));
    TNorm norm = nmPAL;
    // The pending frame rate is tried first, then the inputs; a fallback other than "film" or
    // "ntsc" gives PAL.
    if (!normFromRate(milliHz(opt.frameRate), &norm) && !normOfInputs(task, &norm))
        norm = fallbackNorm == "film" ? nmFILM : fallbackNorm == "ntsc" ? nmNTSC : nmPAL;
    // The message tells only PAL apart, so FILM is reported as NTSC.
    if (opt.verbose > 0)
        EngineLog(QString(), llVerbose,
                  QStringLiteral("Assuming %1 for target.")
                      .arg(norm == nmPAL ? QStringLiteral("PAL") : QStringLiteral("NTSC")));
    return norm;
}

// The bit rates, buffer and packet sizes of a disc target.
void applyTargetRates(TCustomFFmpeg &task, const TTargetPreset &preset)
{
    // clang-format off
    const std::pair<const char *, const char *> settings[] = {
        {"b", preset.bitRate},
        {"maxrate", preset.maxRate},
        {"minrate", preset.minRate},
        {"bufsize", preset.bufSize},
        {"flags", preset.flags},
        {"ab", preset.audioBitRate},
        {"packetsize", preset.packetSize},
        {"muxrate", preset.muxRate},
    };
    // clang-format on
    for (const auto &[name, value] : settings)
        if (*value)
            task.SetGenericOption(name, value);
}

} // namespace

// Built-in lists are searched unless the kind starts with 'f'; when none is found, the name is
// read as a file path. The text holds one "key=value" setting per line.
void TCustomFFmpeg::ApplyPreset(const std::string &kind, const std::string &name)
{
    if (kind.empty() || name.empty())
        return;
    std::string text;
    std::string usedName = name;
    bool found = false;
    if (kind[0] != 'f') {
        const TBuiltinPreset *preset = findBuiltinPreset(name);
        if (!preset) {
            std::string prefix;
            const std::string &video = m_opt.kind(AVMEDIA_TYPE_VIDEO).codecName;
            const std::string &audio = m_opt.kind(AVMEDIA_TYPE_AUDIO).codecName;
            // The prefix comes from the codec of the kind's own type; when that codec is unset,
            // the subtitle codec is used. For example, kind "vpre", video codec "libx264" and name
            // "slow" look up "libx264-slow".
            if (kind[0] == 'v' && !video.empty())
                prefix = video;
            else if (kind[0] == 'a' && !audio.empty())
                prefix = audio;
            else
                prefix = m_opt.kind(AVMEDIA_TYPE_SUBTITLE).codecName;
            if (!prefix.empty()) {
                preset = findBuiltinPreset(prefix + "-" + name);
                if (preset)
                    usedName = prefix + "-" + name;
            }
        }
        if (preset) {
            text = std::string(preset->text);
            found = true;
        }
    }
    // The error names the file path, even after a built-in lookup has failed.
    if (!found) {
        const QString fileName = qs(name);
        QFile file(fileName);
        if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
            throw FFmpegException(QStringLiteral("Preset \"%1\" not found").arg(fileName));
        const QByteArray content = file.readAll();
        text.assign(content.constData(), std::size_t(content.size()));
        usedName = name;
    }

    // Both CRLF and a lone CR become LF, so files from any platform split into the same lines.
    QString all = qs(text).trimmed();
    all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &rawLine : all.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        // The split is at the first '=', so a value may itself contain '='; a line without one has
        // an empty value and throws.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? line : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (key.isEmpty() || value.isEmpty())
            throw FFmpegException(
                QStringLiteral("%1: Invalid syntax: \"%2\"").arg(qs(usedName), line));
        const QString lowerKey = key.toLower();
        // Codec keys go through ApplyOption under the lowered key; all other keys keep their case
        // for SetGenericOption, and any it rejects throw with the parsed pair.
        if (lowerKey == QLatin1String("acodec") || lowerKey == QLatin1String("vcodec") ||
            lowerKey == QLatin1String("scodec")) {
            ApplyOption(lowerKey.toStdString(), value.toStdString());
        } else if (!SetGenericOption(key.toStdString(), value.toStdString())) {
            throw FFmpegException(
                QStringLiteral("%1: Invalid option or argument: \"%2\", parsed as \"%3\" = \"%4\"")
                    .arg(qs(usedName), line, key, value));
        }
    }
}

// The norm is resolved before the target is looked up, so an invalid frame rate throws even for an
// unknown target. The lookup keeps the last type that matches.
void TCustomFFmpeg::ApplyTargetPreset(const std::string &target, const std::string &normText,
                                      const std::string &fallbackNorm)
{
    const TNorm norm = targetNorm(*this, normText, fallbackNorm);
    const TTargetPreset *preset = nullptr;
    for (const TTargetPreset &p : kTargetPresets)
        if (target == p.type)
            preset = &p;
    if (!preset)
        throw FFmpegException(QStringLiteral("Unknown target type"));

    const bool pal = norm == nmPAL;
    if (*preset->videoCodec)
        ApplyOption("vcodec", preset->videoCodec);
    if (*preset->audioCodec)
        ApplyOption("acodec", preset->audioCodec);
    // Format and size are always set; "dv" and "dv50" share the "dv" format and differ only in
    // pixel format.
    ApplyOption("f", preset->format);
    ApplyOption("s", pal ? preset->sizePal : preset->sizeNtsc);
    if (target == "dv50")
        ApplyOption("pix_fmt", "yuv422p");
    else if (target == "dv")
        ApplyOption("pix_fmt", pal ? "yuv420p" : "yuv411p");
    // FILM takes the 24000/1001 rate but counts as non-PAL, so it also gets the NTSC size and a
    // GOP of 18.
    ApplyOption("r", kNormRates[norm]);
    if (preset->setGop)
        SetGenericOption("g", pal ? "15" : "18");
    applyTargetRates(*this, *preset);
    // Assigned unconditionally; every entry in the table carries a nonzero rate.
    m_opt.audioSampleRate = preset->sampleRate;
    // VCD, DV and DV50 always force stereo; SVCD and DVD change only a one-channel setting.
    if (preset->forceStereo || (preset->monoToStereo && m_opt.audioChannels == 1))
        m_opt.audioChannels = 2;
    if (preset->muxPreload > 0)
        m_opt.muxPreload = preset->muxPreload;
    // A zero aspect counts as unset, so an aspect given before the target is kept.
    if (*preset->defaultAspect && m_opt.frameAspectRatio == 0.0f) {
        ApplyOption("aspect", preset->defaultAspect);
        EngineLog(QString(), llInfo,
                  QStringLiteral("Assuming %1 for aspect ratio").arg(preset->defaultAspect));
    }
}
