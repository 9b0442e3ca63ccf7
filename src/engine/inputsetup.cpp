// Opening a task's input file: container, program filter, stream analysis, seek, and the
// decoder contexts whose parameters become the defaults of the outputs.
#include "customffmpeg.h"

#include "codecnames.h"
#include "enginelog.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "inputfile.h"
#include "rotation.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <cmath>
#include <utility>

namespace {

// A zero or negative value means unset, so the demuxer keeps its own default.
void setIfPositive(AVDictionary **dict, const char *key, std::int64_t value)
{
    if (value > 0)
        ff::av_dict_set_int(dict, key, value, 0);
}

// Format parameters of raw and grabbing demuxers; other demuxers ignore them.
void setDemuxerParameters(const TOptionState &opt, AVDictionary **dict)
{
    setIfPositive(dict, "sample_rate", opt.audioSampleRate);
    setIfPositive(dict, "channels", opt.audioChannels);
    // The rate is given as text such as 30000/1001, and the size as WxH.
    if (opt.frameRate.num > 0 && opt.frameRate.den > 0)
        ff::av_dict_set(dict, "framerate",
                        Fmt("%d/%d", opt.frameRate.num, opt.frameRate.den).toUtf8().constData(), 0);
    if (opt.frameWidth > 0 && opt.frameHeight > 0)
        ff::av_dict_set(dict, "video_size",
                        Fmt("%dx%d", opt.frameWidth, opt.frameHeight).toUtf8().constData(), 0);
    if (opt.framePixFmt != AV_PIX_FMT_NONE)
        ff::av_dict_set(dict, "pixel_format", ff::av_get_pix_fmt_name(opt.framePixFmt), 0);
    setIfPositive(dict, "channel", opt.videoChannel);
    if (!opt.videoStandard.empty())
        ff::av_dict_set(dict, "standard", opt.videoStandard.c_str(), 0);
}

// The demuxer's own choice of decoder gives way to a named one.
void presetDecoders(AVFormatContext *ic, const TNamedDecoders &named, bool pgmyuv)
{
    if (const AVCodec *c = named[AVMEDIA_TYPE_VIDEO]) {
        ic->video_codec_id = c->id;
        ic->video_codec = c;
    }
    // Set after the named decoder, so the id becomes PGMYUV even when a video decoder was named;
    // the decoder pointer stays.
    if (pgmyuv)
        ic->video_codec_id = AV_CODEC_ID_PGMYUV;
    if (const AVCodec *c = named[AVMEDIA_TYPE_AUDIO]) {
        ic->audio_codec_id = c->id;
        ic->audio_codec = c;
    }
    if (const AVCodec *c = named[AVMEDIA_TYPE_SUBTITLE]) {
        ic->subtitle_codec_id = c->id;
        ic->subtitle_codec = c;
    }
}

// "programid": only the chosen program's streams are read. False when there is no such program.
bool selectProgram(AVFormatContext *ic, int programId)
{
    bool found = false;
    // All streams are discarded first and only the matching program's streams are turned back on;
    // other programs are dropped without touching their streams, so a stream they share stays
    // read. With no match every stream stays discarded.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
        AVProgram *program = ic->programs[p];
        if (program->id == programId) {
            found = true;
            program->discard = AVDISCARD_DEFAULT;
            for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
                ic->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
        } else {
            program->discard = AVDISCARD_ALL;
        }
    }
    return found;
}

} // namespace

const AVInputFormat *TCustomFFmpeg::TakeInputFormat()
{
    // The name is consumed only when it resolves, so it applies to one input; an unknown name
    // throws and stays set.
    if (m_opt.formatName.empty())
        return nullptr;
    const AVInputFormat *format = ff::av_find_input_format(m_opt.formatName.c_str());
    if (!format)
        throw FFmpegException(Fmt("Unknown input format: \"%s\"", m_opt.formatName.c_str()));
    m_opt.formatName.clear();
    return format;
}

void TCustomFFmpeg::ClearPendingCodecNames()
{
    // Codec names given before an input serve only that open and are cleared whether it succeeds
    // or fails.
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE})
        m_opt.kind(type).codecName.clear();
}

