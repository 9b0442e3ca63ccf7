#include "outputcheck.h"

#include "compat.h"
#include "encoderlimits.h"
#include "errortext.h"
#include "ffapi.h"
#include "ffholders.h"
#include "ffmpegloader.h"
#include "ffmpegvcl.h"
#include "probetext.h"
#include "rotation.h"
#include "streamsource.h"
#include "unicodeprotocol.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Length decoded at each of the three places. One second shows that pictures and sound are
// there and decode; more would only add to the check's cost (measured in bench/).
constexpr std::int64_t WindowUs = 1000000;
// Decoders may reject a packet or two right after a seek into the middle of a stream (MPEG
// audio without its header, pictures that refer to frames before the seek point); more than
// this many rejected packets in one place is a damaged file.
constexpr int ToleratedSeekErrors = 2;
// How far past a window packets are read before a stream that gave nothing there is taken to
// have ended; muxers interleave streams far closer than this.
constexpr std::int64_t StreamEndSlackUs = 5000000;

QString seconds(std::int64_t us)
{
    return QString::number(double(us) / 1e6, 'f', 2);
}

TOutputCheck failed(const QString &reason, const QString &text = QString())
{
    TOutputCheck r;
    r.Reason = reason;
    r.Text = text.isEmpty() ? QStringLiteral("输出文件有误：") + reason : text;
    return r;
}

QString tenths(std::int64_t us)
{
    return QString::number(double(us) / 1e6, 'f', 1);
}

// An output shorter than what was converted is what a source cut short or damaged gives, and the
// user is told so in those words.
TOutputCheck lengthFailure(std::int64_t actualUs, std::int64_t expectedUs)
{
    if (actualUs < expectedUs)
        return failed(QStringLiteral("the output lasts only %1 s, the source %2 s")
                          .arg(tenths(actualUs), tenths(expectedUs)),
                      QStringLiteral("输出只有 %1 秒，源文件为 %2 秒")
                          .arg(tenths(actualUs), tenths(expectedUs)));
    return failed(
        QStringLiteral("the output lasts %1 s instead of %2 s")
            .arg(tenths(actualUs), tenths(expectedUs)),
        QStringLiteral("输出长 %1 秒，应为 %2 秒").arg(tenths(actualUs), tenths(expectedUs)));
}

// The last value of an extended option ("ss", "t") as a time, 0 when it is not there or does
// not read as one (the engine would have refused the job then).
std::int64_t extTime(const QString &extOptions, const char *name)
{
    std::int64_t value = 0;
    for (const TExtOption &e : ParseExtOptions(extOptions)) {
        std::int64_t us = 0;
        if (e.Name == name && ff::av_parse_time(&us, e.Value.c_str(), 1) >= 0)
            value = us;
    }
    return value;
}

QString openInput(const QString &file, const QString &formatName, TInputFilePtr &input)
{
    const AVInputFormat *format = nullptr;
    if (!formatName.isEmpty())
        format = ff::av_find_input_format(formatName.toUtf8().constData());
    AVFormatContext *ctx = ff::avformat_alloc_context();
    if (!ctx)
        return ErrorDescription(AVERROR(ENOMEM));
    // The open takes the context over: a failed one frees it itself.
    const int error = OpenInputFile(&ctx, ToFFmpegFileName(file), format, nullptr);
    if (error < 0)
        return ErrorDescription(error);
    input.reset(ctx);
    int found;
    {
        std::lock_guard<std::recursive_mutex> lock(CodecLock());
        found = ff::avformat_find_stream_info(ctx, nullptr);
    }
    return found < 0 ? QStringLiteral("no stream information") : QString();
}

// The first stream of a type; cover pictures of audio files are not video.
int firstStream(const AVFormatContext *ctx, AVMediaType type)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

std::int64_t containerDurationUs(const AVFormatContext *ctx)
{
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        return ctx->duration;
    std::int64_t longest = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            longest =
                std::max(longest, ff::av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
    }
    return longest;
}

