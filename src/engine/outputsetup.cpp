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
    const double sar = width && height ? double(opt.frameAspectRatio) * height / width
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
            throw FFmpegException(
                Fmt("Encoder (codec id %d) not found for output stream #%d.%d (%s)", int(id),
                    setup.FileIndex, int(oc->nb_streams) - 1, MediaTypeName(type)));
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
                                                    : AV_OPT_FLAG_SUBTITLE_PARAM) |
                      AV_OPT_FLAG_ENCODING_PARAM;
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
    if (!ctx->rc_override)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    std::copy(entries.begin(), entries.end(), ctx->rc_override);
    ctx->rc_override_count = int(entries.size());
}

uint16_t *copyMatrix(const TQuantMatrix &m)
{
    auto *out = static_cast<uint16_t *>(ff::av_malloc(sizeof(uint16_t) * 64));
    if (!out)
        throw FFmpegException(QStringLiteral("Not enough memory"));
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
    return (f->video_codec == AV_CODEC_ID_PNG || f->video_codec == AV_CODEC_ID_MJPEG) &&
           f->audio_codec != AV_CODEC_ID_NONE;
}

// The encoder's pixel format: the wanted one where the encoder takes it, else its first.
void choosePixelFormat(const AVCodec *codec, AVCodecContext *ctx)
{
    if (!codec || !codec->pix_fmts)
        return;
    bool listed = false;
    for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        listed = listed || *p == ctx->pix_fmt;
    const bool mjpegKeeps =
        codec->id == AV_CODEC_ID_MJPEG && ctx->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL &&
        (ctx->pix_fmt == AV_PIX_FMT_YUV420P || ctx->pix_fmt == AV_PIX_FMT_YUV422P);
    if (!listed && !mjpegKeeps)
        ctx->pix_fmt = codec->pix_fmts[0];
    // Motion JPEG takes limited-range pictures only at unofficial compliance; else the
    // full-range format of the same sampling.
    if (codec->id == AV_CODEC_ID_MJPEG && ctx->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL) {
        if (ctx->pix_fmt == AV_PIX_FMT_YUV420P)
            ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        else if (ctx->pix_fmt == AV_PIX_FMT_YUV422P)
            ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
        else if (ctx->pix_fmt == AV_PIX_FMT_YUV444P)
            ctx->pix_fmt = AV_PIX_FMT_YUVJ444P;
    }
}

bool listsFormat(const AVCodec *codec, AVPixelFormat format)
{
    for (const AVPixelFormat *p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format)
            return true;
    return false;
}

// What players of the target decode: 4:2:0 at 8 bits, whatever the source's sampling and depth;
// only the new codecs (HEVC Main 10, VP9 profile 2, AV1) keep 10 bits from a deeper source.
// Encoders without 4:2:0 (lossless and palette ones) get the source's format as before.
AVPixelFormat targetPixelFormat(const AVCodec *codec, AVPixelFormat source)
{
    if (!codec || !listsFormat(codec, AV_PIX_FMT_YUV420P))
        return source;
    const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(source);
    const bool deep = desc && desc->comp[0].depth > 8;
    const bool newCodec = codec->id == AV_CODEC_ID_HEVC || codec->id == AV_CODEC_ID_VP9 ||
                          codec->id == AV_CODEC_ID_AV1;
    if (deep && newCodec && listsFormat(codec, AV_PIX_FMT_YUV420P10))
        return AV_PIX_FMT_YUV420P10;
    return AV_PIX_FMT_YUV420P;
}