bool TCustomFFmpeg::OpenInputFile(const QString &fileName)
{
    m_errorText.clear();
    if (InputCount() >= 20)
        throw FFmpegException(QStringLiteral("Assertion failed: input file count (FFmpeg)"));
    const AVInputFormat *format = TakeInputFormat();

    auto input = std::make_unique<TInputFile>();
    input->Index = InputCount();
    input->FileName = fileName;
    input->Context.reset(ff::avformat_alloc_context());
    if (!input->Context)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));

    TDictionary dict;
    // Demuxer parameters go only to an explicitly named input format.
    if (format)
        setDemuxerParameters(m_opt, dict.address());
    // Only holder options flagged for decoding reach the new context, before the open reads them.
    if (m_opt.holders.format)
        CopyGenericOptions(m_opt, m_opt.holders.format.get(), input->Context.get(),
                           AV_OPT_FLAG_DECODING_PARAM);

    // Every failure after this point records the text in m_errorText, drops the pending codec
    // names and returns false; the format name is already consumed by then.
    auto fail = [&](const QString &text) {
        m_errorText = text;
        ClearPendingCodecNames();
        return false;
    };

    TNamedDecoders named{};
    try {
        for (const AVMediaType type :
             {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE})
            named[type] = FindCodecByName(m_opt.kind(type).codecName, type, false, nullptr);
    } catch (const FFmpegException &e) {
        return fail(e.Message());
    }
    presetDecoders(input->Context.get(), named, m_opt.pgmyuvCompatibility);
    input->Context->flags |= AVFMT_FLAG_NONBLOCK;

    const std::string name = ToFFmpegFileName(fileName);
    // Ownership passes to the open call, which frees the context when it fails; the pointer is
    // taken back only on success.
    AVFormatContext *ic = input->Context.release();
    const int err = ::OpenInputFile(&ic, name, format, dict.address());
    if (err < 0) // the failed open freed the context
        return fail(fileName + QStringLiteral(": ") + ErrorDescription(err));
    input->Context.reset(ic);

    if (m_opt.programId) {
        if (!selectProgram(ic, m_opt.programId))
            return fail(QStringLiteral("Specified program id not found"));
        // The program id is consumed only when found; after a miss it stays set for the next
        // input.
        m_opt.programId = 0;
    }
    // Analysis comes before the streams are created, so the decoder contexts and the output
    // defaults get the probed parameters.
    if (!AnalyseInput(*input))
        return fail(QStringLiteral("%1: could not find codec parameters").arg(fileName));
    SeekInput(*input);
    if (!AddInputStreams(*input, named))
        return fail(QStringLiteral("avcodec_alloc_context failed"));

    if (ic->duration != AV_NOPTS_VALUE && ic->duration > m_expectedDuration)
        m_expectedDuration = ic->duration;
    // Times are shifted so the seek point becomes zero unless copyTs keeps them: with
    // inputTsOffset 0 and a seek to 6.4 s the offset is -6,400,000 µs.
    input->TimestampOffset = m_opt.inputTsOffset - (m_opt.copyTs ? 0 : input->SeekTimestamp);
    if (m_opt.verbose >= 0 && !m_remaking)
        ff::av_dump_format(ic, InputCount(), name.c_str(), 0);
    m_inputs.push_back(std::move(input));

    m_opt.videoChannel = 0;
    ClearPendingCodecNames();
    return true;
}

bool TCustomFFmpeg::AnalyseInput(TInputFile &input)
{
    AVFormatContext *ic = input.Context.get();
    // The loop option must be set before probing; AV_OPT_SEARCH_CHILDREN lets it reach the
    // demuxer's private options.
    if (m_opt.loopInput)
        ff::av_opt_set_int(ic, "loop", 1, AV_OPT_SEARCH_CHILDREN);
    int ret;
    {
        TCodecLockGuard guard;
        // Stream probing opens decoders; the codec lock is held only for this call.
        ret = ff::avformat_find_stream_info(ic, nullptr);
    }
    if (ret < 0 && m_opt.verbose >= 0) {
        Log(FileStage(false, input.Index), llVerbose,
            QStringLiteral("%1: could not find codec parameters").arg(input.FileName));
        return false;
    }
    return ic->nb_streams != 0;
}

void TCustomFFmpeg::SeekInput(TInputFile &input)
{
    AVFormatContext *ic = input.Context.get();
    // The seek target is the start time plus the container's first timestamp: "ss" 5 s with
    // start_time 1.4 s seeks to 6,400,000 µs. Without "ss" no seek is made, but SeekTimestamp
    // still becomes start_time, so the offset in OpenInputFile makes times count from the
    // container start.
    std::int64_t timestamp = m_opt.startTime;
    if (ic->start_time != AV_NOPTS_VALUE)
        timestamp += ic->start_time;
    // AVSEEK_FLAG_BACKWARD lands on a key frame at or before the target; a failed seek is only
    // logged, at verbose above 0, and the open goes on.
    if (m_opt.startTime != 0 && ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
        m_opt.verbose > 0)
        Log(FileStage(false, input.Index), llVerbose,
            Fmt("%s: could not seek to position %0.3f", input.FileName.toUtf8().constData(),
                double(timestamp) / 1e6));
    input.ClipStarts = m_opt.startTime > 0;
    // startTime is consumed so the next input starts from its beginning.
    m_opt.startTime = 0;
    input.SeekTimestamp = timestamp;
}