const AVCodec *findEncoder(const QString &name)
{
    if (name.isEmpty() || name == QStringLiteral("copy"))
        return nullptr;
    return ff::avcodec_find_encoder_by_name(CompatEncoderName(name.toStdString()).c_str());
}

// The codec an encoder name gives, or the source stream's for "copy"; empty when it cannot be
// told (the container's default, or an encoder the libraries lack).
QString expectedCodec(const QString &encoderName, const AVStream *source)
{
    if (encoderName == QStringLiteral("copy"))
        return QString::fromUtf8(ff::avcodec_get_name(source->codecpar->codec_id));
    if (const AVCodec *encoder = findEncoder(encoderName))
        return QString::fromUtf8(ff::avcodec_get_name(encoder->id));
    return QString();
}

// The encoder the engine takes when the job names none: the container's default for the name.
const AVCodec *defaultVideoEncoder(const TOutputOptions &output)
{
    const QByteArray name = output.FileName.toUtf8();
    const QByteArray format = output.FileFormat.toUtf8();
    const AVOutputFormat *fmt = ff::av_guess_format(format.isEmpty() ? nullptr : format.constData(),
                                                    name.constData(), nullptr);
    if (!fmt)
        return nullptr;
    const AVCodecID id =
        ff::av_guess_codec(fmt, nullptr, name.constData(), nullptr, AVMEDIA_TYPE_VIDEO);
    return id == AV_CODEC_ID_NONE ? nullptr : ff::avcodec_find_encoder(id);
}

AVPixelFormat encoderPixelFormat(const AVCodec *encoder, AVPixelFormat source)
{
    if (!encoder->pix_fmts)
        return source;
    for (const AVPixelFormat *p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == source)
            return source;
    return encoder->pix_fmts[0];
}

// ---------------------------------------------------------------------------------------------
// Decoding at three places

struct TStreamDecoder
{
    int Index = -1;
    TCodecContextPtr Context;
    int Frames = 0;      // decoded in the current place's window
    int Errors = 0;      // counted from the first good frame of the place on
    bool SawKey = false; // the stream flags its key frames
    bool PastWindow = false;
    std::int64_t FirstUs = AV_NOPTS_VALUE; // first frame decoded after the seek
    // The decoding budget before the place is spent: a key frame far before it (a long group
    // of pictures) would otherwise have the check decode most of the file. The stream is then
    // only read, its packets showing that it goes on to the place and beyond.
    bool Resting = false;
};

struct TPlaceResult
{
    int Decoded = 0;         // frames decoded after the seek, wherever they lie
    int Reached = 0;         // frames decoded or packets read at or after the place
    std::int64_t EndUs = -1; // end of the last frame or packet, from the file's start
    QString Error;
};

class TDecodeCheck
{
public:
    explicit TDecodeCheck(AVFormatContext *ctx)
        : m_ctx(ctx)
        , m_packet(ff::av_packet_alloc())
        , m_frame(ff::av_frame_alloc())
    {
        m_startUs = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    }
    ~TDecodeCheck()
    {
        // Codecs close under the process-wide codec lock, as they open.
        TCodecLockGuard lock;
        m_decoders.clear();
    }

    QString open(int streamIndex)
    {
        if (streamIndex < 0)
            return QString();
        const AVStream *st = m_ctx->streams[streamIndex];
        const AVCodec *codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return QStringLiteral("no decoder for stream #%1 (%2)")
                .arg(streamIndex)
                .arg(QString::fromUtf8(ff::avcodec_get_name(st->codecpar->codec_id)));
        TStreamDecoder d;
        d.Index = streamIndex;
        d.Context.reset(ff::avcodec_alloc_context3(codec));
        if (!d.Context || ff::avcodec_parameters_to_context(d.Context.get(), st->codecpar) < 0)
            return QStringLiteral("cannot set up a decoder for stream #%1").arg(streamIndex);
        d.Context->pkt_timebase = st->time_base;
        d.Context->thread_count = 0;
        int opened;
        {
            std::lock_guard<std::recursive_mutex> lock(CodecLock());
            opened = ff::avcodec_open2(d.Context.get(), codec, nullptr);
        }
        if (opened < 0)
            return QStringLiteral("cannot open the decoder of stream #%1").arg(streamIndex);
        m_decoders.push_back(std::move(d));
        return QString();
    }