// Rate, size, pixel format and rate control of a new video encoder from the pending options.
void setVideoEncoder(const TOptionState &opt, TOutputStream &ost)
{
    AVCodecContext *ctx = ost.Encoder.get();
    const AVCodec *codec = ost.Codec;
    AVRational rate = opt.frameRate.num && opt.frameRate.den ? opt.frameRate : AVRational{25, 1};
    // The encoder's list of rates (MPEG-1/2) and its time-base limit (MPEG-4).
    rate = FitFrameRate(codec, rate, opt.forceFps);
    ctx->framerate = rate;
    ctx->time_base = AVRational{rate.den, rate.num};
    ctx->width = opt.frameWidth;
    ctx->height = opt.frameHeight;
    ctx->pix_fmt = opt.framePixFmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : opt.framePixFmt;
    if (!opt.framePixFmtChosen)
        ctx->pix_fmt = targetPixelFormat(codec, ctx->pix_fmt);
    choosePixelFormat(codec, ctx);
    // Sizes the encoder accepts; the picture is scaled to them and keeps its display aspect.
    FitVideoSize(codec, ctx->pix_fmt, ctx->width, ctx->height);
    ctx->sample_aspect_ratio = sampleAspect(opt, ctx->width, ctx->height);
    ost.Stream->sample_aspect_ratio = ctx->sample_aspect_ratio;
    if (opt.intraOnly)
        ctx->gop_size = 0;
    if (opt.videoQScale > 0 || opt.sameQuality) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = int(FF_QP2LAMBDA * opt.videoQScale);
    }
    if (opt.intraMatrix)
        ctx->intra_matrix = copyMatrix(*opt.intraMatrix);
    if (opt.interMatrix)
        ctx->inter_matrix = copyMatrix(*opt.interMatrix);
    parseRcOverride(ctx, opt.videoRcOverride);
    if (!ctx->rc_initial_buffer_occupancy)
        ctx->rc_initial_buffer_occupancy = ctx->rc_buffer_size * 3 / 4;
    ctx->intra_dc_precision = opt.intraDcPrecision - 8;
    if (opt.doPsnr)
        ctx->flags |= AV_CODEC_FLAG_PSNR;
    if (opt.doPass == 1)
        ctx->flags |= AV_CODEC_FLAG_PASS1;
    else if (opt.doPass == 2)
        ctx->flags |= AV_CODEC_FLAG_PASS2;
}

// Sample rate, format, channels and quality of a new audio encoder from the pending options.
void setAudioEncoder(const TOptionState &opt, TOutputStream &ost, const AVOutputFormat *format)
{
    AVCodecContext *ctx = ost.Encoder.get();
    const AVCodec *codec = ost.Codec;
    if (opt.audioQScale > -99999.0f) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = int(FF_QP2LAMBDA * opt.audioQScale);
    }
    int channels = opt.audioChannels > 0 ? opt.audioChannels : 2;
    int rate = opt.audioSampleRate > 0 ? opt.audioSampleRate : 44100;
    AVSampleFormat sampleFormat =
        opt.audioSampleFmt == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_S16 : opt.audioSampleFmt;
    if (ost.AmrNb) {
        // AMR-NB is narrow-band mono by its standard.
        channels = 1;
        rate = 8000;
        sampleFormat = AV_SAMPLE_FMT_S16;
        ctx->frame_size = TAmrNbEncoder::FrameSamples;
        ctx->bit_rate = TAmrNbEncoder::NearestBitRate(int(ctx->bit_rate));
    }
    ff::av_channel_layout_uninit(&ctx->ch_layout);
    if (opt.audioChannelLayout && __builtin_popcountll(opt.audioChannelLayout) == channels)
        ff::av_channel_layout_from_mask(&ctx->ch_layout, opt.audioChannelLayout);
    else
        ff::av_channel_layout_default(&ctx->ch_layout, channels);
    if (codec && codec->sample_fmts) {
        bool listed = false;
        for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            listed = listed || *f == sampleFormat;
        if (!listed)
            sampleFormat = codec->sample_fmts[0];
    }
    ctx->sample_fmt = sampleFormat;
    if (!ost.AmrNb) {
        // Rates, layouts and bit rates the encoder and the container accept.
        rate = FitSampleRate(codec, format, rate);
        FitChannelLayout(codec, ctx->ch_layout);
        ctx->bit_rate = FitAudioBitRate(codec, rate, ctx->ch_layout.nb_channels, ctx->bit_rate);
    }
    ctx->sample_rate = rate;
    ctx->time_base = AVRational{1, rate};
}

} // namespace

