// Creating output files and their streams from the pending option state.
#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "codecnames.h"
#include "encoderlimits.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "outputfile.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// The sample aspect ratio that gives the pending display aspect at the pending size.
AVRational sampleAspect(const TOptionState &opt, int width, int height)
{
    if (opt.frameAspectRatio <= 0)
        return AVRational{0, 1};
    const double sar = width && height
        ? double(opt.frameAspectRatio) * height / width
        : double(opt.frameAspectRatio) * 3.0 / 4.0;
    AVRational q;
    ff::av_reduce(&q.num, &q.den, std::llround(sar * 10000), 10000, 255);
    return q;
}

AVRational sampleAspect(const TOptionState &opt)
{
    return sampleAspect(opt, opt.frameWidth, opt.frameHeight);
}

AVStream *addStream(TOptionState &opt, AVFormatContext *oc)
{
    const unsigned number = oc->nb_streams;
    AVStream *st = ff::avformat_new_stream(oc, nullptr);
    if (!st)
        throw FFmpegException(QStringLiteral("Could not alloc stream"));
    if (number < unsigned(MaxStreams) && opt.streamIds[number])
        st->id = opt.streamIds[number];
    return st;
}

void setLanguage(AVStream *st, std::string &language)
{
    if (!language.empty())
        ff::av_dict_set(&st->metadata, "language", language.c_str(), 0);
    language.clear();
}

// The encoder context of a new stream: named encoder, else the container's choice.
AVCodecContext *newEncoderContext(TOptionState &opt, AVFormatContext *oc, AVMediaType type,
                                  const std::string &name, TOutputStream &setup)
{
    const AVCodecContext *holder = opt.holders.codec[type].get();
    const AVCodec *codec = nullptr;
    if (!name.empty()) {
        codec = FindCodecByName(name, type, true, holder);
        setup.AmrNb = !codec;
    } else {
        const AVCodecID id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
        codec = ff::avcodec_find_encoder(id);
        if (!codec && id == AV_CODEC_ID_AMR_NB)
            setup.AmrNb = true;
        else if (!codec)
            throw FFmpegException(Fmt("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                      int(id), 0, int(oc->nb_streams) - 1,
                                      MediaTypeName(type)));
    }
    setup.Codec = codec;
    setup.Encoder.reset(ff::avcodec_alloc_context3(codec));
    AVCodecContext *ctx = setup.Encoder.get();
    if (!ctx)
        throw FFmpegException(QStringLiteral("avcodec_alloc_context failed"));
    ctx->codec_type = type;
    if (setup.AmrNb)
        ctx->codec_id = AV_CODEC_ID_AMR_NB;
    const int flags = (type == AVMEDIA_TYPE_VIDEO   ? AV_OPT_FLAG_VIDEO_PARAM
                       : type == AVMEDIA_TYPE_AUDIO ? AV_OPT_FLAG_AUDIO_PARAM
                                                    : AV_OPT_FLAG_SUBTITLE_PARAM)
        | AV_OPT_FLAG_ENCODING_PARAM;
    if (opt.holders.codec[type])
        CopyGenericOptions(opt, opt.holders.codec[type].get(), ctx, flags);
    ctx->thread_count = 0; // one thread per core
    const bool containerWantsGlobal = (oc->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // "vglobal": bit 0 forces headers in the container, bit 1 headers in the stream (for
        // players that join a stream midway); 0 follows what the container wants.
        if ((opt.videoGlobalHeader & 1) || (opt.videoGlobalHeader == 0 && containerWantsGlobal))
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (opt.videoGlobalHeader & 2)
            ctx->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    } else if (containerWantsGlobal) {
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return ctx;
}

void parseRcOverride(AVCodecContext *ctx, const std::string &text)
{
    if (text.empty())
        return;
    std::vector<RcOverride> entries;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = text.find('/', pos);
        const std::string item = text.substr(pos, end == std::string::npos ? end : end - pos);
        int start, last, q;
        if (std::sscanf(item.c_str(), "%d,%d,%d", &start, &last, &q) != 3)
            throw FFmpegException(QStringLiteral("error parsing rc_override"));
        RcOverride o{};
        o.start_frame = start;
        o.end_frame = last;
        if (q > 0) {
            o.qscale = q;
            o.quality_factor = 1.0f;
        } else {
            o.qscale = 0;
            o.quality_factor = -q / 100.0f;
        }
        entries.push_back(o);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    ctx->rc_override =
        static_cast<RcOverride *>(ff::av_mallocz(sizeof(RcOverride) * entries.size()));
    std::copy(entries.begin(), entries.end(), ctx->rc_override);
    ctx->rc_override_count = int(entries.size());
}

uint16_t *copyMatrix(const TQuantMatrix &m)
{
    auto *out = static_cast<uint16_t *>(ff::av_malloc(sizeof(uint16_t) * 64));
    std::copy(m.begin(), m.end(), out);
    return out;
}

// What opening the file for writing would answer, without creating it: the folder must exist
// and take new files, and a name that exists must be a writable file.
int CheckOutputPlace(const QString &fileName)
{
    const QFileInfo file(fileName);
    if (file.exists()) {
        if (file.isDir())
            return AVERROR(EISDIR);
        return file.isWritable() ? 0 : AVERROR(EACCES);
    }
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return AVERROR(ENOENT);
    if (!folder.isDir())
        return AVERROR(ENOTDIR);
    return folder.isWritable() ? 0 : AVERROR(EACCES);
}

// The mp3 and flac muxers name a picture codec only for cover art; that is no reason to add a
// video stream to an audio file.
bool defaultVideoIsCoverArt(const AVOutputFormat *f)
{
    return (f->video_codec == AV_CODEC_ID_PNG || f->video_codec == AV_CODEC_ID_MJPEG)
        && f->audio_codec != AV_CODEC_ID_NONE;
}

} // namespace