    bool ready() const { return m_packet && m_frame; }

    // Decodes from `fromUs` (from the file's start) for one window, or to the end of the file
    // when `toEnd`. The first place is read as opened; later ones are sought to when `seek`,
    // else reached by reading on from where the last place stopped.
    TPlaceResult decode(std::int64_t fromUs, bool toEnd, bool first, bool seek)
    {
        TPlaceResult result;
        bool sought = first;
        if (!first && seek) {
            const std::int64_t ts = m_startUs + fromUs;
            sought = ff::avformat_seek_file(m_ctx, -1, INT64_MIN, ts, ts, 0) >= 0 ||
                     ff::av_seek_frame(m_ctx, -1, ts, AVSEEK_FLAG_BACKWARD) >= 0;
        }
        for (TStreamDecoder &d : m_decoders) {
            if (!first)
                ff::avcodec_flush_buffers(d.Context.get());
            d.Frames = d.Errors = 0;
            d.PastWindow = d.Resting = false;
            d.FirstUs = AV_NOPTS_VALUE;
        }
        const std::int64_t untilUs = fromUs + WindowUs;
        bool waitingForKey = !sought;
        m_atStart = first;
        for (;;) {
            if (!toEnd && std::all_of(m_decoders.begin(), m_decoders.end(),
                                      [](const TStreamDecoder &d) { return d.PastWindow; }))
                break;
            const int read = ff::av_read_frame(m_ctx, m_packet.get());
            if (read < 0) {
                for (TStreamDecoder &d : m_decoders)
                    if (!d.Resting)
                        drain(d, nullptr, fromUs, untilUs, result);
                break;
            }
            if (!toEnd && m_packet->pts != AV_NOPTS_VALUE &&
                ff::av_rescale_q(m_packet->pts, m_ctx->streams[m_packet->stream_index]->time_base,
                                 AV_TIME_BASE_Q) -
                        m_startUs >
                    untilUs + StreamEndSlackUs) {
                // A stream that ended before the window's end gives no frame past it; the
                // others are well past it by now.
                ff::av_packet_unref(m_packet.get());
                break;
            }
            TStreamDecoder *d = decoderOf(m_packet->stream_index);
            if (d && (m_packet->flags & AV_PKT_FLAG_KEY))
                d->SawKey = true;
            if (d && !sought) {
                // Unseekable file: read on to the place, then start at a key frame.
                const AVStream *st = m_ctx->streams[d->Index];
                const std::int64_t at =
                    m_packet->pts != AV_NOPTS_VALUE
                        ? ff::av_rescale_q(m_packet->pts, st->time_base, AV_TIME_BASE_Q) - m_startUs
                        : fromUs;
                if (at < fromUs ||
                    (waitingForKey && d->SawKey && !(m_packet->flags & AV_PKT_FLAG_KEY) &&
                     st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO))
                    d = nullptr;
                else if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    waitingForKey = false;
            }
            if (d && d->Resting)
                readOnly(*d, fromUs, untilUs, result);
            else if (d)
                drain(*d, m_packet.get(), fromUs, untilUs, result);
            ff::av_packet_unref(m_packet.get());
            if (!result.Error.isEmpty())
                break;
            for (const TStreamDecoder &e : m_decoders)
                if (e.Errors > (first ? 0 : ToleratedSeekErrors)) {
                    result.Error = QStringLiteral("stream #%1 does not decode near %2 s")
                                       .arg(e.Index)
                                       .arg(seconds(fromUs));
                    return result;
                }
        }
        return result;
    }

    int framesOf(int streamIndex) const
    {
        for (const TStreamDecoder &d : m_decoders)
            if (d.Index == streamIndex)
                return d.Frames;
        return 0;
    }

private:
    TStreamDecoder *decoderOf(int index)
    {
        for (TStreamDecoder &d : m_decoders)
            if (d.Index == index)
                return &d;
        return nullptr;
    }

