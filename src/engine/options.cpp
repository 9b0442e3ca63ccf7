// The option vocabulary: one table from option name to the handler that applies its value.
#include "customffmpeg.h"
#include "framehookmodules.h"
#include "framesize.h"
#include "genericoptions.h"

#include "enginelog.h"
#include "ffmpeglogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

// Limits of the map lists: 20 streams for each of up to 20 files, one metadata map per file.
constexpr std::size_t kMaxStreamMaps = 20 * 20;
// Once a list holds this many entries, further "map" or "map_meta_data" values are dropped without
// an error or a log line.
constexpr std::size_t kMaxMetaDataMaps = 20;

void logLine(TLogLevel level, const QString &text)
{
    EngineLog(QString(), level, text);
}

QString qs(const std::string &text)
{
    // The explicit byte count carries the whole std::string across, embedded NUL bytes included,
    // instead of stopping at the first one.
    return QString::fromUtf8(text.c_str(), qsizetype(text.size()));
}

// Every bad value in this file leaves through FFmpegException; [[noreturn]] lets callers use it as
// the last step of a branch with no return after it.
[[noreturn]] void raise(const QString &message)
{
    throw FFmpegException(message);
}

std::string_view trimSpaces(std::string_view text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching isspace as negative values;
    // all-blank text ends up empty.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A decimal integer, the whole text (surrounding blanks allowed).
std::int64_t toInt64(const std::string &value, std::int64_t low, std::int64_t high)
{
    // Only blanks at the ends are dropped here; the error message below still quotes the caller's
    // untrimmed text.
    const std::string text(trimSpaces(value));
    const char *p = text.c_str();
    char *end = nullptr;
    // strtoll sets errno only on failure, so it is cleared first; a leftover ERANGE from an
    // earlier call would otherwise reject a good value.
    errno = 0;
    // Base 10 only: "0x10" stops at 'x' and is refused, and "010" reads as ten.
    const long long v = std::strtoll(p, &end, 10);
    const bool digits = !text.empty() && std::isdigit(static_cast<unsigned char>(text.back()));
    // Each check refuses a different input: "" is empty, "abc" leaves end at p, "4x" leaves *end
    // at 'x', "99999999999999999999" sets ERANGE, and a value outside [low, high] is out of range.
    // For example, "  42 " is trimmed to "42" and accepted.
    if (text.empty() || *end || end == p || errno == ERANGE || !digits || v < low || v > high ||
        text.find_first_of(" \t") != std::string::npos)
        raise(QStringLiteral("'%1' is not a valid integer value").arg(qs(value)));
    return v;
}

int toInt(const std::string &value)
{
    // The range is INT_MIN..INT_MAX, so the cast to int never truncates.
    return int(toInt64(value, INT_MIN, INT_MAX));
}

double toFloat(const std::string &value)
{
    const std::string text(trimSpaces(value));
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Only digits, signs, the point and exponent letters are allowed, so strtod's other spellings
    // such as "inf", "nan" or hexadecimal "0x1p3" are refused.
    const bool plain = text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    // isfinite catches overflow: "1e999" passes the character test, but strtod returns HUGE_VAL
    // for it.
    if (text.empty() || *end || !plain || !std::isfinite(v))
        raise(QStringLiteral("'%1' is not a valid floating point value").arg(qs(value)));
    return v;
}

bool toSwitch(const std::string &value)
{
    // Any text except exactly "0" turns a switch on, including the empty string and "false".
    return value != "0";
}

std::int64_t toTime(const std::string &name, const std::string &value, bool duration)
{
    std::int64_t us = 0;
    // av_parse_time returns microseconds. With the duration flag set, "90" and "00:01:30" both
    // give 90000000; with the flag clear, the text is read as a date.
    if (ff::av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0)
        raise(QStringLiteral("Invalid %1 specification for %2: %3")
                  .arg(duration ? QStringLiteral("duration") : QStringLiteral("date"), qs(name),
                       qs(value)));
    return us;
}

// strtol with base detection as the file/stream index lists were always read; advances p.
long readIndex(const char *&p)
{
    char *end = nullptr;
    // Base 0 takes the C prefixes, so "0x1" is hexadecimal and "010" is eight. With no digits at
    // all, the result is 0 and p does not move.
    const long v = std::strtol(p, &end, 0);
    // Moving p past the number lets the caller look at the separator that follows and step over
    // it.
    p = end;
    return v;
}

std::uint32_t fourCC(const std::string &value, const char *kind)
{
    // The kind word ("video", "audio", "subtitle") is used only in the error message.
    if (value.size() != 4)
        raise(QStringLiteral("%1 tag parameter must be 4 chars").arg(QLatin1String(kind)));
    const auto *b = reinterpret_cast<const unsigned char *>(value.data());
    // Packs the first character into the low byte, so "abcd" becomes 'a' | 'b'<<8 | 'c'<<16 |
    // 'd'<<24. The last byte is widened to uint32 first, so a byte of 0x80 or more does not shift
    // into the sign bit of int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

TQuantMatrix parseMatrix(const std::string &text)
{
    TQuantMatrix m{};
    const char *p = text.c_str();
    for (int i = 0; i < 64; ++i) {
        // atoi reads 0 from a coefficient that is not a number, and the cast to uint16 wraps
        // values outside 0..65535.
        m[i] = std::uint16_t(std::atoi(p));
        // Stopping at the 64th coefficient means any text after it is ignored, and no comma is
        // needed after it.
        if (i == 63)
            break;
        p = std::strchr(p, ',');
        if (!p)
            raise(QStringLiteral("Syntax error in matrix \"%1\" at coeff %2").arg(qs(text)).arg(i));
        ++p;
    }
    return m;
}

void logPixelFormats()
{
    logLine(llInfo, QStringLiteral("Pixel formats:"));
    // Format ids are tried upward from 0 until the descriptor lookup returns null. The columns are
    // name, component count and bits per pixel.
    for (int f = 0;; ++f) {
        const AVPixFmtDescriptor *d = ff::av_pix_fmt_desc_get(AVPixelFormat(f));
        if (!d)
            break;
        logLine(llInfo, QString::asprintf("%-16s %7d %10d", d->name, int(d->nb_components),
                                          ff::av_get_bits_per_pixel(d)));
    }
}

void logSampleFormats()
{
    logLine(llInfo, QStringLiteral("name   depth"));
    for (int f = 0; f < AV_SAMPLE_FMT_NB; ++f) {
        // Ids without a name are skipped; depth is shown in bits, as bytes per sample times 8.
        const char *name = ff::av_get_sample_fmt_name(AVSampleFormat(f));
        if (name)
            logLine(llInfo, QString::asprintf("%-6s   %2d", name,
                                              ff::av_get_bytes_per_sample(AVSampleFormat(f)) * 8));
    }
}

using THandler = void (*)(TCustomFFmpeg &task, const std::string &name, const std::string &value);

// A table row. The name is a string_view onto a literal, so the whole table is built at compile
// time and needs no allocation.
struct TOptionEntry
{
    std::string_view name;
    THandler apply;
};

void doNothing(TCustomFFmpeg &, const std::string &name, const std::string &)
{
    // The value is ignored; only the option name is logged.
    logLine(llInfo, QStringLiteral("Do nothing: option - ") + qs(name));
}

void refuse(TCustomFFmpeg &, const std::string &name, const std::string &)
{
    raise(QStringLiteral("TODO: option - ") + qs(name));
}

void refusePad(TCustomFFmpeg &, const std::string &, const std::string &)
{
    raise(QStringLiteral("Please use vfilters=pad"));
}

// "b", "vb", "ab": through the generic setter; the value is bits per second.
void bitrate(TCustomFFmpeg &task, const std::string &name, const std::string &value)
{
    // The value goes to the holders first. It is then read back as the number "b" that the holder
    // stored: from the audio holder for "ab", and from the video holder for "b" and "vb".
    task.SetGenericOption(name, value);
    AVCodecContext *holder =
        task.m_opt.holders.codec[name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
    std::int64_t rate = 0;
    // A stored 500 warns, because it is below 1000. No warning is given if there is no holder or
    // the read-back fails.
    if (holder && ff::av_opt_get_int(holder, "b", 0, &rate) >= 0 && rate < 1000)
        logLine(llWarning, QStringLiteral("WARNING: The bitrate parameter is set too low. It takes "
                                          "bits/s as argument, not kbits/s"));
}

// Band and Extent pick the fields to change, for example frameTopBand with frameHeight; Vertical
// only chooses the error text.
template<int TOptionValues::*Band, int TOptionValues::*Extent, bool Vertical>
void crop(TCustomFFmpeg &task, const std::string &, const std::string &value)
{
    const int band = toInt(value);
    // A band of zero or less is a no-op: nothing is checked or changed.
    if (band <= 0)
        return;
    TOptionState &o = task.m_opt;
    // The extent starts at 0 until "s" sets a size, so any positive crop given before "s" raises
    // here.
    if (band >= o.*Extent)
        raise(Vertical
                  ? QStringLiteral("Vertical crop dimensions are outside the range of the "
                                   "original image.\nRemember to crop first and scale second.")
                  : QStringLiteral("Horizontal crop dimensions are outside the range of the "
                                   "original image.\nRemember to crop first and scale second."));
    logLine(llWarning, QStringLiteral("CropXXX is deprecated in favor of the crop avfilter"));
    o.*Band = band;
    // The extent shrinks, so a later crop is checked against what remains. Height 480 with croptop
    // 40 leaves 440; a cropbottom of 440 then raises.
    o.*Extent -= band;
}

// "vcodec", "acodec", "scodec": a pending encoder (or, for an input, decoder) name.
template<AVMediaType Type>
void codecName(TCustomFFmpeg &task, const std::string &, const std::string &value)
{
    TOptionState &o = task.m_opt;
    // "copy" sets only the stream-copy flag and leaves the codec name and the holder as they were.
    if (value == "copy") {
        o.kind(Type).streamCopy = true;
        return;
    }
    o.kind(Type).codecName = value;
    // The name is stored as typed, but the holder is bound with the name translated by
    // CompatEncoderName. Per the header, values already set are carried over to the new holder.
    BindCodecHolder(o.holders, Type, CompatEncoderName(value));
}

template<AVMediaType Type>
void bitstreamFilter(TCustomFFmpeg &task, const std::string &, const std::string &value)
{
    // Only the part before '=' is used as the filter name, so "name=args" drops its arguments.
    const std::string name = CompatBitstreamFilterName(value.substr(0, value.find('=')));
    // A name that the compat translation turns into an empty string is ignored, without an error.
    if (name.empty())
        return;
    if (!ff::av_bsf_get_by_name(name.c_str()))
        raise(QStringLiteral("Unknown bitstream filter %1").arg(qs(name)));
    // Appending means repeated options build a chain in the order they were given.
    task.m_opt.kind(Type).bitstreamFilters.push_back(name);
}

template<AVMediaType Type>
void newStream(TCustomFFmpeg &task, const std::string &, const std::string &)
{
    // The value is ignored; NewStreamOption gets only the media kind.
    task.NewStreamOption(Type);
}

void preset(TCustomFFmpeg &task, const std::string &name, const std::string &value)
{
    task.ApplyPreset(name, value);
}

// Wraps one statement in a captureless lambda with the handler signature, so it converts to
// THandler. Inside the statement, the task is t and the value is v; the name parameter is unnamed.
#define STATE(field) [](TCustomFFmpeg &t, const std::string &, const std::string &v) { field; }

// ApplyOption scans this table in order and uses the first row whose name matches exactly, with
// case counted.
const TOptionEntry kOptions[] = {
    // General and file options
    {"L", doNothing}, {"h", doNothing}, {"version", doNothing}, {"formats", doNothing},
    {"codecs", doNothing}, {"bsfs", doNothing}, {"protocols", doNothing},
    {"filters", doNothing}, {"i", doNothing}, {"y", doNothing}, {"benchmark", doNothing},
    {"timelimit",
     [](TCustomFFmpeg &, const std::string &, const std::string &) {
         logLine(llWarning, QStringLiteral("Warning: -timelimit not implemented on Windows"));
     }},
    {"threads", refuse},
    {"loglevel",
     [](TCustomFFmpeg &, const std::string &, const std::string &v) {
         try {
             // An invalid_argument from the logger is rethrown as FFmpegException, the same
             // exception as every other bad value here.
             DefaultLogger()->SetLogLevelByName(qs(v));
         } catch (const std::invalid_argument &e) {
             raise(QString::fromUtf8(e.what()));
         }
     }},
    {"f",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // An empty value keeps the format already pending.
         if (v.empty())
             return;
         std::string name = v;
         // pgmyuv is handled as image2, with a flag kept for later readers of the state.
         if (name == "pgmyuv") {
             name = "image2";
             t.m_opt.pgmyuvCompatibility = true;
             logLine(llInfo, QStringLiteral("pgmyuv format is deprecated, use image2"));
         }
         t.m_opt.formatName = name;
         BindFormatHolder(t.m_opt.holders, name);
     }},
    {"map",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // Syntax is "file:stream[:syncfile:syncstream]"; any single character between the numbers
         // is skipped as the separator.
         TStreamMap m;
         const char *p = v.c_str();
         m.fileIndex = int(readIndex(p));
         if (*p)
             ++p;
         m.streamIndex = int(readIndex(p));
         // "0:1" syncs stream 1 of file 0 to itself; "0:1:1:0" syncs it to stream 0 of file 1.
         if (*p) {
             ++p;
             m.syncFileIndex = int(readIndex(p));
             if (*p)
                 ++p;
             m.syncStreamIndex = int(readIndex(p));
         } else {
             m.syncFileIndex = m.fileIndex;
             m.syncStreamIndex = m.streamIndex;
         }
         if (t.m_opt.streamMaps.size() < kMaxStreamMaps)
             t.m_opt.streamMaps.push_back(m);
     }},
    {"map_meta_data",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         TMetaDataMap m;
         const char *p = v.c_str();
         // The output file comes first: "1:0" gives output file 1 the metadata of input file 0.
         m.outFile = int(readIndex(p));
         if (*p)
             ++p;
         m.inFile = int(readIndex(p));
         if (t.m_opt.metaDataMaps.size() < kMaxMetaDataMaps)
             t.m_opt.metaDataMaps.push_back(m);
     }},
    {"t",
     [](TCustomFFmpeg &t, const std::string &n, const std::string &v) {
         const std::int64_t length = toTime(n, v, true);
         // Caught here, before the output file is made: a run would "succeed" with a file
         // that holds no stream.
         if (length <= 0)
             raise(QStringLiteral("Clip length %1=%2 leaves nothing to convert")
                       .arg(qs(n), qs(v)));
         // Both fields get the same microsecond value: "90" stores 90000000.
         t.m_opt.recordingTime = length;
         t.SetExpectedDuration(t.m_opt.recordingTime);
     }},
    {"fs", STATE(t.m_opt.limitFileSize = toInt64(v, INT64_MIN, INT64_MAX))},
    {"ss",
     [](TCustomFFmpeg &t, const std::string &n, const std::string &v) {
         t.m_opt.startTime = toTime(n, v, true);
     }},
    {"itsoffset",
     [](TCustomFFmpeg &t, const std::string &n, const std::string &v) {
         t.m_opt.inputTsOffset = toTime(n, v, true);
     }},
    {"itsscale",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // Syntax is "stream:scale". A scale that strtod cannot read becomes 0.0, which means no
         // scaling.
         const char *p = v.c_str();
         const long stream = readIndex(p);
         if (*p)
             ++p;
         const double scale = std::strtod(p, nullptr);
         // A negative index would address memory before the table as surely as a large one.
         if (stream >= MaxStreams || stream < 0)
             raise(QStringLiteral("stream index over MAX_STREAMS(%1)").arg(MaxStreams));
         // The row is that of the next input to be opened, so after two inputs, "1:2.5" writes row
         // 2, column 1. A negative count is clamped to row 0.
         const std::size_t row = std::size_t(std::max(0, t.InputCount()));
         if (t.m_opt.inputTsScale.size() <= row)
             t.m_opt.inputTsScale.resize(row + 1, std::array<double, MaxStreams>{});
         t.m_opt.inputTsScale[row][std::size_t(stream)] = scale;
     }},
    {"timestamp",
     [](TCustomFFmpeg &t, const std::string &n, const std::string &v) {
         // The date comes in microseconds and is rounded to whole seconds; llround sends a half
         // second away from zero, so 1.5 s becomes 2.
         t.m_opt.recordingTimestamp = std::llround(double(toTime(n, v, false)) / 1000000.0);
     }},
    {"metadata",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // The split is at the first '=', so "k=a=b" stores key "k" and value "a=b". An empty key
         // such as "=x" is accepted, and repeated keys are all kept.
         const std::size_t eq = v.find('=');
         if (eq == std::string::npos)
             raise(QStringLiteral("Missing ="));
         t.m_opt.metadata.push_back({v.substr(0, eq), v.substr(eq + 1)});
     }},
    {"dframes", STATE(t.m_opt.maxFrames[AVMEDIA_TYPE_DATA] = toInt(v))},
    {"dump", STATE(t.m_opt.doPktDump = toSwitch(v))},
    {"hex", STATE(t.m_opt.doHexDump = toSwitch(v))},
    {"re", STATE(t.m_opt.rateEmu = toSwitch(v))},
    {"loop_input", STATE(t.m_opt.loopInput = toSwitch(v))},
    {"loop_output", STATE(t.m_opt.loopOutput = toInt(v))},
    {"v", STATE(t.m_opt.verbose = toInt(v))},
    {"target",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // With no known prefix the norm stays "auto", and "ntsc" is passed to ApplyTargetPreset
         // as the third argument.
         std::string norm = "auto";
         std::string type = v;
         for (const char *prefix : {"pal-", "ntsc-", "film-"})
             if (v.rfind(prefix, 0) == 0) {
                 norm = std::string(prefix, std::strlen(prefix) - 1);
                 type = v.substr(std::strlen(prefix));
                 break;
             }
         // Only an unprefixed value is trimmed; the text after a prefix is passed on exactly as
         // given.
         if (norm == "auto")
             type = std::string(trimSpaces(type));
         t.ApplyTargetPreset(type, norm, "ntsc");
     }},
    {"vsync", STATE(t.m_opt.videoSyncMethod = toInt(v))},
    {"async", STATE(t.m_opt.audioSyncMethod = toInt(v))},
    {"adrift_threshold", STATE(t.m_opt.audioDriftThreshold = float(toFloat(v)))},
    {"vglobal", STATE(t.m_opt.videoGlobalHeader = toInt(v))},
    {"copyts", STATE((void)v; t.m_opt.copyTs = true)},
    {"shortest", STATE(t.m_opt.shortest = toSwitch(v))},
    {"dts_delta_threshold", STATE(t.m_opt.dtsDeltaThreshold = float(toFloat(v)))},
    {"programid", STATE(t.m_opt.programId = toInt(v))},
    {"xerror", STATE((void)v; t.m_opt.exitOnError = true)},
    {"copyinkf", STATE(t.m_opt.copyInitialNonKeyframes = toInt(v))},
    {"isync", STATE(t.m_opt.inputSync = toSwitch(v))},
    {"muxdelay", STATE(t.m_opt.muxMaxDelay = float(toFloat(v)))},
    {"muxpreload", STATE(t.m_opt.muxPreload = float(toFloat(v)))},
    {"fpre", preset},

    // Video options
    {"b", bitrate}, {"vb", bitrate},
    {"vframes", STATE(t.m_opt.maxFrames[AVMEDIA_TYPE_VIDEO] = toInt(v))},
    {"r",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // An empty value keeps the frame rate already set.
         if (v.empty())
             return;
         if (!ParseFrameRate(v, &t.m_opt.frameRate))
             raise(QStringLiteral("Incorrect frame rate"));
     }},
    {"s",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // An empty value keeps the frame size already set.
         if (v.empty())
             return;
         if (!ParseFrameSize(v, &t.m_opt.frameWidth, &t.m_opt.frameHeight))
             raise(QStringLiteral("Incorrect frame size"));
     }},
    {"aspect",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         double ratio = 0;
         const std::size_t colon = v.find(':');
         if (colon != std::string::npos) {
             const char *p = v.c_str();
             char *end = nullptr;
             const long x = std::strtol(p, &end, 10);
             // The first number must end exactly at the colon: "16:9" gives 1.777…, while "16.5:9"
             // leaves the ratio at 0 and is refused.
             if (end == p + colon) {
                 const long y = std::strtol(end + 1, &end, 10);
                 // A zero or negative side leaves the ratio at 0, so "16:0" raises below.
                 if (x > 0 && y > 0)
                     ratio = double(x) / double(y);
             }
         } else {
             ratio = std::strtod(v.c_str(), nullptr);
         }
         // The float check catches values that are finite as a double but overflow a float, such
         // as "1e300".
         if (ratio == 0 || !std::isfinite(ratio) || !std::isfinite(float(ratio)))
             raise(QStringLiteral("Incorrect aspect ratio specification."));
         t.m_opt.frameAspectRatio = float(ratio);
     }},
    {"pix_fmt",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // "list" only logs the table and changes no setting.
         if (v == "list") {
             logPixelFormats();
             return;
         }
         const AVPixelFormat format = ff::av_get_pix_fmt(v.c_str());
         if (format == AV_PIX_FMT_NONE)
             raise(QStringLiteral("Unknown pixel format requested: %1").arg(qs(v)));
         t.m_opt.framePixFmt = format;
         // The flag records that the format came from this option rather than from the input.
         t.m_opt.framePixFmtChosen = true;
     }},
    {"croptop", crop<&TOptionState::frameTopBand, &TOptionState::frameHeight, true>},
    {"cropbottom", crop<&TOptionState::frameBottomBand, &TOptionState::frameHeight, true>},
    {"cropleft", crop<&TOptionState::frameLeftBand, &TOptionState::frameWidth, false>},
    {"cropright", crop<&TOptionState::frameRightBand, &TOptionState::frameWidth, false>},
    {"padtop", refusePad}, {"padbottom", refusePad}, {"padleft", refusePad},
    {"padright", refusePad}, {"padcolor", refusePad},
    {"intra", STATE(t.m_opt.intraOnly = toSwitch(v))},
    {"vn", STATE(t.m_opt.kind(AVMEDIA_TYPE_VIDEO).disable = toSwitch(v))},
    {"vdt", STATE(t.m_opt.videoDiscard = toInt(v))},
    {"qscale",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const double q = toFloat(v);
         // The accepted range is (0, 255]: "0" is refused and "255" is accepted.
         if (!(q > 0.0 && q <= 255.0))
             raise(QStringLiteral("qscale must be > 0.0 and <= 255"));
         t.m_opt.videoQScale = float(q);
     }},
    {"rc_override", STATE(t.m_opt.videoRcOverride = v)},
    {"vcodec", codecName<AVMEDIA_TYPE_VIDEO>},
    {"me_threshold", STATE(t.m_opt.meThreshold = toInt(v))},
    {"sameq", STATE(t.m_opt.sameQuality = toSwitch(v))},
    {"pass",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const int pass = toInt(v);
         if (pass != 1 && pass != 2)
             raise(QStringLiteral("pass number can be only 1 or 2"));
         t.m_opt.doPass = pass;
     }},
    {"passlogfile", STATE(t.m_opt.passLogFileName = v)},
    {"deinterlace", STATE(t.m_opt.doDeinterlace = toSwitch(v))},
    {"autodeinterlace", STATE(t.m_opt.autoDeinterlace = toSwitch(v))},
    {"psnr", STATE(t.m_opt.doPsnr = toSwitch(v))},
    {"vstats",
     [](TCustomFFmpeg &t, const std::string &, const std::string &) {
         // The value is ignored. The file goes in the application directory, named after the time
         // of day: at 14:05:09 it is "vstats_140509.log".
         const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()
                                                         + QLatin1Char('/'));
         const QString name = QString::asprintf(
             "%svstats_%s.log", folder.toUtf8().constData(),
             QTime::currentTime().toString(QStringLiteral("hhmmss")).toUtf8().constData());
         t.m_opt.vstatsFileName = name.toStdString();
     }},
    {"vstats_file", STATE(t.m_opt.vstatsFileName = v)},
    {"vhook",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // The module list is created on first use and then shared by later "vhook" values.
         if (!t.m_opt.frameHooks)
             t.m_opt.frameHooks = std::make_shared<TFrameHookModules>();
         // If adding a module fails, usingVhook stays as it was.
         if (!t.m_opt.frameHooks->Add(v))
             raise(QStringLiteral("Failed to add video hook function: ") + qs(v));
         t.m_opt.usingVhook = true;
     }},
    {"vfilters", STATE(if (!v.empty()) t.m_opt.vfilters = v)},
    {"vf", STATE(if (!v.empty()) t.m_opt.vfilters = v)},
    {"intra_matrix", STATE(t.m_opt.intraMatrix = parseMatrix(v))},
    {"inter_matrix", STATE(t.m_opt.interMatrix = parseMatrix(v))},
    {"top", STATE(t.m_opt.topFieldFirst = toInt(v))},
    {"dc", STATE(t.m_opt.intraDcPrecision = toInt(v))},
    {"vtag", STATE(t.m_opt.kind(AVMEDIA_TYPE_VIDEO).codecTag = fourCC(v, "video"))},
    {"newvideo", newStream<AVMEDIA_TYPE_VIDEO>},
    {"vlang", STATE(t.m_opt.kind(AVMEDIA_TYPE_VIDEO).language = v)},
    {"qphist", STATE(t.m_opt.qpHist = toSwitch(v))},
    {"force_fps", STATE(t.m_opt.forceFps = toSwitch(v))},
    {"streamid",
     [](TCustomFFmpeg &t, const std::string &n, const std::string &v) {
         const std::size_t colon = v.find(':');
         // A missing colon, or one at either end, is refused here; "a:1" passes this check but
         // raises in toInt.
         if (colon == std::string::npos || colon == 0 || colon + 1 == v.size())
             raise(QStringLiteral("Invalid value \"%1\" for option \"%2\", required syntax is "
                                  "\"index:value\"")
                       .arg(qs(v), qs(n)));
         // "1:256" sets streamIds[1] to 256.
         const int index = toInt(v.substr(0, colon));
         const int id = toInt(v.substr(colon + 1));
         // Outside the table nothing is stored: an index past it would reach foreign state.
         if (index >= 0 && index < MaxStreams)
             t.m_opt.streamIds[std::size_t(index)] = id;
         else
             logLine(llWarning, QStringLiteral("Invalid value \"%1\" for option \"%2\", required "
                                               "syntax is \"index:value\"").arg(qs(v), qs(n)));
     }},
    {"vc", STATE(t.m_opt.videoChannel = toInt(v))},
    {"tvstd", STATE(t.m_opt.videoStandard = v)},
    {"vbsf", bitstreamFilter<AVMEDIA_TYPE_VIDEO>},
    {"vpre", preset},

    // Audio options
    {"ab", bitrate},
    {"aframes", STATE(t.m_opt.maxFrames[AVMEDIA_TYPE_AUDIO] = toInt(v))},
    {"aq", STATE(t.m_opt.audioQScale = float(toFloat(v)))},
    {"ar",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const int rate = toInt(v);
         // A rate of zero or less is ignored without an error, so "0" keeps the current rate
         // (44100 by default).
         if (rate > 0)
             t.m_opt.audioSampleRate = rate;
     }},
    {"ac",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const int channels = toInt(v);
         // A channel count of zero or less is ignored the same way, keeping the current count.
         if (channels > 0)
             t.m_opt.audioChannels = channels;
     }},
    {"an", STATE(t.m_opt.kind(AVMEDIA_TYPE_AUDIO).disable = toSwitch(v))},
    {"acodec", codecName<AVMEDIA_TYPE_AUDIO>},
    {"atag", STATE(t.m_opt.kind(AVMEDIA_TYPE_AUDIO).codecTag = fourCC(v, "audio"))},
    {"vol", STATE(t.m_opt.audioVolume = toInt(v))},
    {"newaudio", newStream<AVMEDIA_TYPE_AUDIO>},
    {"alang", STATE(t.m_opt.kind(AVMEDIA_TYPE_AUDIO).language = v)},
    {"sample_fmt",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // "list" only logs. Any other name is stored as it resolves, so an unknown name stores
         // AV_SAMPLE_FMT_NONE.
         if (v == "list")
             logSampleFormats();
         else
             t.m_opt.audioSampleFmt = ff::av_get_sample_fmt(v.c_str());
     }},
    {"absf", bitstreamFilter<AVMEDIA_TYPE_AUDIO>},
    {"apre", preset},

    // Subtitle options
    {"sn", STATE(t.m_opt.kind(AVMEDIA_TYPE_SUBTITLE).disable = toSwitch(v))},
    {"scodec", codecName<AVMEDIA_TYPE_SUBTITLE>},
    {"newsubtitle", newStream<AVMEDIA_TYPE_SUBTITLE>},
    {"slang", STATE(t.m_opt.kind(AVMEDIA_TYPE_SUBTITLE).language = v)},
    {"stag", STATE(t.m_opt.kind(AVMEDIA_TYPE_SUBTITLE).codecTag = fourCC(v, "subtitle"))},
    {"sbsf", bitstreamFilter<AVMEDIA_TYPE_SUBTITLE>},
    {"spre", preset},

    // Track choice
    {"all_tracks", STATE(t.m_opt.allTracks = toSwitch(v))},
    {"audio_track", STATE(t.m_opt.audioTrack = std::string(trimSpaces(v)))},
    {"subtitles",
     [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const std::string mode(trimSpaces(v));
         // After trimming, the mode must match one of the three words exactly, case included.
         if (mode != "keep" && mode != "none" && mode != "burn")
             raise(QStringLiteral("Invalid subtitles mode '%1' (keep, none or burn)").arg(qs(v)));
         t.m_opt.subtitleMode = mode;
     }},
    {"subtitle_track", STATE(t.m_opt.subtitleTrack = int(toInt64(v, 0, 1000)))},
    {"subtitle_file", STATE(t.m_opt.subtitleFile = v)},
};

#undef STATE

} // namespace

void TCustomFFmpeg::ResetOptions()
{
    // Reset assigns fresh values, holders included; ResetGenericHolders then sets the holders up
    // again. In the other order, the prepared holders would be overwritten.
    m_opt.Reset();
    ResetGenericHolders(m_opt.holders);
}

void TCustomFFmpeg::ApplyOption(const std::string &name, const std::string &value)
{
    // Most options parse through the libraries; without them nothing can be applied.
    if (!ff::av_parse_time || !ff::avcodec_find_encoder_by_name)
        throw FFmpegException(QStringLiteral("LibAVCodec not loaded."));
    for (const TOptionEntry &entry : kOptions)
        if (entry.name == name) {
            // The handler gets the name as well, so shared handlers such as bitrate and preset can
            // tell which alias was used.
            entry.apply(*this, name, value);
            return;
        }
    // Names not in the table go to FFmpeg's own option tables through the generic holders.
    SetGenericOption(name, value);
}