void TCustomFFmpeg::NewVideoStream(TOutputFile &output)
{
    AVFormatContext *oc = output.Context.get();
    AVStream *st = addStream(m_opt, oc);
    output.Streams.push_back(std::make_unique<TOutputStream>());
    TOutputStream &setup = *output.Streams.back();
    setup.FileIndex = output.Index;
    setup.Index = int(output.Streams.size()) - 1;
    setup.Stream = st;
    setup.Type = AVMEDIA_TYPE_VIDEO;
    setup.BitStreamFilterNames.swap(m_opt.videoBitstreamFilters);
    m_opt.videoBitstreamFilters.clear();

    if (m_opt.videoStreamCopy) {
        setup.StreamCopy = true;
        st->sample_aspect_ratio = sampleAspect(m_opt);
        setup.Encoder.reset(ff::avcodec_alloc_context3(nullptr));
        setup.Encoder->codec_type = AVMEDIA_TYPE_VIDEO;
        setup.Encoder->codec_tag = m_opt.videoCodecTag;
    } else {
        AVCodecContext *ctx =
            newEncoderContext(m_opt, oc, AVMEDIA_TYPE_VIDEO, m_opt.videoCodecName, setup);
        const AVCodec *codec = setup.Codec;
        ctx->codec_tag = m_opt.videoCodecTag;
        AVRational rate = m_opt.frameRate.num && m_opt.frameRate.den ? m_opt.frameRate
                                                                     : AVRational{25, 1};
        // The encoder's list of rates (MPEG-1/2) and its time-base limit (MPEG-4).
        rate = FitFrameRate(codec, rate, m_opt.forceFps);
        ctx->framerate = rate;
        ctx->time_base = AVRational{rate.den, rate.num};
        ctx->width = m_opt.frameWidth;
        ctx->height = m_opt.frameHeight;
        ctx->pix_fmt = m_opt.framePixFmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P
                                                            : m_opt.framePixFmt;
        if (codec && codec->pix_fmts) {
            bool listed = false;
            for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                listed = listed || *p == ctx->pix_fmt;
            const bool mjpegKeeps = codec->id == AV_CODEC_ID_MJPEG
                && ctx->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL
                && (ctx->pix_fmt == AV_PIX_FMT_YUV420P || ctx->pix_fmt == AV_PIX_FMT_YUV422P);
            if (!listed && !mjpegKeeps)
                ctx->pix_fmt = codec->pix_fmts[0];
            // Motion JPEG takes limited-range pictures only at unofficial compliance; else the
            // full-range format of the same sampling.
            if (codec->id == AV_CODEC_ID_MJPEG
                && ctx->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL) {
                if (ctx->pix_fmt == AV_PIX_FMT_YUV420P)
                    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
                else if (ctx->pix_fmt == AV_PIX_FMT_YUV422P)
                    ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
                else if (ctx->pix_fmt == AV_PIX_FMT_YUV444P)
                    ctx->pix_fmt = AV_PIX_FMT_YUVJ444P;
            }
        }
        // Sizes the encoder accepts; the picture is scaled to them and keeps its display aspect.
        FitVideoSize(codec, ctx->pix_fmt, ctx->width, ctx->height);
        ctx->sample_aspect_ratio = sampleAspect(m_opt, ctx->width, ctx->height);
        st->sample_aspect_ratio = ctx->sample_aspect_ratio;
        if (m_opt.intraOnly)
            ctx->gop_size = 0;
        if (m_opt.videoQScale > 0 || m_opt.sameQuality) {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = int(FF_QP2LAMBDA * m_opt.videoQScale);
        }
        if (m_opt.intraMatrix)
            ctx->intra_matrix = copyMatrix(*m_opt.intraMatrix);
        if (m_opt.interMatrix)
            ctx->inter_matrix = copyMatrix(*m_opt.interMatrix);
        parseRcOverride(ctx, m_opt.videoRcOverride);
        if (!ctx->rc_initial_buffer_occupancy)
            ctx->rc_initial_buffer_occupancy = ctx->rc_buffer_size * 3 / 4;
        ctx->intra_dc_precision = m_opt.intraDcPrecision - 8;
        if (m_opt.doPsnr)
            ctx->flags |= AV_CODEC_FLAG_PSNR;
        if (m_opt.doPass == 1)
            ctx->flags |= AV_CODEC_FLAG_PASS1;
        else if (m_opt.doPass == 2)
            ctx->flags |= AV_CODEC_FLAG_PASS2;
    }
    setLanguage(st, m_opt.videoLanguage);
    m_opt.videoDisable = false;
    m_opt.videoCodecName.clear();
    m_opt.videoStreamCopy = false;
    m_opt.framePixFmt = AV_PIX_FMT_NONE;
}