void TCustomFFmpeg::NewStream(TOutputFile &output, AVMediaType type)
{
    TStreamKindOptions &kind = m_opt.kind(type);
    AVFormatContext *oc = output.Context.get();
    AVStream *st = addStream(m_opt, oc);
    output.Streams.push_back(std::make_unique<TOutputStream>());
    TOutputStream &ost = *output.Streams.back();
    ost.FileIndex = output.Index;
    ost.Index = int(output.Streams.size()) - 1;
    ost.Type = type;
    ost.Stream = st;
    ost.BitStreamFilterNames.swap(kind.bitstreamFilters);
    kind.bitstreamFilters.clear();

    if (kind.streamCopy) {
        ost.StreamCopy = true;
        if (type == AVMEDIA_TYPE_VIDEO)
            st->sample_aspect_ratio = sampleAspect(m_opt);
        ost.Encoder.reset(ff::avcodec_alloc_context3(nullptr));
        if (!ost.Encoder)
            throw FFmpegException(QStringLiteral("avcodec_alloc_context failed"));
        ost.Encoder->codec_type = type;
    } else {
        newEncoderContext(m_opt, oc, type, kind.codecName, ost);
        if (type == AVMEDIA_TYPE_VIDEO)
            setVideoEncoder(m_opt, ost);
        else if (type == AVMEDIA_TYPE_AUDIO)
            setAudioEncoder(m_opt, ost, oc->oformat);
        else
            ost.Encoder->time_base = AVRational{1, 1000};
    }
    ost.Encoder->codec_tag = kind.codecTag;
    setLanguage(st, kind.language);
    kind.disable = false;
    kind.codecName.clear();
    kind.streamCopy = false;
    if (type == AVMEDIA_TYPE_VIDEO) {
        m_opt.framePixFmt = AV_PIX_FMT_NONE;
        m_opt.framePixFmtChosen = false;
    }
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

std::array<bool, AVMEDIA_TYPE_NB>
TCustomFFmpeg::WantedStreamTypes(const AVOutputFormat *format) const
{
    std::array<bool, AVMEDIA_TYPE_NB> use{};
    use[AVMEDIA_TYPE_VIDEO] =
        format->video_codec != AV_CODEC_ID_NONE && !defaultVideoIsCoverArt(format);
    use[AVMEDIA_TYPE_AUDIO] = format->audio_codec != AV_CODEC_ID_NONE;
    use[AVMEDIA_TYPE_SUBTITLE] = format->subtitle_codec != AV_CODEC_ID_NONE;
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        const TStreamKindOptions &kind = m_opt.kind(type);
        use[type] = use[type] || !kind.codecName.empty() || kind.streamCopy;
        if (!m_inputs.empty()) {
            bool found = false;
            for (const auto &in : m_inputs)
                found = found || in->HasStreamOfType(type);
            use[type] = use[type] && found;
        }
        use[type] = use[type] && !kind.disable;
    }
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
    if (ff::avformat_alloc_output_context2(&oc, format, nullptr, plainName.constData()) < 0 || !oc)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
    output->Context.reset(oc);
    const std::array<bool, AVMEDIA_TYPE_NB> use = WantedStreamTypes(format);

    // The streams are created on the output's place in the list, so that "newaudio" and the
    // like reach it as the last opened output.
    m_outputs.push_back(std::move(output));
    TOutputFile &placed = *m_outputs.back();
    // A subtitle file kept as a track joins the inputs; it goes again with a refused output.
    const std::size_t inputCount = m_inputs.size();
    auto unregister = [&](const QString &text) {
        m_outputs.pop_back();
        m_inputs.resize(inputCount);
        m_errorText = text;
        return -1;
    };
    const std::array<TStreamKindOptions, AVMEDIA_TYPE_NB> kinds = m_opt.kinds;
    // clang-format off
    const std::pair<AVMediaType, const char *> creators[] = {
        {AVMEDIA_TYPE_VIDEO, "new_video_stream fail: %1"},
        {AVMEDIA_TYPE_AUDIO, "new_audio_stream fail: %1"},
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
    try {
        ChooseTracks(placed, use, kinds);
    } catch (const FFmpegException &e) {
        return unregister(e.Message());
    }
    // The track choice belongs to this output alone.
    m_opt.allTracks = false;
    m_opt.audioTrack.clear();
    m_opt.subtitleMode = "keep";
    m_opt.subtitleTrack = 0;
    m_opt.subtitleFile.clear();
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
