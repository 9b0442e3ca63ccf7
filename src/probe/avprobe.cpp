/*
 * Reads a media container's header with FFmpeg and answers questions about it: file-wide tags,
 * per-stream audio and video parameters, and a multi-line text report. LoadFile, or AttachContext
 * for a context owned elsewhere, sets m_context. Refresh then caches the file size, the stream and
 * program counts and the first stream index of each media type; with no context every one of these
 * is -1. Each getter reports and returns empty or false when no context is loaded. TAVProbe adds a
 * decoder, packet and frame, which its Close releases before the base part.
 */
#include "avprobe.h"

#include "errortext.h"
#include "ffapi.h"
#include "ffmpegexception.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "probetext.h"
#include "rotation.h"
#include "unicodeprotocol.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QTimeZone>

#include <mutex>
#include <vector>

namespace {

// Every rescale below targets this base, so StartTimeUS, DurationUS and the report's times are in
// microseconds.
constexpr AVRational MicrosecondBase = {1, 1000000};

QString utf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString metadataValue(const AVDictionary *metadata, const char *key)
{
    // Without AV_DICT_MATCH_CASE the lookup ignores letter case.
    const AVDictionaryEntry *e = ff::av_dict_get(metadata, key, nullptr, 0);
    return e ? utf8(e->value) : QString();
}

// The leading decimal number of a text such as "2009-05-01" or "3/12"; 0 when there is none.
int leadingNumber(const QString &text)
{
    // Counts the leading digits; a text without them gives an empty left part, whose toInt is 0. A
    // leading space stops the count at once, so " 7" gives 0.
    qsizetype n = 0;
    while (n < text.size() && text[n].isDigit())
        ++n;
    return text.left(n).toInt();
}

// A stream's time base made usable for rescaling; the stream keeps the corrected value.
AVRational fixedTimeBase(AVStream *st)
{
    // A zero denominator is replaced by the numerator, or by 1 when that is zero too, and written
    // back so later readers of the stream see the same base. {1,0} becomes {1,1}, and {0,0}
    // becomes {0,1}.
    if (st->time_base.den == 0)
        st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
    return st->time_base;
}

bool isPrintable(unsigned c)
{
    // Printable ASCII, from space to tilde.
    return c >= 32 && c <= 126;
}

QString startTimeText(std::int64_t us)
{
    // Seconds, then the remainder as a six-digit fraction: 1500000 gives "1.500000".
    return QString::asprintf("%lld.%.6lld", static_cast<long long>(us / 1000000),
                             static_cast<long long>(us % 1000000));
}

} // namespace

QString CodecDescription(const AVStream *stream)
{
    const AVCodecParameters *par = stream->codecpar;
    // A known decoder gives "name(long name)", or just the name when the long name is blank.
    if (const AVCodec *decoder = ff::avcodec_find_decoder(par->codec_id)) {
        const QString longName = utf8(decoder->long_name).trimmed();
        return longName.isEmpty() ? utf8(decoder->name)
                                  : QStringLiteral("%1(%2)").arg(utf8(decoder->name), longName);
    }
    // No decoder is found for a transport stream id, so it is named here.
    if (par->codec_id == AV_CODEC_ID_MPEG2TS)
        return QStringLiteral("mpeg2ts");
    // FFmpeg 5.1 keeps no codec name in the stream; the codec's descriptor stands in for it.
    if (par->codec_id != AV_CODEC_ID_NONE)
        if (const AVCodecDescriptor *d = ff::avcodec_descriptor_get(par->codec_id)) {
            const QString name = utf8(d->name).trimmed().left(32);
            if (!name.isEmpty())
                return name;
        }
    const unsigned tag = par->codec_tag;
    // The tag's bytes are taken lowest first. When all four are printable they are shown as
    // characters followed by the tag in hex; otherwise only the hex is shown.
    const unsigned char b[4] = {
        static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
        static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24)};
    if (isPrintable(b[0]) && isPrintable(b[1]) && isPrintable(b[2]) && isPrintable(b[3]))
        return QString::asprintf("%c%c%c%c / 0x%04X", b[0], b[1], b[2], b[3], tag);
    return QString::asprintf("0x%04x", tag);
}

TCustomAVProbe::TCustomAVProbe() = default;