void TCustomFFmpeg::NewAudioStream(TOutputFile &output)
{
    AVFormatContext *oc = output.Context.get();
    AVStream *st = addStream(m_opt, oc);
    output.Streams.push_back(std::make_unique<TOutputStream>());
    TOutputStream &setup = *output.Streams.back();
    setup.FileIndex = output.Index;
    setup.Index = int(output.Streams.size()) - 1;
    setup.Stream = st;
    setup.Type = AVMEDIA_TYPE_AUDIO;
    setup.BitStreamFilterNames.swap(m_opt.audioBitstreamFilters);
    m_opt.audioBitstreamFilters.clear();

    if (m_opt.audioStreamCopy) {
        setup.StreamCopy = true;
        setup.Encoder.reset(ff::avcodec_alloc_context3(nullptr));
        setup.Encoder->codec_type = AVMEDIA_TYPE_AUDIO;
        setup.Encoder->codec_tag = m_opt.audioCodecTag;
    } else {
        AVCodecContext *ctx =
            newEncoderContext(m_opt, oc, AVMEDIA_TYPE_AUDIO, m_opt.audioCodecName, setup);
        const AVCodec *codec = setup.Codec;
        ctx->codec_tag = m_opt.audioCodecTag;
        if (m_opt.audioQScale > -99999.0f) {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = int(FF_QP2LAMBDA * m_opt.audioQScale);
        }
        int channels = m_opt.audioChannels > 0 ? m_opt.audioChannels : 2;
        int rate = m_opt.audioSampleRate > 0 ? m_opt.audioSampleRate : 44100;
        AVSampleFormat format =
            m_opt.audioSampleFmt == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_S16 : m_opt.audioSampleFmt;
        if (setup.AmrNb) {
            // AMR-NB is narrow-band mono by its standard.
            channels = 1;
            rate = 8000;
            format = AV_SAMPLE_FMT_S16;
            ctx->frame_size = TAmrNbEncoder::FrameSamples;
            ctx->bit_rate = TAmrNbEncoder::NearestBitRate(int(ctx->bit_rate));
        }
        ff::av_channel_layout_uninit(&ctx->ch_layout);
        if (m_opt.audioChannelLayout
            && __builtin_popcountll(m_opt.audioChannelLayout) == channels)
            ff::av_channel_layout_from_mask(&ctx->ch_layout, m_opt.audioChannelLayout);
        else
            ff::av_channel_layout_default(&ctx->ch_layout, channels);
        if (codec && codec->sample_fmts) {
            bool listed = false;
            for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                listed = listed || *f == format;
            if (!listed)
                format = codec->sample_fmts[0];
        }
        ctx->sample_fmt = format;
        if (!setup.AmrNb) {
            // Rates, layouts and bit rates the encoder and the container accept.
            rate = FitSampleRate(codec, oc->oformat, rate);
            FitChannelLayout(codec, ctx->ch_layout);
            ctx->bit_rate =
                FitAudioBitRate(codec, rate, ctx->ch_layout.nb_channels, ctx->bit_rate);
        }
        ctx->sample_rate = rate;
        ctx->time_base = AVRational{1, rate};
    }
    setLanguage(st, m_opt.audioLanguage);
    m_opt.audioDisable = false;
    m_opt.audioCodecName.clear();
    m_opt.audioStreamCopy = false;
}