    // A packet of a resting stream: its time only.
    void readOnly(TStreamDecoder &d, std::int64_t fromUs, std::int64_t untilUs,
                  TPlaceResult &result)
    {
        const std::int64_t ts = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
        if (ts == AV_NOPTS_VALUE)
            return;
        const AVRational tb = m_ctx->streams[d.Index]->time_base;
        const std::int64_t at = ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q) - m_startUs;
        const std::int64_t length =
            m_packet->duration > 0 ? ff::av_rescale_q(m_packet->duration, tb, AV_TIME_BASE_Q) : 0;
        result.EndUs = std::max(result.EndUs, at + length);
        if (at >= fromUs)
            ++result.Reached;
        if (at >= untilUs)
            d.PastWindow = true;
    }

    // Sends a packet (nullptr: the end) and takes every frame it gives.
    void drain(TStreamDecoder &d, const AVPacket *packet, std::int64_t fromUs, std::int64_t untilUs,
               TPlaceResult &result)
    {
        // Until a stream's first good frame after a seek its decoder may reject what it gets
        // (MPEG audio without its header, pictures whose references lie before the seek).
        const bool settled = d.FirstUs != AV_NOPTS_VALUE;
        const int sent = ff::avcodec_send_packet(d.Context.get(), packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
            if (settled || m_atStart)
                ++d.Errors;
            return;
        }
        const AVStream *st = m_ctx->streams[d.Index];
        for (;;) {
            const int got = ff::avcodec_receive_frame(d.Context.get(), m_frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                break;
            if (got < 0) {
                if (settled || m_atStart)
                    ++d.Errors;
                break;
            }
            const std::int64_t pts = m_frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                std::int64_t length = 0;
                if (m_frame->nb_samples > 0 && m_frame->sample_rate > 0)
                    length = std::int64_t(m_frame->nb_samples) * 1000000 / m_frame->sample_rate;
                else if (m_frame->pkt_duration > 0)
                    length = ff::av_rescale_q(m_frame->pkt_duration, st->time_base, AV_TIME_BASE_Q);
                const std::int64_t at =
                    ff::av_rescale_q(pts, st->time_base, AV_TIME_BASE_Q) - m_startUs;
                result.EndUs = std::max(result.EndUs, at + length);
                if (d.FirstUs == AV_NOPTS_VALUE)
                    d.FirstUs = at;
                if (at >= untilUs)
                    d.PastWindow = true;
                ++result.Decoded;
                if (at + length < fromUs) {
                    // Decoded on the way from the key frame before the place.
                    if (at >= d.FirstUs + WindowUs)
                        d.Resting = true;
                    ff::av_frame_unref(m_frame.get());
                    continue;
                }
            } else {
                ++result.Decoded;
            }
            ++d.Frames;
            ++result.Reached;
            ff::av_frame_unref(m_frame.get());
        }
    }

    AVFormatContext *m_ctx;
    TPacketPtr m_packet;
    TFramePtr m_frame;
    std::vector<TStreamDecoder> m_decoders;
    std::int64_t m_startUs = 0;
    bool m_atStart = true; // decoding from the file's first packet: nothing is excused
};

// Marks a failure at a place that was sought to, in TOutputCheck::DurationUs: such a place is
// tried again by reading forward.
constexpr std::int64_t SoughtPlaceFailed = -2;