TCustomAVProbe::~TCustomAVProbe()
{
    // The base's own Close is called by name; the derived part has already been destroyed at this
    // point.
    TCustomAVProbe::Close();
}

void TCustomAVProbe::report(int ffmpegLevel, const QString &text)
{
    // The text is kept as the last error and also sent to the logger at the mapped level.
    m_lastErrorMessage = text;
    DefaultLogger()->Log(this, LogLevelFromFFmpeg(ffmpegLevel), text);
}

bool TCustomAVProbe::LoadFile(const QString &fileName, const QString &formatName)
{
    struct Required
    {
        TLibrary Library;
        const char *Message;
    };
    static constexpr Required Libraries[] = {{libAVCodec, "LibAVCodec not loaded."},
                                             {libAVFormat, "LibAVFormat not loaded."},
                                             {libAVUtil, "LibAVUtil not loaded."},
                                             {libSwScale, "LibSwScale not loaded."}};
    // Each of the four libraries must be loaded; a missing one throws instead of returning false.
    for (const Required &r : Libraries)
        if (!TFFmpegLoader::Instance().IsLibraryLoaded(r.Library))
            throw FFmpegException(std::string(r.Message));

    // Any earlier file is closed first, so a failed load leaves the probe empty.
    Close();
    const AVInputFormat *format = nullptr;
    if (!formatName.isEmpty()) {
        format = ff::av_find_input_format(formatName.toUtf8().constData());
        // An unknown format name fails before anything is opened; the message is stored but not
        // logged.
        if (!format) {
            m_lastErrorMessage = QStringLiteral("Unknown input format: %1").arg(formatName);
            return false;
        }
    }
    AVFormatContext *context = ff::avformat_alloc_context();
    if (!context) {
        report(AV_LOG_ERROR,
               QStringLiteral("%1: %2").arg(fileName, ErrorDescription(AVERROR(ENOMEM))));
        return false;
    }
    // Non-blocking reads: a probe must not hang on a pipe or a device that has nothing to say.
    context->flags |= AVFMT_FLAG_NONBLOCK;
    // The open takes the context over: a failed one frees it itself.
    const int error = OpenInputFile(&context, ToFFmpegFileName(fileName), format, nullptr);
    // After a failed open, Close leaves m_context null and no owned context, so every getter
    // reports "file not loaded".
    if (error < 0) {
        report(AV_LOG_ERROR, QStringLiteral("%1: %2").arg(fileName, ErrorDescription(error)));
        Close();
        return false;
    }
    // m_ownedContext frees the context when reset or destroyed, and m_context is the pointer every
    // getter reads.
    m_ownedContext.reset(context);
    m_context = context;
    int found;
    {
        // Stream-info probing runs under the same process-wide codec lock that TAVProbe::Close
        // takes for its decoder.
        TCodecLockGuard lock;
        found = ff::avformat_find_stream_info(m_context, nullptr);
    }
    if (found < 0) {
        m_lastErrorMessage = QStringLiteral("%1: could not find codec parameters").arg(fileName);
        Close();
        return false;
    }
    // The forced format name is kept only after a successful load, and every Close clears it.
    Refresh();
    m_forcedFormat = formatName;
    return true;
}

void TCustomAVProbe::AttachContext(AVFormatContext *context)
{
    // No owned context is set here, so a later Close only forgets this context; the caller keeps
    // ownership of it.
    Close();
    m_context = context;
    Refresh();
}

void TCustomAVProbe::Close()
{
    m_forcedFormat.clear();
    m_context = nullptr;
    m_ownedContext.reset();
    // With no context, Refresh sets every cached value back to -1.
    Refresh();
}