void TCustomFFmpeg::NewSubtitleStream(TOutputFile &output)
{
    AVFormatContext *oc = output.Context.get();
    AVStream *st = addStream(m_opt, oc);
    output.Streams.push_back(std::make_unique<TOutputStream>());
    TOutputStream &setup = *output.Streams.back();
    setup.FileIndex = output.Index;
    setup.Index = int(output.Streams.size()) - 1;
    setup.Stream = st;
    setup.Type = AVMEDIA_TYPE_SUBTITLE;
    setup.BitStreamFilterNames.swap(m_opt.subtitleBitstreamFilters);
    m_opt.subtitleBitstreamFilters.clear();
    if (m_opt.subtitleStreamCopy) {
        setup.StreamCopy = true;
        setup.Encoder.reset(ff::avcodec_alloc_context3(nullptr));
        setup.Encoder->codec_type = AVMEDIA_TYPE_SUBTITLE;
    } else {
        AVCodecContext *ctx =
            newEncoderContext(m_opt, oc, AVMEDIA_TYPE_SUBTITLE, m_opt.subtitleCodecName, setup);
        ctx->time_base = AVRational{1, 1000};
    }
    setup.Encoder->codec_tag = m_opt.subtitleCodecTag;
    setLanguage(st, m_opt.subtitleLanguage);
    m_opt.subtitleDisable = false;
    m_opt.subtitleCodecName.clear();
    m_opt.subtitleStreamCopy = false;
}

void TCustomFFmpeg::NewStream(TOutputFile &output, AVMediaType type)
{
    if (type == AVMEDIA_TYPE_VIDEO)
        NewVideoStream(output);
    else if (type == AVMEDIA_TYPE_AUDIO)
        NewAudioStream(output);
    else
        NewSubtitleStream(output);
}

void TCustomFFmpeg::NewStreamOption(AVMediaType type)
{
    if (m_outputs.empty())
        throw FFmpegException(QStringLiteral("At least one output file must be specified"));
    NewStream(*m_outputs.back(), type);
}

const AVOutputFormat *TCustomFFmpeg::TakeOutputFormat(const QByteArray &fileName)
{
    const AVOutputFormat *format = nullptr;
    if (!m_opt.formatName.empty()) {
        format = ff::av_guess_format(m_opt.formatName.c_str(), nullptr, nullptr);
        if (!format)
            m_errorText = Fmt("Requested output format '%s' is not a suitable output format",
                              m_opt.formatName.c_str());
    } else {
        format = ff::av_guess_format(nullptr, fileName.constData(), nullptr);
        if (!format)
            m_errorText =
                Fmt("Unable to find a suitable output format for '%s'", fileName.constData());
    }
    m_opt.formatName.clear();
    return format;
}

std::array<bool, AVMEDIA_TYPE_NB> TCustomFFmpeg::WantedStreamTypes(
    const AVOutputFormat *format) const
{
    std::array<bool, AVMEDIA_TYPE_NB> use{};
    use[AVMEDIA_TYPE_VIDEO] =
        (format->video_codec != AV_CODEC_ID_NONE && !defaultVideoIsCoverArt(format))
        || !m_opt.videoCodecName.empty() || m_opt.videoStreamCopy;
    use[AVMEDIA_TYPE_AUDIO] = format->audio_codec != AV_CODEC_ID_NONE
        || !m_opt.audioCodecName.empty() || m_opt.audioStreamCopy;
    use[AVMEDIA_TYPE_SUBTITLE] = format->subtitle_codec != AV_CODEC_ID_NONE
        || !m_opt.subtitleCodecName.empty() || m_opt.subtitleStreamCopy;
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        if (!m_inputs.empty()) {
            bool found = false;
            for (const auto &in : m_inputs)
                found = found || in->HasStreamOfType(type);
            use[type] = use[type] && found;
        }
    }
    use[AVMEDIA_TYPE_VIDEO] = use[AVMEDIA_TYPE_VIDEO] && !m_opt.videoDisable;
    use[AVMEDIA_TYPE_AUDIO] = use[AVMEDIA_TYPE_AUDIO] && !m_opt.audioDisable;
    use[AVMEDIA_TYPE_SUBTITLE] = use[AVMEDIA_TYPE_SUBTITLE] && !m_opt.subtitleDisable;
    return use;
}