// Decodes the output at its start, middle and end (a short output whole); Ok with the decoded
// end in DurationUs, or the reason it fails.
TOutputCheck decodePlaces(AVFormatContext *ctx, const TOutputExpectation &expected, int video,
                          int audio, std::int64_t lengthUs, bool seek)
{
    TDecodeCheck decoder(ctx);
    if (!decoder.ready())
        return failed(QStringLiteral("out of memory"));
    for (const int index : {expected.Video ? video : -1, expected.Audio ? audio : -1})
        if (const QString error = decoder.open(index); !error.isEmpty())
            return failed(error);
    if (!expected.Video && !expected.Audio) {
        // Nothing promised (a source without streams the job keeps): decode what is there.
        if (const QString error = decoder.open(video >= 0 ? video : audio); !error.isEmpty())
            return failed(error);
    }
    std::int64_t endUs = -1;
    // A short output is decoded whole; a longer one at three places of one window each, the
    // last of them read to the end of the file.
    const bool whole = lengthUs <= 3 * WindowUs;
    const char *const placeNames[] = {"start", "middle", "end"};
    const std::int64_t placeFrom[] = {0, lengthUs / 2 - WindowUs / 2, lengthUs - WindowUs};
    for (int place = 0; place < 3; ++place) {
        const bool first = place == 0;
        const TPlaceResult r = decoder.decode(placeFrom[place], whole || place == 2, first, seek);
        TOutputCheck failure;
        if (!r.Error.isEmpty())
            failure = failed(r.Error);
        else if (first && expected.Video && decoder.framesOf(video) == 0)
            failure = failed(QStringLiteral("no picture decodes at the start"));
        else if (first && expected.Audio && decoder.framesOf(audio) == 0)
            failure = failed(QStringLiteral("no sound decodes at the start"));
        else if (r.Decoded == 0 || r.Reached == 0)
            failure = failed(QStringLiteral("nothing decodes at the %1 (%2 s)")
                                 .arg(QLatin1String(placeNames[place]), seconds(placeFrom[place])));
        if (!failure.Reason.isEmpty()) {
            if (seek && !first)
                failure.DurationUs = SoughtPlaceFailed;
            return failure;
        }
        endUs = std::max(endUs, r.EndUs);
        if (whole)
            break;
    }
    TOutputCheck result;
    result.Ok = true;
    result.DurationUs = endUs;
    return result;
}

} // namespace

std::int64_t DurationToleranceUs(std::int64_t expectedUs)
{
    return std::max<std::int64_t>(1000000, expectedUs / 20);
}

TOutputCheck ExpectOutput(const TInputOptions &input, const TOutputOptions &output,
                          TOutputExpectation &expected, std::int64_t convertedUs)
{
    expected = TOutputExpectation();
    // A pipe or a device was read by the conversion itself, once: nothing is left to compare
    // with, and the output is held only to what any output must be.
    if (IsStreamSource(input.FileName)) {
        TOutputCheck nothing;
        nothing.Ok = true;
        return nothing;
    }
    TInputFilePtr source;
    if (const QString error = openInput(input.FileName, input.FileFormat, source); !error.isEmpty())
        return failed(QStringLiteral("cannot read the source: %1").arg(error));
    AVFormatContext *src = source.get();
    const int video = firstStream(src, AVMEDIA_TYPE_VIDEO);
    const int audio = firstStream(src, AVMEDIA_TYPE_AUDIO);
    expected.Video = video >= 0 && !output.DisableVideo;
    expected.NoVideo = output.DisableVideo;
    expected.Audio = audio >= 0 && !output.DisableAudio;

    // Disc targets choose their own encoders and sizes.
    const bool target = output.Target >= 1 && output.Target <= 3;
    if (expected.Video && !target) {
        const AVStream *st = src->streams[video];
        expected.VideoCodec = expectedCodec(output.VideoCodec, st);
        int width = st->codecpar->width, height = st->codecpar->height;
        if (output.VideoCodec != QStringLiteral("copy")) {
            // Re-encoded pictures are turned upright.
            if (RotationSwapsSize(StreamRotation(st)))
                std::swap(width, height);
            // Read as the engine reads it: width, one separator, height, the rest ignored.
            static const QRegularExpression size(QStringLiteral("^\\s*(\\d+)\\D(\\d+)"));
            if (const auto m = size.match(output.FrameSize); m.hasMatch()) {
                width = m.captured(1).toInt();
                height = m.captured(2).toInt();
            }
            const AVCodec *encoder = output.VideoCodec.isEmpty() ? defaultVideoEncoder(output)
                                                                 : findEncoder(output.VideoCodec);
            if (encoder)
                FitVideoSize(encoder,
                             encoderPixelFormat(encoder, AVPixelFormat(st->codecpar->format)),
                             width, height);
        }
        expected.Width = width;
        expected.Height = height;
    }
    if (expected.Audio && !target)
        expected.AudioCodec = expectedCodec(output.AudioCodec, src->streams[audio]);

    // A length guessed from the bit rate (MPEG audio without a frame count, some program
    // streams) can be off by more than the tolerance; the output's own is then the measure.
    const std::int64_t sourceUs = src->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE
                                      ? -1
                                      : containerDurationUs(src);
    // The clip: the input's start seeks, the output's skips decoded pictures; the records'
    // values are applied after the extended options and win over them.
    const auto positive = [](std::int64_t us) { return us != NoTimeValue && us > 0 ? us : 0; };
    const std::int64_t startUs =
        (positive(input.StartTime) ? input.StartTime : extTime(input.ExtOptions, "ss")) +
        (positive(output.StartTime) ? output.StartTime : extTime(output.ExtOptions, "ss"));
    const std::int64_t clipUs =
        positive(output.RecordingTime) ? output.RecordingTime : extTime(output.ExtOptions, "t");
    std::int64_t length = sourceUs > 0 ? std::max<std::int64_t>(0, sourceUs - startUs) : -1;
    // A header may declare less than the file holds (a recording joined from parts, a clock
    // that restarts): what the engine read is then the measure. Never less than the header,
    // so that a source cut short of its declared length still fails.
    if (convertedUs > length)
        length = convertedUs;
    if (clipUs > 0)
        length = length < 0 ? clipUs : std::min(length, clipUs);
    expected.DurationUs = length;
    TOutputCheck ok;
    ok.Ok = true;
    return ok;
}

