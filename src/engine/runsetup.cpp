// Turning the opened inputs and outputs into a run: source choice for every output stream, stream
// copy or re-encoding, scaling, the video filter graph, two-pass files, codecs and headers.
#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "compat.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "ffmpegloader.h"
#include "framehookmodules.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Why an output got no stream, in words a user can act on: what the input lacks.
QString missingStreamReason(const AVFormatContext *oc,
                            const std::vector<TInputFileSetup> &inputs)
{
    bool video = false, audio = false;
    for (const TInputFileSetup &in : inputs)
        for (unsigned i = 0; i < in.Context->nb_streams; ++i) {
            video |= in.Context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            audio |= in.Context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        }
    if (!video && !audio)
        return QStringLiteral(": the input has no audio or video stream");
    const AVOutputFormat *f = oc->oformat;
    if (!audio && f->audio_codec != AV_CODEC_ID_NONE)
        return QStringLiteral(": the input has no audio stream for this audio format");
    if (!video && f->video_codec != AV_CODEC_ID_NONE)
        return QStringLiteral(": the input has no video stream for this video format");
    return QString();
}

void copyMissingEntries(AVDictionary **to, const AVDictionary *from)
{
    const AVDictionaryEntry *e = nullptr;
    while ((e = ff::av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (!ff::av_dict_get(*to, e->key, nullptr, 0))
            ff::av_dict_set(to, e->key, e->value, 0);
}

struct TInOutFree
{
    void operator()(AVFilterInOut *p) const { ff::avfilter_inout_free(&p); }
};

// Builds buffer source -> [crop] -> [scale] -> [user text] -> buffersink for one video stream.
// Returns 0 or an FFmpeg error code.
int buildFilterGraph(TOutputStream &ost, const std::string &text, int swsFlags)
{
    AVCodecContext *dec = ost.Source->Decoder;
    AVCodecContext *enc = ost.Encoder;
    ost.Graph = ff::avfilter_graph_alloc();
    if (!ost.Graph)
        return AVERROR(ENOMEM);
    const AVRational sar = dec->sample_aspect_ratio.num ? dec->sample_aspect_ratio
                                                        : AVRational{1, 1};
    const std::string srcArgs =
        Fmt("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", dec->width,
            dec->height, int(dec->pix_fmt), AV_TIME_BASE, sar.num, sar.den)
            .toStdString();
    int ret = ff::avfilter_graph_create_filter(&ost.FilterSource,
                                               ff::avfilter_get_by_name("buffer"), "src",
                                               srcArgs.c_str(), nullptr, ost.Graph);
    if (ret < 0)
        return ret;
    ret = ff::avfilter_graph_create_filter(&ost.FilterSink, ff::avfilter_get_by_name("buffersink"),
                                           "out", nullptr, nullptr, ost.Graph);
    if (ret < 0)
        return ret;
    // The sink accepts only the encoder's pixel format.
    const AVPixelFormat format = enc->pix_fmt;
    ret = ff::av_opt_set_bin(ost.FilterSink, "pix_fmts",
                             reinterpret_cast<const std::uint8_t *>(&format), sizeof format,
                             AV_OPT_SEARCH_CHILDREN);
    if (ret < 0)
        return ret;

    AVFilterContext *last = ost.FilterSource;
    const int croppedWidth = dec->width - ost.LeftBand - ost.RightBand;
    const int croppedHeight = dec->height - ost.TopBand - ost.BottomBand;
    if (ost.Cropping) {
        AVFilterContext *crop = nullptr;
        const std::string args = Fmt("w=%d:h=%d:x=%d:y=%d", croppedWidth, croppedHeight,
                                     ost.LeftBand, ost.TopBand)
                                     .toStdString();
        if ((ret = ff::avfilter_graph_create_filter(&crop, ff::avfilter_get_by_name("crop"),
                                                    "crop", args.c_str(), nullptr, ost.Graph))
                < 0
            || (ret = ff::avfilter_link(last, 0, crop, 0)) < 0)
            return ret;
        last = crop;
    }
    if (enc->width != croppedWidth || enc->height != croppedHeight) {
        AVFilterContext *scale = nullptr;
        const std::string args =
            Fmt("%d:%d:flags=0x%X", enc->width, enc->height, unsigned(swsFlags)).toStdString();
        if ((ret = ff::avfilter_graph_create_filter(&scale, ff::avfilter_get_by_name("scale"),
                                                    "scale", args.c_str(), nullptr, ost.Graph))
                < 0
            || (ret = ff::avfilter_link(last, 0, scale, 0)) < 0)
            return ret;
        last = scale;
    }
    ost.Graph->scale_sws_opts =
        ff::av_strdup(Fmt("flags=0x%X", unsigned(swsFlags)).toUtf8().constData());

    if (!text.empty()) {
        std::unique_ptr<AVFilterInOut, TInOutFree> outputs(ff::avfilter_inout_alloc());
        std::unique_ptr<AVFilterInOut, TInOutFree> inputs(ff::avfilter_inout_alloc());
        if (!outputs || !inputs)
            return AVERROR(ENOMEM);
        outputs->name = ff::av_strdup("in");
        outputs->filter_ctx = last;
        outputs->pad_idx = 0;
        inputs->name = ff::av_strdup("out");
        inputs->filter_ctx = ost.FilterSink;
        inputs->pad_idx = 0;
        AVFilterInOut *in = inputs.release();
        AVFilterInOut *out = outputs.release();
        ret = ff::avfilter_graph_parse_ptr(ost.Graph, text.c_str(), &in, &out, nullptr);
        ff::avfilter_inout_free(&in);
        ff::avfilter_inout_free(&out);
        if (ret < 0)
            return ret;
    } else if ((ret = ff::avfilter_link(last, 0, ost.FilterSink, 0)) < 0) {
        return ret;
    }
    if ((ret = ff::avfilter_graph_config(ost.Graph, nullptr)) < 0)
        return ret;
    enc->width = ff::av_buffersink_get_w(ost.FilterSink);
    enc->height = ff::av_buffersink_get_h(ost.FilterSink);
    const AVRational outSar = ff::av_buffersink_get_sample_aspect_ratio(ost.FilterSink);
    if (outSar.num)
        enc->sample_aspect_ratio = outSar;
    return 0;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    ff::av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

void TCustomFFmpeg::PrepareConversion()
{
    m_run = std::make_unique<TRunState>();
    TRunState &run = *m_run;
    run.Packet = ff::av_packet_alloc();
    run.Decoded = ff::av_frame_alloc();
    run.Filtered = ff::av_frame_alloc();
    if (!run.Packet || !run.Decoded || !run.Filtered)
        throw FFmpegException(QStringLiteral("Not enough memory"));

    // 1. Input streams.
    for (int f = 0; f < InputCount(); ++f) {
        AVFormatContext *ic = m_inputs[std::size_t(f)].Context;
        run.FirstInputStream.push_back(int(run.InputStreams.size()));
        // Reading at the open (stream analysis, the seek to the start) may have found streams
        // that got no decoder context; they are left out like streams found later.
        const unsigned streams = std::min<unsigned>(
            ic->nb_streams, unsigned(m_inputs[std::size_t(f)].DecoderContexts.size()));
        for (unsigned s = 0; s < streams; ++s) {
            auto ist = std::make_unique<TInputStream>();
            ist->FileIndex = f;
            ist->StreamIndex = int(s);
            ist->Stream = ic->streams[s];
            ist->Decoder = m_inputs[std::size_t(f)].DecoderContexts[s];
            ist->Discard = true;
            if (m_opt.rateEmu)
                ist->StartClock = ff::av_gettime_relative();
            run.InputStreams.push_back(std::move(ist));
        }
        run.InputStreamCount.push_back(int(streams));
    }
    run.FileEnded.assign(std::size_t(InputCount()), false);
    run.NoPacket.assign(std::size_t(InputCount()), false);

    // 2. Every output needs streams; maps must fit.
    int totalStreams = 0;
    for (int o = 0; o < OutputCount(); ++o) {
        const int n = int(m_outputs[std::size_t(o)].Streams.size());
        if (n == 0) {
            ff::av_dump_format(m_outputs[std::size_t(o)].Context, o,
                               m_outputs[std::size_t(o)].Context->url, 1);
            throw FFmpegException(
                Fmt("Output file #%d does not contain any stream", o)
                + missingStreamReason(m_outputs[std::size_t(o)].Context, m_inputs));
        }
        totalStreams += n;
    }
    const auto &maps = m_opt.streamMaps;
    auto findInput = [&](int file, int stream) -> TInputStream * {
        if (file < 0 || file >= InputCount() || stream < 0
            || stream >= run.InputStreamCount[std::size_t(file)])
            return nullptr;
        return run.InputStreams[std::size_t(run.FirstInputStream[std::size_t(file)] + stream)]
            .get();
    };
    if (!maps.empty()) {
        if (int(maps.size()) != totalStreams)
            throw FFmpegException(
                QStringLiteral("Number of stream maps must match number of output streams"));
        for (const TStreamMap &m : maps) {
            if (!findInput(m.fileIndex, m.streamIndex))
                throw FFmpegException(
                    Fmt("Could not find input stream #%d.%d", m.fileIndex, m.streamIndex));
            if (!findInput(m.syncFileIndex, m.syncStreamIndex))
                throw FFmpegException(Fmt("Could not find sync stream #%d.%d", m.syncFileIndex,
                                          m.syncStreamIndex));
        }
    }

    // 3. Output streams and their sources.
    int mapIndex = 0;
    for (int o = 0; o < OutputCount(); ++o) {
        TOutputFileSetup &out = m_outputs[std::size_t(o)];
        for (std::size_t s = 0; s < out.Streams.size(); ++s) {
            auto ost = std::make_unique<TOutputStream>();
            ost->FileIndex = o;
            ost->Index = int(s);
            ost->Stream = out.Context->streams[s];
            ost->Setup = &out.Streams[s];
            ost->Encoder = ost->Setup->Context;
            const AVMediaType type = ost->Setup->Type;
            if (!maps.empty()) {
                const TStreamMap &m = maps[std::size_t(mapIndex++)];
                ost->Source = findInput(m.fileIndex, m.streamIndex);
                ost->Sync = findInput(m.syncFileIndex, m.syncStreamIndex);
                const AVMediaType from = ost->Source->Stream->codecpar->codec_type;
                if (from != type)
                    throw FFmpegException(
                        Fmt("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                            m.fileIndex, m.streamIndex, MediaTypeName(from), o, int(s),
                            MediaTypeName(type)));
            } else {
                // Prefer the stream the demuxer itself ranks best among the unused ones.
                TInputStream *best = nullptr;
                bool bestPreferred = false;
                for (auto &ist : run.InputStreams) {
                    if (ist->Stream->codecpar->codec_type != type || !ist->Discard
                        || ist->Stream->discard == AVDISCARD_ALL)
                        continue;
                    AVFormatContext *ic = m_inputs[std::size_t(ist->FileIndex)].Context;
                    const bool preferred =
                        ff::av_find_best_stream(ic, type, -1, -1, nullptr, 0) == ist->StreamIndex;
                    if (!best || (preferred && !bestPreferred)) {
                        best = ist.get();
                        bestPreferred = preferred;
                    }
                }
                if (!best)
                    for (auto &ist : run.InputStreams)
                        if (ist->Stream->codecpar->codec_type == type
                            && ist->Stream->discard != AVDISCARD_ALL)
                            best = ist.get();
                if (!best) {
                    ff::av_dump_format(out.Context, o, out.Context->url, 1);
                    throw FFmpegException(
                        Fmt("Could not find input stream matching output stream #%d.%d (%s)", o,
                            int(s), MediaTypeName(type)));
                }
                ost->Source = best;
                ost->Sync = best;
            }
            ost->Source->Discard = false;
            run.OutputStreams.push_back(std::move(ost));
        }
    }

    // 4. Copy or encode.
    for (auto &ostPtr : run.OutputStreams) {
        TOutputStream &ost = *ostPtr;
        TOutputFileSetup &out = m_outputs[std::size_t(ost.FileIndex)];
        AVFormatContext *oc = out.Context;
        TInputStream &ist = *ost.Source;
        const AVCodecParameters *ipar = ist.Stream->codecpar;
        AVStream *st = ost.Stream;
        AVCodecContext *enc = ost.Encoder;
        copyMissingEntries(&st->metadata, ist.Stream->metadata);
        st->disposition = ist.Stream->disposition;
        enc->bits_per_raw_sample = ist.Decoder->bits_per_raw_sample;
        enc->chroma_sample_location = ist.Decoder->chroma_sample_location;

        if (ost.Setup->StreamCopy) {
            if (std::int64_t(ipar->extradata_size) + 8 > INT_MAX)
                throw FFmpegException(
                    QStringLiteral("icodec.extradata_size is invalid (too large)"));
            const std::uint32_t wantedTag = enc->codec_tag;
            if (ost.Setup->Type == AVMEDIA_TYPE_VIDEO) {
                if (m_videoHook && DoCustomHook)
                    throw FFmpegException(QStringLiteral(
                        "-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
                if (m_opt.frameHooks && m_opt.frameHooks->InUse())
                    throw FFmpegException(QStringLiteral(
                        "-vcodec copy and -vhook are incompatible (frames are not decoded)"));
                if (m_preview || m_previewBitmap)
                    throw FFmpegException(QStringLiteral(
                        "-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
            } else if (ost.Setup->Type == AVMEDIA_TYPE_AUDIO) {
                if (m_opt.audioVolume != 256)
                    throw FFmpegException(QStringLiteral(
                        "-acodec copy and -vol are incompatible (frames are not decoded)"));
            } else if (ost.Setup->Type != AVMEDIA_TYPE_SUBTITLE) {
                throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
            }
            ff::avcodec_parameters_copy(st->codecpar, ipar);
            std::uint32_t tag = wantedTag;
            if (!tag) {
                const AVCodecTag *const *table = oc->oformat->codec_tag;
                if (!table || ff::av_codec_get_id(table, ipar->codec_tag) == ipar->codec_id
                    || ff::av_codec_get_tag(table, ipar->codec_id) == 0)
                    tag = ipar->codec_tag;
            }
            st->codecpar->codec_tag = tag;
            if (ost.Setup->Type == AVMEDIA_TYPE_AUDIO
                && (ipar->codec_id == AV_CODEC_ID_AC3
                    || (ipar->codec_id == AV_CODEC_ID_MP3 && ipar->block_align == 1)))
                st->codecpar->block_align = 0;
            const AVRational decTb = ist.Decoder->time_base;
            const int ticks = ist.Decoder->ticks_per_frame ? ist.Decoder->ticks_per_frame : 1;
            st->time_base = ist.Stream->time_base;
            if (decTb.num && decTb.den && av_q2d(decTb) * ticks > av_q2d(ist.Stream->time_base)
                && av_q2d(ist.Stream->time_base) < 1.0 / 1000) {
                AVRational tb;
                ff::av_reduce(&tb.num, &tb.den, std::int64_t(decTb.num) * ticks, decTb.den,
                              INT_MAX);
                st->time_base = tb;
            }
            if (ost.Setup->Type == AVMEDIA_TYPE_VIDEO) {
                st->avg_frame_rate = ist.Stream->avg_frame_rate;
                st->r_frame_rate = ist.Stream->r_frame_rate;
                if (!st->sample_aspect_ratio.num)
                    st->sample_aspect_ratio = ist.Stream->sample_aspect_ratio;
            }
        } else {
            ost.EncodingNeeded = true;
            ist.DecodingNeeded = true;
            switch (ost.Setup->Type) {
            case AVMEDIA_TYPE_AUDIO:
                ost.ResampleNeeded = enc->sample_rate != ist.Decoder->sample_rate
                    || m_opt.audioSyncMethod > 1;
                break;
            case AVMEDIA_TYPE_VIDEO: {
                if (enc->pix_fmt == AV_PIX_FMT_NONE)
                    throw FFmpegException(
                        QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
                ost.TopBand = m_opt.frameTopBand;
                ost.BottomBand = m_opt.frameBottomBand;
                ost.LeftBand = m_opt.frameLeftBand;
                ost.RightBand = m_opt.frameRightBand;
                ost.Cropping = ost.TopBand || ost.BottomBand || ost.LeftBand || ost.RightBand;
                AVCodecContext *dec = ist.Decoder;
                // A cut or damaged file can leave stream analysis without a picture format or
                // size; a scaler or filter built from those aborts inside the library.
                if (dec->pix_fmt == AV_PIX_FMT_NONE || dec->width <= 0 || dec->height <= 0)
                    throw FFmpegException(
                        Fmt("Input stream #%d.%d (Video): %s unknown, the file may be damaged "
                            "or incomplete",
                            ist.FileIndex, ist.StreamIndex,
                            dec->pix_fmt == AV_PIX_FMT_NONE ? "pixel format" : "picture size"));
                ost.OriginalWidth = dec->width;
                ost.OriginalHeight = dec->height;
                ost.ResampleWidth = dec->width - ost.LeftBand - ost.RightBand;
                ost.ResampleHeight = dec->height - ost.TopBand - ost.BottomBand;
                ost.ResamplePixFmt = dec->pix_fmt;
                if (enc->width <= 0 || enc->height <= 0) {
                    enc->width = ost.ResampleWidth;
                    enc->height = ost.ResampleHeight;
                }
                if (out.HasFilterGraph) {
                    const int ret = buildFilterGraph(ost, m_opt.vfilters, m_opt.swsFlags);
                    if (ret < 0)
                        throw FFmpegException(QStringLiteral("Error opening filters: ")
                                              + QString::fromStdString(errorText(ret)));
                } else {
                    ost.Resize = ost.ResampleWidth != enc->width
                        || ost.ResampleHeight != enc->height || dec->pix_fmt != enc->pix_fmt;
                    if (ost.Resize) {
                        ost.Scaled = ff::av_frame_alloc();
                        if (!ost.Scaled)
                            throw FFmpegException(
                                QStringLiteral("Cannot allocate temp picture, check pix fmt"));
                        ost.Scaled->format = enc->pix_fmt;
                        ost.Scaled->width = enc->width;
                        ost.Scaled->height = enc->height;
                        if (ff::av_frame_get_buffer(ost.Scaled, 0) < 0)
                            throw FFmpegException(
                                QStringLiteral("Cannot allocate temp picture, check pix fmt"));
                        ost.Scaler = ff::sws_getContext(
                            ost.ResampleWidth, ost.ResampleHeight, dec->pix_fmt, enc->width,
                            enc->height, enc->pix_fmt, m_opt.swsFlags, nullptr, nullptr,
                            nullptr);
                        if (!ost.Scaler)
                            throw FFmpegException(QStringLiteral("Cannot get resampling context"));
                    }
                }
                break;
            }
            case AVMEDIA_TYPE_SUBTITLE:
                break;
            default:
                throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
            }
            if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
                const std::string prefix =
                    m_opt.passLogFileName.empty() ? "ffmpeg2pass" : m_opt.passLogFileName;
                const QString name = QString::fromStdString(
                    (prefix + "-" + std::to_string(indexOfOutput(ost)) + ".log")
                        .substr(0, 1023));
                if (enc->flags & AV_CODEC_FLAG_PASS1) {
                    ost.PassLog = std::make_unique<QFile>(name);
                    if (!ost.PassLog->open(QIODevice::WriteOnly | QIODevice::Truncate))
                        throw FFmpegException(QStringLiteral(
                            "Cannot write log file %1 for pass-1 encoding").arg(name));
                } else {
                    QFile file(name);
                    if (!file.open(QIODevice::ReadOnly))
                        throw FFmpegException(QStringLiteral(
                            "Cannot read file: Error reading log file \"%1\" for pass-2 encoding")
                                                  .arg(name));
                    const QByteArray data = file.readAll();
                    enc->stats_in = static_cast<char *>(ff::av_malloc(std::size_t(data.size()) + 1));
                    if (!enc->stats_in)
                        throw FFmpegException(QStringLiteral(
                            "Could not allocate file buffer: Error reading log file \"%1\" for "
                            "pass-2 encoding").arg(name));
                    std::memcpy(enc->stats_in, data.constData(), std::size_t(data.size()));
                    enc->stats_in[data.size()] = 0;
                }
            }
        }
    }

    // 5, 6. Codecs, under the process-wide lock.
    bool mappingPrinted = false;
    auto codecFailure = [&](const QString &text) {
        if (!mappingPrinted)
            LogStreamMapping();
        mappingPrinted = true;
        DefaultLogger()->Log(nullptr, llError, text);
        throw FFmpegException(text);
    };
    {
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        for (auto &ostPtr : run.OutputStreams) {
            TOutputStream &ost = *ostPtr;
            if (!ost.EncodingNeeded)
                continue;
            AVCodecContext *enc = ost.Encoder;
            if (ost.Setup->AmrNb) {
                try {
                    ost.Amr = std::make_unique<TAmrNbEncoder>(int(enc->bit_rate));
                } catch (const FFmpegException &) {
                    codecFailure(Fmt("Error while opening encoder for output stream #%d.%d (%s) "
                                     "- maybe incorrect parameters such as bit_rate, rate, width "
                                     "or height. Please check error log message to find out "
                                     "more detail information.",
                                     ost.FileIndex, ost.Index, MediaTypeName(ost.Setup->Type)));
                }
                enc->bit_rate = TAmrNbEncoder::NearestBitRate(int(enc->bit_rate));
            } else {
                const AVCodec *codec =
                    ost.Setup->Encoder ? ost.Setup->Encoder : ff::avcodec_find_encoder(enc->codec_id);
                if (!codec)
                    codecFailure(Fmt("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                     int(enc->codec_id), ost.FileIndex, ost.Index,
                                     MediaTypeName(ost.Setup->Type)));
                if (ff::avcodec_open2(enc, codec, nullptr) < 0)
                    codecFailure(Fmt("Error while opening encoder for output stream #%d.%d (%s) "
                                     "- maybe incorrect parameters such as bit_rate, rate, width "
                                     "or height. Please check error log message to find out "
                                     "more detail information.",
                                     ost.FileIndex, ost.Index, MediaTypeName(ost.Setup->Type)));
                ost.EncoderOpen = true;
            }
            run.ExtraSize += enc->extradata_size;
            ff::avcodec_parameters_from_context(ost.Stream->codecpar, enc);
            ost.Stream->time_base = enc->time_base;
            if (ost.Setup->Type == AVMEDIA_TYPE_VIDEO) {
                ost.Stream->avg_frame_rate = enc->framerate;
                ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
            }
            if (ost.Setup->Type == AVMEDIA_TYPE_AUDIO) {
                ost.Fifo = ff::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels,
                                                   1024);
                if (!ost.Fifo)
                    throw FFmpegException(QStringLiteral("av_fifo_alloc fail"));
            }
        }
        for (auto &istPtr : run.InputStreams) {
            TInputStream &ist = *istPtr;
            if (!ist.DecodingNeeded)
                continue;
            const AVCodec *codec =
                m_inputs[std::size_t(ist.FileIndex)].Decoders[std::size_t(ist.StreamIndex)];
            if (!codec)
                codec = ff::avcodec_find_decoder(ist.Decoder->codec_id);
            const AVMediaType type = ist.Stream->codecpar->codec_type;
            if (!codec)
                codecFailure(Fmt("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                 int(ist.Decoder->codec_id), ist.FileIndex, ist.StreamIndex,
                                 MediaTypeName(type)));
            if (ff::avcodec_open2(ist.Decoder, codec, nullptr) < 0)
                codecFailure(Fmt("Error while opening decoder for input stream #%d.%d (%s)",
                                 ist.FileIndex, ist.StreamIndex, MediaTypeName(type)));
            ist.DecoderOpen = true;
        }
    }

    // 7. Input clocks: start early by the decoder's reordering delay.
    for (auto &ist : run.InputStreams) {
        const AVRational rate = ist->Stream->r_frame_rate;
        ist->CurrentTimestamp = rate.num
            ? -std::int64_t(ist->Decoder->has_b_frames) * AV_TIME_BASE * rate.den / rate.num
            : 0;
        ist->NextTimestamp = AV_NOPTS_VALUE;
        ist->IsStart = true;
    }

    // 8. Metadata maps.
    for (const TMetaDataMap &m : m_opt.metaDataMaps) {
        if (m.outFile < 0 || m.outFile >= OutputCount())
            throw FFmpegException(Fmt("Invalid output file index %d map_meta_data(%d,%d)",
                                      m.outFile, m.outFile, m.inFile));
        if (m.inFile < 0 || m.inFile >= InputCount())
            throw FFmpegException(Fmt("Invalid input file index %d map_meta_data(%d,%d)",
                                      m.inFile, m.outFile, m.inFile));
        copyMissingEntries(&m_outputs[std::size_t(m.outFile)].Context->metadata,
                           m_inputs[std::size_t(m.inFile)].Context->metadata);
    }

    // 9. Chapters within [start, start + recording time].
    const std::int64_t start = m_opt.startTime;
    const std::int64_t end = m_opt.recordingTime == INT64_MAX ? INT64_MAX
                                                              : start + m_opt.recordingTime;
    for (TInputFileSetup &in : m_inputs) {
        for (TOutputFileSetup &out : m_outputs) {
            for (unsigned c = 0; c < in.Context->nb_chapters; ++c) {
                const AVChapter *ch = in.Context->chapters[c];
                const std::int64_t tsOff = ff::av_rescale_q(start, AV_TIME_BASE_Q, ch->time_base);
                const std::int64_t chEnd = end == INT64_MAX
                    ? INT64_MAX
                    : ff::av_rescale_q(end, AV_TIME_BASE_Q, ch->time_base);
                if (ch->end < tsOff || ch->start > chEnd)
                    continue;
                auto *copy = static_cast<AVChapter *>(ff::av_mallocz(sizeof(AVChapter)));
                if (!copy)
                    throw FFmpegException(QStringLiteral("av_mallocz fail"));
                copy->id = ch->id;
                copy->time_base = ch->time_base;
                copy->start = std::max<std::int64_t>(0, ch->start - tsOff);
                copy->end = std::min(chEnd, ch->end) - tsOff;
                ff::av_dict_copy(&copy->metadata, ch->metadata, 0);
                auto **list = static_cast<AVChapter **>(ff::av_realloc(
                    out.Context->chapters, sizeof(AVChapter *) * (out.Context->nb_chapters + 1)));
                if (!list) {
                    ff::av_dict_free(&copy->metadata);
                    ff::av_free(copy);
                    throw FFmpegException(QStringLiteral("av_realloc fail"));
                }
                out.Context->chapters = list;
                list[out.Context->nb_chapters++] = copy;
            }
        }
    }

    // Bit-stream filter chains, fed with the stream's final parameters.
    for (auto &ostPtr : run.OutputStreams) {
        TOutputStream &ost = *ostPtr;
        for (const std::string &name : ost.Setup->BitStreamFilters) {
            const AVBitStreamFilter *filter =
                ff::av_bsf_get_by_name(CompatBitstreamFilterName(name).c_str());
            AVBSFContext *bsf = nullptr;
            if (!filter || ff::av_bsf_alloc(filter, &bsf) < 0)
                throw FFmpegException(Fmt("Unknown bitstream filter %s", name.c_str()));
            TBsfPtr owned(bsf);
            ff::avcodec_parameters_copy(bsf->par_in, ost.Stream->codecpar);
            bsf->time_base_in = ost.Stream->time_base;
            if (ff::av_bsf_init(bsf) < 0)
                throw FFmpegException(Fmt("Unknown bitstream filter %s", name.c_str()));
            ff::avcodec_parameters_copy(ost.Stream->codecpar, bsf->par_out);
            ost.BitStreamFilters.push_back(std::move(owned));
        }
    }

    // 10. Headers.
    run.HeaderWritten.assign(std::size_t(OutputCount()), false);
    for (int o = 0; o < OutputCount(); ++o) {
        if (ff::avformat_write_header(m_outputs[std::size_t(o)].Context, nullptr) < 0) {
            const QString text =
                Fmt("Could not write header for output file #%d (incorrect codec parameters ?)", o);
            DefaultLogger()->Log(nullptr, llError, text);
            throw FFmpegException(text);
        }
        run.HeaderWritten[std::size_t(o)] = true;
    }

    // 11. Mapping report.
    if (m_opt.verbose >= 0) {
        for (int o = 0; o < OutputCount(); ++o)
            ff::av_dump_format(m_outputs[std::size_t(o)].Context, o,
                               m_outputs[std::size_t(o)].Context->url, 1);
        if (!mappingPrinted)
            LogStreamMapping();
    }
}

int TCustomFFmpeg::indexOfOutput(const TOutputStream &ost) const
{
    int n = 0;
    for (auto &o : m_run->OutputStreams) {
        if (o.get() == &ost)
            return n;
        ++n;
    }
    return n;
}

void TCustomFFmpeg::LogStreamMapping()
{
    if (m_opt.verbose < 0 || !m_run)
        return;
    DefaultLogger()->Log(nullptr, llVerbose, QStringLiteral("Stream mapping:"));
    for (auto &ost : m_run->OutputStreams) {
        QString line = Fmt("  Stream #%d.%d -> #%d.%d (%s)", ost->Source->FileIndex,
                           ost->Source->StreamIndex, ost->FileIndex, ost->Index,
                           MediaTypeName(ost->Setup->Type));
        if (ost->Sync != ost->Source)
            line += Fmt(" [sync #%d.%d (%s)]", ost->Sync->FileIndex, ost->Sync->StreamIndex,
                        MediaTypeName(ost->Sync->Stream->codecpar->codec_type));
        DefaultLogger()->Log(nullptr, llVerbose, line);
    }
}
