// Opening a task's input file: container, program filter, stream analysis, seek, and the
// decoder contexts whose parameters become the defaults of the outputs.
#include "customffmpeg.h"

#include "codecnames.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "ffmpegloader.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <cmath>

namespace {

struct TDictFree
{
    void operator()(AVDictionary *d) const { ff::av_dict_free(&d); }
};

void setIfPositive(AVDictionary **dict, const char *key, std::int64_t value)
{
    if (value > 0)
        ff::av_dict_set_int(dict, key, value, 0);
}

} // namespace

bool TCustomFFmpeg::OpenInputFile(const QString &fileName)
{
    m_errorText.clear();
    if (InputCount() >= 20)
        throw FFmpegException(QStringLiteral("Assertion failed: input file count (FFmpeg)"));

    const AVInputFormat *format = nullptr;
    if (!m_opt.formatName.empty()) {
        format = ff::av_find_input_format(m_opt.formatName.c_str());
        if (!format)
            throw FFmpegException(
                Fmt("Unknown input format: \"%s\"", m_opt.formatName.c_str()));
        m_opt.formatName.clear();
    }

    AVFormatContext *ic = ff::avformat_alloc_context();
    if (!ic)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));

    // Format parameters of raw and grabbing demuxers; other demuxers ignore them.
    AVDictionary *dict = nullptr;
    if (format) {
        setIfPositive(&dict, "sample_rate", m_opt.audioSampleRate);
        setIfPositive(&dict, "channels", m_opt.audioChannels);
        if (m_opt.frameRate.num > 0 && m_opt.frameRate.den > 0)
            ff::av_dict_set(&dict, "framerate",
                            Fmt("%d/%d", m_opt.frameRate.num, m_opt.frameRate.den)
                                .toUtf8()
                                .constData(),
                            0);
        if (m_opt.frameWidth > 0 && m_opt.frameHeight > 0)
            ff::av_dict_set(&dict, "video_size",
                            Fmt("%dx%d", m_opt.frameWidth, m_opt.frameHeight).toUtf8().constData(),
                            0);
        if (m_opt.framePixFmt != AV_PIX_FMT_NONE)
            ff::av_dict_set(&dict, "pixel_format", ff::av_get_pix_fmt_name(m_opt.framePixFmt), 0);
        setIfPositive(&dict, "channel", m_opt.videoChannel);
        if (!m_opt.videoStandard.empty())
            ff::av_dict_set(&dict, "standard", m_opt.videoStandard.c_str(), 0);
    }
    std::unique_ptr<AVDictionary *, void (*)(AVDictionary **)> dictGuard(
        &dict, [](AVDictionary **d) { ff::av_dict_free(d); });

    if (m_opt.holders.format)
        CopyGenericOptions(m_opt, m_opt.holders.format.get(), ic, AV_OPT_FLAG_DECODING_PARAM);

    auto fail = [&](const QString &text) {
        m_errorText = text;
        if (ic)
            CloseInputFile(&ic);
        m_opt.videoCodecName.clear();
        m_opt.audioCodecName.clear();
        m_opt.subtitleCodecName.clear();
        return false;
    };

    const AVCodec *videoDecoder = nullptr;
    const AVCodec *audioDecoder = nullptr;
    const AVCodec *subtitleDecoder = nullptr;
    try {
        videoDecoder = FindCodecByName(m_opt.videoCodecName, AVMEDIA_TYPE_VIDEO, false, nullptr);
        audioDecoder = FindCodecByName(m_opt.audioCodecName, AVMEDIA_TYPE_AUDIO, false, nullptr);
        subtitleDecoder =
            FindCodecByName(m_opt.subtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false, nullptr);
    } catch (const FFmpegException &e) {
        ff::avformat_free_context(ic);
        ic = nullptr;
        return fail(e.Message());
    }
    if (videoDecoder) {
        ic->video_codec_id = videoDecoder->id;
        ic->video_codec = videoDecoder;
    }
    if (m_opt.pgmyuvCompatibility)
        ic->video_codec_id = AV_CODEC_ID_PGMYUV;
    if (audioDecoder) {
        ic->audio_codec_id = audioDecoder->id;
        ic->audio_codec = audioDecoder;
    }
    if (subtitleDecoder) {
        ic->subtitle_codec_id = subtitleDecoder->id;
        ic->subtitle_codec = subtitleDecoder;
    }
    ic->flags |= AVFMT_FLAG_NONBLOCK;

    const std::string name = ToFFmpegFileName(fileName);
    const int err = ::OpenInputFile(&ic, name, format, &dict);
    if (err < 0) {
        ic = nullptr; // freed by the failed open
        return fail(fileName + QStringLiteral(": ") + ErrorDescription(err));
    }

    if (m_opt.programId) {
        bool found = false;
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            ic->streams[i]->discard = AVDISCARD_ALL;
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            AVProgram *program = ic->programs[p];
            if (program->id == m_opt.programId) {
                found = true;
                program->discard = AVDISCARD_DEFAULT;
                for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
                    ic->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
            } else {
                program->discard = AVDISCARD_ALL;
            }
        }
        if (!found)
            return fail(QStringLiteral("Specified program id not found"));
        m_opt.programId = 0;
    }

    if (m_opt.loopInput)
        ff::av_opt_set_int(ic, "loop", 1, AV_OPT_SEARCH_CHILDREN);
    int ret;
    {
        TCodecLockGuard guard;
        ret = ff::avformat_find_stream_info(ic, nullptr);
    }
    if (ret < 0 && m_opt.verbose >= 0) {
        const QString text =
            QStringLiteral("%1: could not find codec parameters").arg(fileName);
        DefaultLogger()->Log(nullptr, llVerbose, text);
        return fail(text);
    }
    if (ic->nb_streams == 0)
        return fail(QStringLiteral("%1: could not find codec parameters").arg(fileName));

    std::int64_t timestamp = m_opt.startTime;
    if (ic->start_time != AV_NOPTS_VALUE)
        timestamp += ic->start_time;
    if (m_opt.startTime != 0) {
        if (ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0
            && m_opt.verbose > 0)
            DefaultLogger()->LogFmt(nullptr, llVerbose, "%s: could not seek to position %0.3f",
                                    fileName.toUtf8().constData(), double(timestamp) / 1e6);
    }
    m_opt.startTime = 0;

    TInputFileSetup input;
    input.FileName = fileName;
    input.Context = ic;
    input.SeekTimestamp = timestamp;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream *st = ic->streams[i];
        const AVCodecParameters *par = st->codecpar;
        const AVCodec *named = par->codec_type == AVMEDIA_TYPE_VIDEO      ? videoDecoder
                               : par->codec_type == AVMEDIA_TYPE_AUDIO    ? audioDecoder
                               : par->codec_type == AVMEDIA_TYPE_SUBTITLE ? subtitleDecoder
                                                                          : nullptr;
        const AVCodec *decoder = named ? named : ff::avcodec_find_decoder(par->codec_id);
        AVCodecContext *dec = ff::avcodec_alloc_context3(decoder);
        if (!dec) {
            FreeInput(input);
            ic = nullptr;
            return fail(QStringLiteral("avcodec_alloc_context failed"));
        }
        ff::avcodec_parameters_to_context(dec, par);
        dec->pkt_timebase = st->time_base;
        dec->thread_count = 0; // one thread per core
        input.Decoders.push_back(named);
        input.DecoderContexts.push_back(dec);

        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            if (m_opt.holders.codec[AVMEDIA_TYPE_VIDEO])
                CopyGenericOptions(m_opt, m_opt.holders.codec[AVMEDIA_TYPE_VIDEO].get(), dec,
                                   AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
            m_opt.frameWidth = dec->width;
            m_opt.frameHeight = dec->height;
            AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio
                                                         : dec->sample_aspect_ratio;
            if (dec->width && dec->height) {
                m_opt.frameAspectRatio = sar.num && sar.den
                    ? float(double(dec->width) * av_q2d(sar) / dec->height)
                    : float(double(dec->width) / dec->height);
            } else {
                m_opt.frameAspectRatio = 4.0f / 3.0f;
            }
            m_opt.framePixFmt =
                dec->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : dec->pix_fmt;
            if (dec->lowres) {
                m_opt.frameWidth >>= dec->lowres;
                m_opt.frameHeight >>= dec->lowres;
            }
            const AVRational rate = st->r_frame_rate;
            // FFmpeg 5.1 leaves the decoder's time base unset (0/1); the rate the stream's
            // timing averages to stands in for the codec's rate.
            const AVRational codec = st->avg_frame_rate;
            if (codec.num && codec.den && rate.num && rate.den && m_opt.verbose >= 0
                && std::fabs(av_q2d(codec) - av_q2d(rate)) > 0.001 * av_q2d(rate))
                DefaultLogger()->LogFmt(
                    nullptr, llInfo,
                    "Seems stream %d codec frame rate differs from container frame rate: "
                    "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                    int(i), av_q2d(codec), codec.num, codec.den, av_q2d(rate), rate.num, rate.den);
            if (rate.num && rate.den)
                m_opt.frameRate = rate;
            if (m_opt.videoDisable)
                st->discard = AVDISCARD_ALL;
            else if (m_opt.videoDiscard)
                st->discard = AVDiscard(m_opt.videoDiscard);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            if (m_opt.holders.codec[AVMEDIA_TYPE_AUDIO])
                CopyGenericOptions(m_opt, m_opt.holders.codec[AVMEDIA_TYPE_AUDIO].get(), dec,
                                   AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
            m_opt.audioChannelLayout =
                dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? dec->ch_layout.u.mask : 0;
            m_opt.audioChannels = dec->ch_layout.nb_channels;
            m_opt.audioSampleRate = dec->sample_rate;
            m_opt.audioSampleFmt = dec->sample_fmt;
            if (m_opt.audioDisable)
                st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (m_opt.subtitleDisable)
                st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
            break;
        default:
            FreeInput(input);
            ic = nullptr;
            throw FFmpegException(QStringLiteral("invalid codec_type"));
        }
    }

    if (ic->duration != AV_NOPTS_VALUE && ic->duration > m_expectedDuration)
        m_expectedDuration = ic->duration;

    input.TimestampOffset = m_opt.inputTsOffset - (m_opt.copyTs ? 0 : timestamp);
    if (m_opt.verbose >= 0)
        ff::av_dump_format(ic, InputCount(), name.c_str(), 0);
    m_inputs.push_back(std::move(input));

    m_opt.videoChannel = 0;
    m_opt.videoCodecName.clear();
    m_opt.audioCodecName.clear();
    m_opt.subtitleCodecName.clear();
    return true;
}