TOutputCheck CheckOutput(const QString &file, const TOutputExpectation &expected)
{
    const QFileInfo info(file);
    if (!info.isFile())
        return failed(QStringLiteral("the output file is missing"));
    if (info.size() == 0)
        return failed(QStringLiteral("the output file is empty"));
    TInputFilePtr output;
    if (const QString error = openInput(file, QString(), output); !error.isEmpty())
        return failed(QStringLiteral("the output does not open: %1").arg(error));
    AVFormatContext *ctx = output.get();
    const int video = firstStream(ctx, AVMEDIA_TYPE_VIDEO);
    const int audio = firstStream(ctx, AVMEDIA_TYPE_AUDIO);
    if (expected.Video && video < 0)
        return failed(QStringLiteral("the output has no video stream"));
    if (expected.Audio && audio < 0)
        return failed(QStringLiteral("the output has no audio stream"));
    if (expected.NoVideo && video >= 0)
        return failed(QStringLiteral("the output of an audio format has a video stream"));

    const auto codecOf = [&](int index) {
        return QString::fromUtf8(ff::avcodec_get_name(ctx->streams[index]->codecpar->codec_id));
    };
    if (expected.Video && !expected.VideoCodec.isEmpty() && codecOf(video) != expected.VideoCodec)
        return failed(QStringLiteral("the video codec is %1 instead of %2")
                          .arg(codecOf(video), expected.VideoCodec));
    if (expected.Audio && !expected.AudioCodec.isEmpty() && codecOf(audio) != expected.AudioCodec)
        return failed(QStringLiteral("the audio codec is %1 instead of %2")
                          .arg(codecOf(audio), expected.AudioCodec));
    if (expected.Video && expected.Width > 0 && expected.Height > 0) {
        const AVCodecParameters *par = ctx->streams[video]->codecpar;
        if (par->width != expected.Width || par->height != expected.Height)
            return failed(QStringLiteral("the picture is %1x%2 instead of %3x%4")
                              .arg(par->width)
                              .arg(par->height)
                              .arg(expected.Width)
                              .arg(expected.Height));
    }

    const std::int64_t declaredUs = containerDurationUs(ctx);
    const auto lengthDiffers = [&](std::int64_t us) {
        return expected.DurationUs > 0 && us >= 0 &&
               std::llabs(us - expected.DurationUs) > DurationToleranceUs(expected.DurationUs);
    };
    // A declared length longer than expected is wrong whatever the content; a shorter one may
    // be a header written before the end (a joined file), which the decoding below measures.
    if (lengthDiffers(declaredUs) && declaredUs > expected.DurationUs)
        return lengthFailure(declaredUs, expected.DurationUs);
    // The declared length may be the header's promise of a file cut short since: the decoding
    // below reaches for its end.
    const std::int64_t lengthUs = expected.DurationUs > 0 ? expected.DurationUs : declaredUs;
    // The places lie within what the output declares, so that an output of a source cut short
    // is measured to its end and reported as short.
    const std::int64_t placesUs = declaredUs > 0 && declaredUs < lengthUs ? declaredUs : lengthUs;
    TOutputCheck decoded = decodePlaces(ctx, expected, video, audio, placesUs, true);
    if (!decoded.Ok && decoded.DurationUs == SoughtPlaceFailed) {
        // Some files cannot be entered by seeking (no index, streams that resynchronise late):
        // their places are reached again by reading on from the start.
        TInputFilePtr again;
        if (const QString error = openInput(file, QString(), again); !error.isEmpty())
            return failed(QStringLiteral("the output does not open: %1").arg(error));
        decoded = decodePlaces(again.get(), expected, video, audio, placesUs, false);
    }
    if (!decoded.Ok)
        return decoded;
    const std::int64_t endUs = decoded.DurationUs;
    if (lengthUs > 0 && endUs >= 0 && std::llabs(endUs - lengthUs) > DurationToleranceUs(lengthUs))
        return lengthFailure(endUs, lengthUs);
    return decoded;
}