void TCustomAVProbe::Refresh()
{
    m_fileSize = -1;
    m_streamCount = m_programCount = -1;
    m_audioStreamCount = m_videoStreamCount = m_subtitleStreamCount = -1;
    m_firstAudioStream = m_firstVideoStream = m_firstSubtitleStream = -1;
    if (!m_context)
        return;

    // The I/O layer's size comes first. When it is zero or negative, the url is looked up as a
    // file on disk, and only if that fails does the layer's answer stand, with negatives turned
    // into -1. An empty regular file thus gives 0, and a pipe that is not a file gives -1.
    const std::int64_t contextSize = m_context->pb ? ff::avio_size(m_context->pb) : -1;
    if (contextSize > 0) {
        m_fileSize = contextSize;
    } else {
        const QFileInfo file(FromFFmpegFileName(m_context->url ? m_context->url : ""));
        if (file.exists() && !file.isDir())
            m_fileSize = file.size();
        else
            m_fileSize = contextSize < 0 ? -1 : contextSize;
    }

    m_streamCount = int(m_context->nb_streams);
    m_programCount = int(m_context->nb_programs);
    // Counts start at 0 only when a context exists, so -1 means no file and 0 means no stream of
    // that kind.
    m_audioStreamCount = m_videoStreamCount = m_subtitleStreamCount = 0;
    for (int i = 0; i < m_streamCount; ++i) {
        switch (m_context->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++m_videoStreamCount;
            // Only the lowest index of each type is kept.
            if (m_firstVideoStream < 0)
                m_firstVideoStream = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++m_audioStreamCount;
            if (m_firstAudioStream < 0)
                m_firstAudioStream = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++m_subtitleStreamCount;
            if (m_firstSubtitleStream < 0)
                m_firstSubtitleStream = i;
            break;
        default:
            break;
        }
    }
}