bool TCustomFFmpeg::AddInputStreams(TInputFile &input, const TNamedDecoders &named)
{
    AVFormatContext *ic = input.Context.get();
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream *st = ic->streams[i];
        const AVCodecParameters *par = st->codecpar;
        auto ist = std::make_unique<TInputStream>();
        ist->FileIndex = input.Index;
        ist->StreamIndex = int(i);
        ist->Stream = st;
        const AVMediaType type = par->codec_type;
        // A named decoder applies only to video, audio and subtitle streams; the others use the
        // decoder of their codec id.
        ist->Codec = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO ||
                             type == AVMEDIA_TYPE_SUBTITLE
                         ? named[type]
                         : nullptr;
        // A missing decoder still gets a generic context, since avcodec_alloc_context3 accepts a
        // null codec; false means only that allocation failed.
        ist->Decoder.reset(ff::avcodec_alloc_context3(
            ist->Codec ? ist->Codec : ff::avcodec_find_decoder(par->codec_id)));
        if (!ist->Decoder)
            return false;
        AVCodecContext *dec = ist->Decoder.get();
        ff::avcodec_parameters_to_context(dec, par);
        dec->pkt_timebase = st->time_base;
        dec->thread_count = 0; // one thread per core
        // The stream is stored before the type switch, so a discarded stream keeps its place and
        // its index.
        input.Streams.push_back(std::move(ist));

        switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            TakeVideoDefaults(st, dec);
            // Disabling a media type discards all its streams at the demuxer; otherwise
            // videoDiscard, when set, is used as the AVDiscard level for video.
            if (m_opt.kind(AVMEDIA_TYPE_VIDEO).disable)
                st->discard = AVDISCARD_ALL;
            else if (m_opt.videoDiscard)
                st->discard = AVDiscard(m_opt.videoDiscard);
            break;
        case AVMEDIA_TYPE_AUDIO:
            TakeAudioDefaults(dec);
            if (m_opt.kind(AVMEDIA_TYPE_AUDIO).disable)
                st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (m_opt.kind(AVMEDIA_TYPE_SUBTITLE).disable)
                st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
            break;
        default:
            throw FFmpegException(QStringLiteral("invalid codec_type"));
        }
    }
    return true;
}

void TCustomFFmpeg::TakeVideoDefaults(const AVStream *st, AVCodecContext *dec)
{
    // Holder options are copied into the decoder first, so a generic option such as lowres is
    // already set when the size is read below.
    if (m_opt.holders.codec[AVMEDIA_TYPE_VIDEO])
        CopyGenericOptions(m_opt, m_opt.holders.codec[AVMEDIA_TYPE_VIDEO].get(), dec,
                           AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    m_opt.frameWidth = dec->width;
    m_opt.frameHeight = dec->height;
    const AVRational sar =
        st->sample_aspect_ratio.num ? st->sample_aspect_ratio : dec->sample_aspect_ratio;
    if (dec->width && dec->height) {
        // The shown aspect uses the stream's SAR before the codec's: 720x576 with SAR 16/15 gives
        // 720*16/15/576 = 1.333; an unknown size gives 4/3.
        m_opt.frameAspectRatio = sar.num && sar.den
                                     ? float(double(dec->width) * av_q2d(sar) / dec->height)
                                     : float(double(dec->width) / dec->height);
    } else {
        m_opt.frameAspectRatio = 4.0f / 3.0f;
    }
    m_opt.framePixFmt = dec->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : dec->pix_fmt;
    // lowres halves the size per step: 1920x1080 with lowres 1 gives 960x540.
    if (dec->lowres) {
        m_opt.frameWidth >>= dec->lowres;
        m_opt.frameHeight >>= dec->lowres;
    }
    // Outputs take the picture as it is shown: a phone's portrait video is portrait.
    if (RotationSwapsSize(StreamRotation(st))) {
        // Width, height and aspect swap together: 1920x1080 at 1.778 becomes 1080x1920 at 0.5625.
        std::swap(m_opt.frameWidth, m_opt.frameHeight);
        m_opt.frameAspectRatio = 1.0f / m_opt.frameAspectRatio;
    }
    const AVRational rate = st->r_frame_rate;
    // FFmpeg 5.1 leaves the decoder's time base unset (0/1); the rate the stream's timing
    // averages to stands in for the codec's rate.
    const AVRational codec = st->avg_frame_rate;
    // The two rates are compared only for the message, which appears when they differ by more than
    // 0.1% of the container rate.
    if (codec.num && codec.den && rate.num && rate.den && m_opt.verbose >= 0 &&
        std::fabs(av_q2d(codec) - av_q2d(rate)) > 0.001 * av_q2d(rate))
        DefaultLogger()->LogFmt(nullptr, llInfo,
                                "Seems stream %d codec frame rate differs from container frame "
                                "rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                                st->index, av_q2d(codec), codec.num, codec.den, av_q2d(rate),
                                rate.num, rate.den);
    // A cover picture's rate is its container's clock, not a frame rate.
    if (rate.num && rate.den && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        m_opt.frameRate = rate;
}

void TCustomFFmpeg::TakeAudioDefaults(AVCodecContext *dec)
{
    if (m_opt.holders.codec[AVMEDIA_TYPE_AUDIO])
        CopyGenericOptions(m_opt, m_opt.holders.codec[AVMEDIA_TYPE_AUDIO].get(), dec,
                           AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    // A layout mask exists only for native channel order; other orders leave the mask 0 and keep
    // only the channel count.
    m_opt.audioChannelLayout =
        dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? dec->ch_layout.u.mask : 0;
    m_opt.audioChannels = dec->ch_layout.nb_channels;
    m_opt.audioSampleRate = dec->sample_rate;
    m_opt.audioSampleFmt = dec->sample_fmt;
}