TOutputCheck VerifyJobOutput(const TInputOptions &input, const TOutputOptions &output,
                             const QString &outputFile, std::int64_t convertedUs)
{
    TOutputExpectation expected;
    TOutputCheck r = ExpectOutput(input, output, expected, convertedUs);
    if (!r.Ok)
        return r;
    return CheckOutput(outputFile.isEmpty() ? output.FileName : outputFile, expected);
}

QString StreamCopyProblem(const TInputOptions &input, const TOutputOptions &output)
{
    const QString copy = QStringLiteral("copy");
    const bool copyVideo = output.VideoCodec == copy && !output.DisableVideo;
    const bool copyAudio = output.AudioCodec == copy && !output.DisableAudio;
    // A pipe or a device gives its data once, to the conversion: the muxer's header tells then.
    if ((!copyVideo && !copyAudio) || IsStreamSource(input.FileName))
        return QString();
    const QByteArray name = output.FileName.toUtf8();
    const QByteArray format = output.FileFormat.toUtf8();
    const AVOutputFormat *fmt = ff::av_guess_format(format.isEmpty() ? nullptr : format.constData(),
                                                    name.constData(), nullptr);
    if (!fmt)
        return QStringLiteral("no container is known for %1").arg(output.FileName);
    TInputFilePtr source;
    if (const QString error = openInput(input.FileName, input.FileFormat, source); !error.isEmpty())
        return QStringLiteral("cannot read the source: %1").arg(error);
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        if (!(type == AVMEDIA_TYPE_VIDEO ? copyVideo : copyAudio))
            continue;
        const int index = firstStream(source.get(), type);
        if (index < 0)
            continue;
        const AVCodecID id = source->streams[index]->codecpar->codec_id;
        // 0: the container has no tag for the codec; negative: the muxer cannot tell, and the
        // header will. Asked at the loosest compliance: Matroska answers "no" below it for
        // codecs that it does mux (through its compatibility tags), as a WMV source shows.
        if (ff::avformat_query_codec(fmt, id, FF_COMPLIANCE_EXPERIMENTAL) == 0)
            return QStringLiteral("the %1 stream (%2) cannot be copied into %3; choose an entry "
                                  "that converts it")
                .arg(type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("video") : QStringLiteral("audio"),
                     QString::fromUtf8(ff::avcodec_get_name(id)), QString::fromUtf8(fmt->name));
    }
    return QString();
}