bool TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo &info)
{
    // Reset first, so a failure hands back the default values.
    info = TFileStreamInfo();
    if (!m_context) {
        report(AV_LOG_WARNING, QStringLiteral("file not loaded."));
        return false;
    }
    const AVDictionary *m = m_context->metadata;
    // A missing time becomes -1. Context times are in AV_TIME_BASE units, which are microseconds.
    info.StartTime = m_context->start_time == AV_NOPTS_VALUE ? -1 : m_context->start_time;
    info.Duration = m_context->duration == AV_NOPTS_VALUE ? -1 : m_context->duration;
    info.BitRate = std::int32_t(m_context->bit_rate);
    // FFmpeg 5.1 keeps time stamp, year and track as metadata only.
    info.Timestamp = 0;
    const QString created = metadataValue(m, "creation_time");
    if (!created.isEmpty()) {
        // ISO form with milliseconds is tried first, then the space-separated form. A time without
        // a zone is taken as UTC before it is turned into seconds since the epoch. A text neither
        // form parses leaves Timestamp at 0.
        QDateTime t = QDateTime::fromString(created, Qt::ISODateWithMs);
        if (!t.isValid())
            t = QDateTime::fromString(created, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (t.isValid()) {
            if (t.timeSpec() == Qt::LocalTime)
                t.setTimeSpec(Qt::UTC);
            info.Timestamp = t.toSecsSinceEpoch();
        }
    }
    // An empty year falls back to the date tag, and only the leading digits of either are kept.
    QString year = metadataValue(m, "year");
    if (year.isEmpty())
        year = metadataValue(m, "date");
    info.Year = leadingNumber(year);
    info.Track = leadingNumber(metadataValue(m, "track"));
    info.Title = metadataValue(m, "title");
    info.Author = metadataValue(m, "author");
    // An empty author falls back to the artist tag.
    if (info.Author.isEmpty())
        info.Author = metadataValue(m, "artist");
    info.Copyright = metadataValue(m, "copyright");
    info.Comment = metadataValue(m, "comment");
    info.Album = metadataValue(m, "album");
    info.Genre = metadataValue(m, "genre");
    return true;
}

AVStream *TCustomAVProbe::checkedStream(int streamIndex, int mediaType, int firstOfType)
{
    // The flag only picks the message wording; any type that is not audio gets the video wording.
    const bool audio = mediaType == AVMEDIA_TYPE_AUDIO;
    if (!m_context) {
        report(AV_LOG_WARNING, QStringLiteral("file not loaded."));
        return nullptr;
    }
    // A negative index asks for the first stream of the requested type, and fails when the file
    // has none.
    if (streamIndex < 0) {
        streamIndex = firstOfType;
        if (streamIndex < 0) {
            report(AV_LOG_ERROR,
                   audio ? QStringLiteral("no audio stream.") : QStringLiteral("no video stream."));
            return nullptr;
        }
    }
    // An index at or past the stream count is rejected before the type check, so asking for audio
    // on the only stream of a video-only file fails at the type check.
    if (streamIndex >= m_streamCount) {
        report(AV_LOG_ERROR, QString::asprintf("stream index #%d is invalid.", streamIndex));
        return nullptr;
    }
    AVStream *st = m_context->streams[streamIndex];
    if (st->codecpar->codec_type != mediaType) {
        report(AV_LOG_ERROR, QString::asprintf(audio ? "stream #%d is not audio stream."
                                                     : "stream #%d is not video stream.",
                                               streamIndex));
        return nullptr;
    }
    return st;
}

namespace {

template<typename Info> void fillCommon(AVStream *st, Info &info)
{
    // This may rewrite a zero denominator in st->time_base, as fixedTimeBase does.
    const AVRational tb = fixedTimeBase(st);
    info.Language = metadataValue(st->metadata, "language");
    info.CodecName = CodecDescription(st);
    // The raw value, in stream time base, and the microsecond value are set only when the stream
    // knows them; otherwise the info keeps its defaults. For example, a start_time of 90000 in
    // 1/90000 gives a StartTimeUS of 1000000.
    if (st->start_time != AV_NOPTS_VALUE) {
        info.StartTime = st->start_time;
        info.StartTimeUS = ff::av_rescale_q(st->start_time, tb, MicrosecondBase);
    }
    if (st->duration != AV_NOPTS_VALUE) {
        info.Duration = st->duration;
        info.DurationUS = ff::av_rescale_q(st->duration, tb, MicrosecondBase);
    }
    info.BitRate = std::int32_t(st->codecpar->bit_rate);
}

} // namespace

bool TCustomAVProbe::GetAudioStreamInfo(int streamIndex, TAudioStreamInfo &info)
{
    info = TAudioStreamInfo();
    AVStream *st = checkedStream(streamIndex, AVMEDIA_TYPE_AUDIO, m_firstAudioStream);
    if (!st)
        return false;
    fillCommon(st, info);
    // The channel count comes from the channel layout.
    info.Channels = st->codecpar->ch_layout.nb_channels;
    info.SampleRate = st->codecpar->sample_rate;
    info.SampleFormat = st->codecpar->format;
    return true;
}

bool TCustomAVProbe::GetVideoStreamInfo(int streamIndex, TVideoStreamInfo &info)
{
    info = TVideoStreamInfo();
    AVStream *st = checkedStream(streamIndex, AVMEDIA_TYPE_VIDEO, m_firstVideoStream);
    if (!st)
        return false;
    fillCommon(st, info);
    const AVCodecParameters *par = st->codecpar;
    info.Height = par->height;
    info.Width = par->width;
    const AVRational sar = par->sample_aspect_ratio;
    // The display aspect is SAR times width over height. It keeps its default when the SAR is
    // unknown or the height is 0. For example, SAR 4:3 on 720x576 gives about 1.667.
    if (sar.num != 0 && sar.den != 0 && par->height != 0)
        info.DisplayAspectRatio = float(double(sar.num) / sar.den * par->width / par->height);
    info.PixelFormat = par->format;
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
    info.Rotation = StreamRotation(st);
    return true;
}

QString TCustomAVProbe::GetFileName()
{
    if (!m_context) {
        report(AV_LOG_WARNING, QStringLiteral("file not loaded."));
        return QString();
    }
    return FromFFmpegFileName(m_context->url ? m_context->url : "");
}

QString TCustomAVProbe::GetFormatName()
{
    if (!m_context) {
        report(AV_LOG_WARNING, QStringLiteral("file not loaded."));
        return QString();
    }
    // A context without an input format gives an empty name.
    return m_context->iformat ? utf8(m_context->iformat->name) : QString();
}

QString TCustomAVProbe::GetFormatLongName()
{
    if (!m_context) {
        report(AV_LOG_WARNING, QStringLiteral("file not loaded."));
        return QString();
    }
    return m_context->iformat ? utf8(m_context->iformat->long_name) : QString();
}

QString TCustomAVProbe::metadataBlock(const AVDictionary *metadata, const QString &indent)
{
    if (!metadata)
        return QString();
    // The block is dropped when the dictionary is empty or holds only a language tag, because the
    // stream line already shows the language.
    const int count = ff::av_dict_count(metadata);
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this call and the loop's
    // later calls walk the whole dictionary in order.
    const AVDictionaryEntry *first = ff::av_dict_get(metadata, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (count == 0 || (count == 1 && first && qstrcmp(first->key, "language") == 0))
        return QString();
    QString text = indent + QStringLiteral("Metadata:\r\n");
    for (const AVDictionaryEntry *e = first; e;
         e = ff::av_dict_get(metadata, "", e, AV_DICT_IGNORE_SUFFIX)) {
        if (qstrcmp(e->key, "language") == 0)
            continue;
        const QString key = MetadataKeyName(utf8(e->key));
        // Keys are padded to 16 characters so the values line up, and lines end in CR LF like the
        // rest of the report.
        text += indent + QStringLiteral("  ") + key.leftJustified(16) + QStringLiteral(": ") +
                utf8(e->value) + QStringLiteral("\r\n");
    }
    return text;
}

QString TCustomAVProbe::streamBlock(int index)
{
    // Callers pass only indices below nb_streams; no check is made here.
    AVStream *st = m_context->streams[index];
    const AVCodecParameters *par = st->codecpar;
    QString line = QString::asprintf("Stream #%d", index);
    // For formats flagged AVFMT_SHOW_IDS, the stream's id is shown in hex after its index.
    if (m_context->iformat && (m_context->iformat->flags & AVFMT_SHOW_IDS))
        line += QString::asprintf("[0x%x]", st->id);
    const QString language = metadataValue(st->metadata, "language");
    if (!language.isEmpty())
        line += QStringLiteral("(%1)").arg(language);
    // The time base is reduced by its gcd, so 2/180000 prints as 1/90000. A gcd of 0, which
    // happens when both parts are 0, is taken as 1 so the division stays defined.
    int g = int(ff::av_gcd(st->time_base.num, st->time_base.den));
    if (g == 0)
        g = 1;
    line += QString::asprintf(", %d/%d", st->time_base.num / g, st->time_base.den / g);

    // avcodec_string describes a codec context; a context made from the stream's parameters
    // (never opened) says what the demuxer found.
    const TCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
    // The description stays empty when the context cannot be made or filled, and the line then
    // shows only ": ".
    char description[256] = "";
    // With the default {0,1}, the inverted rate for tbc has a zero denominator, so tbc is left
    // out.
    AVRational codecTimeBase = {0, 1};
    if (codec && ff::avcodec_parameters_to_context(codec.get(), par) >= 0) {
        ff::avcodec_string(description, sizeof description, codec.get(), 0);
        codecTimeBase = codec->time_base;
    }
    line += QStringLiteral(": ") + utf8(description);

    const AVRational sar = st->sample_aspect_ratio;
    // PAR and DAR are shown only when the stream's sample aspect ratio is set and differs from the
    // codec parameters' ratio. DAR is width times SAR.num against height times SAR.den, reduced
    // with terms up to 1024*1024; 720x576 with 16:15 gives 4:3.
    if (sar.num != 0 && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
        int darNum = 0, darDen = 0;
        ff::av_reduce(&darNum, &darDen, std::int64_t(par->width) * sar.num,
                      std::int64_t(par->height) * sar.den, 1024 * 1024);
        line += QString::asprintf(", PAR %d:%d DAR %d:%d", sar.num, sar.den, darNum, darDen);
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // A rate is skipped when either part is 0. tbn and tbc are the inverted stream and codec
        // time bases, so a 1/90000 base prints as 90000 tbn.
        const auto rate = [&](AVRational r, const char *name) {
            if (r.num != 0 && r.den != 0)
                line += RateText(double(r.num) / r.den, name);
        };
        rate(st->avg_frame_rate, "fps");
        rate(st->r_frame_rate, "tbr");
        rate(AVRational{st->time_base.den, st->time_base.num}, "tbn");
        rate(AVRational{codecTimeBase.den, codecTimeBase.num}, "tbc");
    }
    const AVRational tb = fixedTimeBase(st);
    if (st->start_time != AV_NOPTS_VALUE)
        line += QStringLiteral(", StartTime: ") +
                startTimeText(ff::av_rescale_q(st->start_time, tb, MicrosecondBase));
    // A missing duration prints as N/A; a known one is rescaled to microseconds first.
    const std::int64_t duration =
        st->duration == AV_NOPTS_VALUE ? -1 : ff::av_rescale_q(st->duration, tb, MicrosecondBase);
    line += QStringLiteral(", Duration: ") +
            (duration >= 0 ? DurationText(duration) : QStringLiteral("N/A"));
    // The stream's metadata follows its line, indented two spaces.
    return line + QStringLiteral("\r\n") + metadataBlock(st->metadata, QStringLiteral("  "));
}

QString TCustomAVProbe::GetInfoText()
{
    if (!m_context) {
        report(AV_LOG_WARNING, QStringLiteral("file not loaded."));
        return QString();
    }
    const QString eol = QStringLiteral("\r\n");
    QString text;
    text += QStringLiteral("File Name: ") + GetFileName() + eol;
    text += QStringLiteral("Format Name: ") + GetFormatName() + eol;
    text += QStringLiteral("Format Long Name: ") + GetFormatLongName() + eol;
    text += QStringLiteral("File Size: ") + SizeText(m_fileSize) + eol;
    const std::int64_t duration = m_context->duration;
    // The context duration is in microseconds. A missing or negative value shows N/A.
    text += QStringLiteral("Duration: ") +
            (duration != AV_NOPTS_VALUE && duration >= 0 ? DurationText(duration)
                                                         : QStringLiteral("N/A")) +
            eol;
    const std::int64_t start = m_context->start_time;
    if (start != AV_NOPTS_VALUE && start >= 0)
        text += QStringLiteral("StartTime: ") + startTimeText(start) + eol;
    // Kilobits are truncated, so 128999 b/s shows as 128 kb/s.
    text += m_context->bit_rate > 0
                ? QString::asprintf("Bit Rate: %lld kb/s",
                                    static_cast<long long>(m_context->bit_rate / 1000))
                : QStringLiteral("Bit Rate: N/A");
    text += eol;
    TFileStreamInfo file;
    // The result is not checked, because a context is known to be present here.
    GetFileStreamInfo(file);
    if (file.Timestamp > 0) {
        // The standard bias only: the time stamp is shown as the zone's winter time all year.
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(file.Timestamp, Qt::UTC);
        // standardTimeOffset ignores daylight saving. A zone at +1 h standard time and +2 h summer
        // time therefore adds 3600 s in every season.
        const int bias = QTimeZone::systemTimeZone().standardTimeOffset(utc);
        text += QStringLiteral("Time Stamp: ") +
                utc.addSecs(bias).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + eol;
    }
    text += metadataBlock(m_context->metadata, QString());

    // Streams named by a program are marked as listed, and every unmarked stream is printed after
    // all programs. A stream named by two programs is printed under each of them.
    std::vector<bool> listed(m_context->nb_streams, false);
    for (unsigned p = 0; p < m_context->nb_programs; ++p) {
        const AVProgram *program = m_context->programs[p];
        QString provider = metadataValue(program->metadata, "provider_name");
        QString name = metadataValue(program->metadata, "name");
        if (provider.isEmpty())
            provider = QStringLiteral("N/A");
        if (name.isEmpty())
            name = QStringLiteral("N/A");
        text += QString::asprintf("Program %d ", program->id) + provider + u'@' + name + eol;
        text += metadataBlock(program->metadata, QStringLiteral("  "));
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
            const unsigned index = program->stream_index[k];
            // Program entries that point past the stream table are skipped.
            if (index >= m_context->nb_streams)
                continue;
            listed[index] = true;
            text += streamBlock(int(index));
        }
    }
    for (unsigned i = 0; i < m_context->nb_streams; ++i)
        if (!listed[i])
            text += streamBlock(int(i));
    return text;
}

TAVProbe::TAVProbe() = default;

TAVProbe::~TAVProbe()
{
    // TAVProbe's own Close is called by name, so the decoder, packet and frame go before the base
    // part closes.
    TAVProbe::Close();
}

void TAVProbe::Refresh()
{
    TCustomAVProbe::Refresh();
}

void TAVProbe::Close()
{
    if (m_decoder) {
        // Codecs open and close under the process-wide codec lock.
        TCodecLockGuard lock;
        // The decoder is freed under the codec lock, like every other codec open and close.
        m_decoder.reset();
    }
    // The packet and frame are freed next; the base Close then forgets the context and frees it if
    // the probe owns it.
    m_packet.reset();
    m_frame.reset();
    TCustomAVProbe::Close();
}