void TCustomFFmpeg::SetOutputMetadata(AVFormatContext *oc)
{
    if (m_opt.recordingTimestamp) {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(m_opt.recordingTimestamp, Qt::UTC);
        ff::av_dict_set(&oc->metadata, "creation_time",
                        t.toString(Qt::ISODate).toUtf8().constData(), 0);
    }
    for (auto it = m_opt.metadata.rbegin(); it != m_opt.metadata.rend(); ++it)
        ff::av_dict_set(&oc->metadata, it->key.c_str(), it->value.c_str(), 0);
    m_opt.metadata.clear();
}

void TCustomFFmpeg::SetMuxerOptions(AVFormatContext *oc)
{
    oc->max_delay = int(m_opt.muxMaxDelay * 1000000);
    ff::av_opt_set_int(oc, "preload", std::int64_t(m_opt.muxPreload * 1000000),
                       AV_OPT_SEARCH_CHILDREN);
    if (m_opt.loopOutput >= 0)
        ff::av_opt_set_int(oc, "loop", m_opt.loopOutput, AV_OPT_SEARCH_CHILDREN);
    oc->flags |= AVFMT_FLAG_NONBLOCK;
    if (m_opt.holders.format)
        CopyGenericOptions(m_opt, m_opt.holders.format.get(), oc, AV_OPT_FLAG_ENCODING_PARAM);
}

namespace {

// Why the output's name cannot be used, or empty; an output written to a file learns here that
// it needs one.
QString CheckOutputName(TOutputFile &output)
{
    const AVOutputFormat *format = output.Context->oformat;
    const QByteArray plainName = output.FileName.toUtf8();
    if ((format->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(plainName.constData()))
        return output.FileName + QStringLiteral(": Number syntax expected in filename");
    if (!(format->flags & AVFMT_NOFILE)) {
        // Checked now, created when the run starts.
        const int err = CheckOutputPlace(output.FileName);
        if (err < 0)
            return output.FileName + QStringLiteral(": ") + ErrorDescription(err);
        output.NeedsFile = true;
    }
    return QString();
}

} // namespace

int TCustomFFmpeg::OpenOutputFile(const QString &fileName, bool join)
{
    (void)join; // a task holds a single input, so there is never anything to join
    m_errorText.clear();
    if (OutputCount() >= 20)
        throw FFmpegException(QStringLiteral("Assertion failed: output file count (FFmpeg)"));
    auto output = std::make_unique<TOutputFile>();
    output->Index = OutputCount();
    output->FileName = fileName;
    output->HasFilterGraph = !m_opt.vfilters.empty();

    const QByteArray plainName = fileName.toUtf8();
    const AVOutputFormat *format = TakeOutputFormat(plainName);
    if (!format)
        return -1;
    AVFormatContext *oc = nullptr;
    if (ff::avformat_alloc_output_context2(&oc, format, nullptr, plainName.constData()) < 0
        || !oc)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
    output->Context.reset(oc);
    const std::array<bool, AVMEDIA_TYPE_NB> use = WantedStreamTypes(format);

    // The streams are created on the output's place in the list, so that "newaudio" and the
    // like reach it as the last opened output.
    m_outputs.push_back(std::move(output));
    TOutputFile &placed = *m_outputs.back();
    auto unregister = [&](const QString &text) {
        m_outputs.pop_back();
        m_errorText = text;
        return -1;
    };
    // clang-format off
    const std::pair<AVMediaType, const char *> creators[] = {
        {AVMEDIA_TYPE_VIDEO, "new_video_stream fail: %1"},
        {AVMEDIA_TYPE_AUDIO, "new_audio_stream fail: %1"},
        {AVMEDIA_TYPE_SUBTITLE, "new_subtitle_stream fail: %1"},
    };
    // clang-format on
    for (const auto &[type, failure] : creators) {
        if (!use[type])
            continue;
        try {
            NewStream(placed, type);
        } catch (const FFmpegException &e) {
            return unregister(QString::fromLatin1(failure).arg(e.Message()));
        }
    }
    SetOutputMetadata(oc);
    const QString nameError = CheckOutputName(placed);
    if (!nameError.isEmpty())
        return unregister(nameError);
    SetMuxerOptions(oc);
    m_opt.streamIds.fill(0);
    return OutputCount() - 1;
}

void TCustomFFmpeg::OpenOutputFiles()
{
    for (auto &output : m_outputs)
        output->OpenFile();
}
