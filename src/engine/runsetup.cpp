// Turning the opened inputs and outputs into a run: source choice for every output stream, stream
// copy or re-encoding, scaling, the video filter graph, two-pass files, codecs and headers.
#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "compat.h"
#include "enginelog.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "framehookmodules.h"
#include "rotation.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Why an output got no stream, in words a user can act on: what the input lacks.
QString missingStreamReason(const AVFormatContext *oc,
                            const std::vector<std::unique_ptr<TInputFile>> &inputs)
{
    // Scans every input for any video or audio stream; with neither, that alone is the reason.
    // Otherwise audio is checked before video, so an audio-only input into a format with a default
    // video codec gets the video reason, and an empty string adds nothing to the message.
    bool video = false, audio = false;
    for (const auto &in : inputs) {
        video = video || in->HasStreamOfType(AVMEDIA_TYPE_VIDEO);
        audio = audio || in->HasStreamOfType(AVMEDIA_TYPE_AUDIO);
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

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks all of from and sets
// only keys that *to lacks; tags already on the output always win.
void copyMissingEntries(AVDictionary **to, const AVDictionary *from)
{
    const AVDictionaryEntry *e = nullptr;
    while ((e = ff::av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (!ff::av_dict_get(*to, e->key, nullptr, 0))
            ff::av_dict_set(to, e->key, e->value, 0);
}

// The same error for an encoder of a stream, whatever failed in opening it.
QString encoderOpenError(const TOutputStream &ost)
{
    return Fmt("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect "
               "parameters such as bit_rate, rate, width or height. Please check error log "
               "message to find out more detail information.",
               ost.FileIndex, ost.Index, MediaTypeName(ost.Type));
}

// The stream's time base for a copy: the container's, unless the decoder ticks coarser than a
// container whose base is finer than a millisecond.
AVRational copyTimeBase(const TInputStream &ist)
{
    // Example: decoder base 1/50 with two ticks per frame gives 0.04 s, against a 1/90000 stream
    // base (finer than 1/1000), so the result is 2/50 reduced to 1/25. A stream base of exactly
    // 1/1000 is kept, and a zero tick count counts as one.
    const AVRational decTb = ist.Decoder->time_base;
    const int ticks = ist.Decoder->ticks_per_frame ? ist.Decoder->ticks_per_frame : 1;
    const AVRational streamTb = ist.Stream->time_base;
    if (decTb.num && decTb.den && av_q2d(decTb) * ticks > av_q2d(streamTb) &&
        av_q2d(streamTb) < 1.0 / 1000) {
        AVRational tb;
        // The numerator is widened to 64 bits before the multiply, and av_reduce brings the
        // fraction back within int range.
        ff::av_reduce(&tb.num, &tb.den, std::int64_t(decTb.num) * ticks, decTb.den, INT_MAX);
        return tb;
    }
    return streamTb;
}

// A copy of the chapter that keeps its part within [start, end] (microseconds), moved to begin
// at start; null when nothing of it is left.
AVChapter *trimmedChapter(const AVChapter *ch, std::int64_t start, std::int64_t end)
{
    // Start and end come in microseconds and are moved into the chapter's own base; for example,
    // start 10 s in a 1/1000 base gives 10000, so a chapter 5000..15000 becomes 0..5000. An
    // unbounded end stays INT64_MAX instead of being rescaled.
    const std::int64_t tsOff = ff::av_rescale_q(start, AV_TIME_BASE_Q, ch->time_base);
    const std::int64_t chEnd =
        end == INT64_MAX ? INT64_MAX : ff::av_rescale_q(end, AV_TIME_BASE_Q, ch->time_base);
    // A chapter that ends before the start or begins after the end is dropped.
    if (ch->end < tsOff || ch->start > chEnd)
        return nullptr;
    // The zeroed allocation leaves every field not set below at zero.
    auto *copy = static_cast<AVChapter *>(ff::av_mallocz(sizeof(AVChapter)));
    if (!copy)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    copy->id = ch->id;
    copy->time_base = ch->time_base;
    copy->start = std::max<std::int64_t>(0, ch->start - tsOff);
    copy->end = std::min(chEnd, ch->end) - tsOff;
    ff::av_dict_copy(&copy->metadata, ch->metadata, 0);
    return copy;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    ff::av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

// Each call starts a fresh run state, replacing any earlier one. The steps keep this order:
// streams are bound and mapped before sources are read; tags are copied before setup so that the
// "rotate" tag removals in KeepRotation and SetUpVideoEncoding act on them; codecs open only after
// setup has fixed sizes and formats; bit-stream filters need the parameters the opened encoders
// write; and headers come last.
void TCustomFFmpeg::PrepareConversion()
{
    m_run = std::make_unique<TRunState>();
    TRunState &run = *m_run;
    run.Packet.reset(ff::av_packet_alloc());
    run.Decoded.reset(ff::av_frame_alloc());
    run.Filtered.reset(ff::av_frame_alloc());
    if (!run.Packet || !run.Decoded || !run.Filtered)
        throw FFmpegException(QStringLiteral("Not enough memory"));

    BindInputStreams();
    CheckOutputs();
    MapOutputStreams();
    for (TOutputStream *ost : run.OutputStreams) {
        copyMissingEntries(&ost->Stream->metadata, ost->Source->Stream->metadata);
        ost->Stream->disposition = ost->Source->Stream->disposition;
        // A cover picture made into a video is a video, not a cover of the output.
        if (!ost->StreamCopy)
            ost->Stream->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
        // Taken from the decoder before the encoder is opened, since opening reads these fields.
        ost->Encoder->bits_per_raw_sample = ost->Source->Decoder->bits_per_raw_sample;
        ost->Encoder->chroma_sample_location = ost->Source->Decoder->chroma_sample_location;
        if (ost->StreamCopy)
            SetUpStreamCopy(*ost);
        else
            SetUpEncoding(*ost);
    }
    OpenCodecs();
    StartInputClocks();
    CopyMetadataMaps();
    CopyChapters();
    SetUpBitStreamFilters();
    WriteHeaders();

    // Skipped when verbose is negative. Each output's format is dumped, and the mapping is printed
    // here unless it has already been logged.
    if (m_opt.verbose >= 0) {
        for (const auto &out : m_outputs)
            ff::av_dump_format(out->Context.get(), out->Index, out->Context->url, 1);
        if (!run.MappingPrinted)
            LogStreamMapping();
    }
}

// Every stream starts out discarded; MapOutputStreams clears the flag on each stream it takes as a
// source, and ChooseSource uses the flag to prefer streams not yet taken.
void TCustomFFmpeg::BindInputStreams()
{
    for (const auto &in : m_inputs) {
        in->Ended = false;
        in->NoPacket = false;
        for (const auto &ist : in->Streams) {
            ist->Discard = true;
            if (m_opt.rateEmu)
                ist->StartClock = ff::av_gettime_relative();
            m_run->InputStreams.push_back(ist.get());
        }
    }
}

TInputStream *TCustomFFmpeg::FindInputStream(int file, int stream) const
{
    // Both indices are range-checked, so any out-of-range pair gives null instead of indexing past
    // a list.
    if (file < 0 || file >= InputCount() || stream < 0 ||
        stream >= m_inputs[std::size_t(file)]->StreamCount())
        return nullptr;
    return m_inputs[std::size_t(file)]->Streams[std::size_t(stream)].get();
}

// An output without streams is dumped and rejected with the reason from the input. Maps are all or
// nothing: their count must equal the streams of all outputs together. For example, outputs with 2
// and 1 streams need exactly 3 maps, used in order. Both the source and the sync index of each map
// are checked here, which is why MapOutputStreams can dereference them without a check.
void TCustomFFmpeg::CheckOutputs() const
{
    std::size_t totalStreams = 0;
    for (const auto &out : m_outputs) {
        if (out->Streams.empty()) {
            ff::av_dump_format(out->Context.get(), out->Index, out->Context->url, 1);
            throw FFmpegException(Fmt("Output file #%d does not contain any stream", out->Index) +
                                  missingStreamReason(out->Context.get(), m_inputs));
        }
        totalStreams += out->Streams.size();
    }
    const auto &maps = m_opt.streamMaps;
    if (maps.empty())
        return;
    if (maps.size() != totalStreams)
        throw FFmpegException(
            QStringLiteral("Number of stream maps must match number of output streams"));
    for (const TStreamMap &m : maps) {
        if (!FindInputStream(m.fileIndex, m.streamIndex))
            throw FFmpegException(
                Fmt("Could not find input stream #%d.%d", m.fileIndex, m.streamIndex));
        if (!FindInputStream(m.syncFileIndex, m.syncStreamIndex))
            throw FFmpegException(
                Fmt("Could not find sync stream #%d.%d", m.syncFileIndex, m.syncStreamIndex));
    }
}

void TCustomFFmpeg::MapOutputStreams()
{
    const auto &maps = m_opt.streamMaps;
    std::size_t mapIndex = 0;
    for (const auto &out : m_outputs) {
        for (const auto &ostPtr : out->Streams) {
            TOutputStream &ost = *ostPtr;
            if (!maps.empty()) {
                // One counter runs across all outputs, so the maps are consumed in output order
                // and then stream order.
                const TStreamMap &m = maps[mapIndex++];
                ost.Source = FindInputStream(m.fileIndex, m.streamIndex);
                ost.Sync = FindInputStream(m.syncFileIndex, m.syncStreamIndex);
                // A map must join streams of the same media type; for instance, audio mapped onto
                // a video output stream throws.
                const AVMediaType from = ost.Source->Stream->codecpar->codec_type;
                if (from != ost.Type)
                    throw FFmpegException(
                        Fmt("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                            m.fileIndex, m.streamIndex, MediaTypeName(from), ost.FileIndex,
                            ost.Index, MediaTypeName(ost.Type)));
            } else {
                // Without maps, a stream chosen for this output in advance wins; otherwise one is
                // picked by type, and that stream also serves as its own sync.
                ost.Source = ost.Sync =
                    ost.WantedSource ? ost.WantedSource : ChooseSource(ost.Type);
                if (!ost.Source) {
                    ff::av_dump_format(out->Context.get(), out->Index, out->Context->url, 1);
                    throw FFmpegException(
                        Fmt("Could not find input stream matching output stream #%d.%d (%s)",
                            ost.FileIndex, ost.Index, MediaTypeName(ost.Type)));
                }
            }
            // Marks the source as used, so later ChooseSource calls for other outputs prefer
            // streams not yet taken.
            ost.Source->Discard = false;
            m_run->OutputStreams.push_back(&ost);
        }
    }
}

// The first pass looks only at unused streams of the type that the demuxer does not drop entirely.
// The first candidate is kept and replaced only by one that av_find_best_stream ranks best in its
// own file, so the first such stream wins. If every stream of the type is taken, the second pass
// reuses one, and because it keeps overwriting, the last matching stream is chosen.
TInputStream *TCustomFFmpeg::ChooseSource(AVMediaType type) const
{
    // Prefer the stream the demuxer itself ranks best among the unused ones.
    TInputStream *best = nullptr;
    bool bestPreferred = false;
    for (TInputStream *ist : m_run->InputStreams) {
        if (ist->Stream->codecpar->codec_type != type || !ist->Discard ||
            ist->Stream->discard == AVDISCARD_ALL)
            continue;
        AVFormatContext *ic = m_inputs[std::size_t(ist->FileIndex)]->Context.get();
        const bool preferred =
            ff::av_find_best_stream(ic, type, -1, -1, nullptr, 0) == ist->StreamIndex;
        if (!best || (preferred && !bestPreferred)) {
            best = ist;
            bestPreferred = preferred;
        }
    }
    if (!best)
        for (TInputStream *ist : m_run->InputStreams)
            if (ist->Stream->codecpar->codec_type == type && ist->Stream->discard != AVDISCARD_ALL)
                best = ist;
    return best;
}

// A copied stream is never decoded, so each feature that needs decoded frames is refused for its
// type: video hooks and previews, or any audio volume other than 256. Subtitles always pass, and
// any other type throws.
void TCustomFFmpeg::CheckCopyAllowed(const TOutputStream &ost) const
{
    if (ost.Type == AVMEDIA_TYPE_VIDEO) {
        if (m_videoHook && DoCustomHook)
            throw FFmpegException(QStringLiteral(
                "-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
        if (m_opt.frameHooks && m_opt.frameHooks->InUse())
            throw FFmpegException(QStringLiteral(
                "-vcodec copy and -vhook are incompatible (frames are not decoded)"));
        if (m_preview || m_previewBitmap)
            throw FFmpegException(QStringLiteral(
                "-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
    } else if (ost.Type == AVMEDIA_TYPE_AUDIO) {
        if (m_opt.audioVolume != 256)
            throw FFmpegException(
                QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
    } else if (ost.Type != AVMEDIA_TYPE_SUBTITLE) {
        throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
    }
}

void TCustomFFmpeg::SetUpStreamCopy(TOutputStream &ost)
{
    const TInputStream &ist = *ost.Source;
    const AVCodecParameters *ipar = ist.Stream->codecpar;
    AVStream *st = ost.Stream;
    // Rejects extradata whose size plus 8 would pass INT_MAX.
    if (std::int64_t(ipar->extradata_size) + 8 > INT_MAX)
        throw FFmpegException(QStringLiteral("icodec.extradata_size is invalid (too large)"));
    // A cover picture is carried whole; decoding it would not serve hooks or previews.
    if (!(ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        CheckCopyAllowed(ost);
    // A tag chosen for the encoder is kept as given.
    const std::uint32_t wantedTag = ost.Encoder->codec_tag;
    ff::avcodec_parameters_copy(st->codecpar, ipar);
    std::uint32_t tag = wantedTag;
    // With no chosen tag, the input's tag is kept when the output format has no tag table, when
    // the table maps that tag back to the same codec, or when the table has no tag for the codec.
    // Otherwise the tag stays 0.
    if (!tag) {
        const AVCodecTag *const *table =
            m_outputs[std::size_t(ost.FileIndex)]->Context->oformat->codec_tag;
        if (!table || ff::av_codec_get_id(table, ipar->codec_tag) == ipar->codec_id ||
            ff::av_codec_get_tag(table, ipar->codec_id) == 0)
            tag = ipar->codec_tag;
    }
    st->codecpar->codec_tag = tag;
    // block_align is cleared for AC3, and for MP3 when it is 1; every other audio codec keeps the
    // input's value.
    if (ost.Type == AVMEDIA_TYPE_AUDIO &&
        (ipar->codec_id == AV_CODEC_ID_AC3 ||
         (ipar->codec_id == AV_CODEC_ID_MP3 && ipar->block_align == 1)))
        st->codecpar->block_align = 0;
    st->time_base = copyTimeBase(ist);
    if (ost.Type == AVMEDIA_TYPE_VIDEO) {
        KeepRotation(ost);
        st->avg_frame_rate = ist.Stream->avg_frame_rate;
        st->r_frame_rate = ist.Stream->r_frame_rate;
        // Only fills the aspect ratio when the output stream has none of its own.
        if (!st->sample_aspect_ratio.num)
            st->sample_aspect_ratio = ist.Stream->sample_aspect_ratio;
    }
}

void TCustomFFmpeg::KeepRotation(TOutputStream &ost) const
{
    // The muxers write the turn from the display matrix only; an older file's "rotate" tag
    // becomes one.
    const AVStream *in = ost.Source->Stream;
    // Drops the "rotate" tag that PrepareConversion copied from the source, since the turn is
    // carried by the matrix below.
    ff::av_dict_set(&ost.Stream->metadata, "rotate", nullptr, 0);
    std::size_t size = 0;
    const std::uint8_t *matrix = ff::av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
    const int degrees = StreamRotation(in);
    if (!matrix && degrees == 0)
        return;
    constexpr std::size_t matrixSize = 9 * sizeof(std::int32_t);
    auto *copy = reinterpret_cast<std::int32_t *>(
        ff::av_stream_new_side_data(ost.Stream, AV_PKT_DATA_DISPLAYMATRIX, matrixSize));
    if (!copy)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    // A source matrix is copied only when it holds at least nine 32-bit values. Otherwise a matrix
    // is built from the negated degrees of StreamRotation; a matrix that is too small with 0
    // degrees gives the unturned matrix.
    if (matrix && size >= matrixSize)
        std::memcpy(copy, matrix, matrixSize);
    else
        ff::av_display_rotation_set(copy, -double(degrees));
}

// Both ends are marked, so OpenCodecs opens this encoder and the source's decoder. Audio needs
// resampling when the sample rates differ or when the audio sync method is above 1.
void TCustomFFmpeg::SetUpEncoding(TOutputStream &ost)
{
    ost.EncodingNeeded = true;
    ost.Source->DecodingNeeded = true;
    switch (ost.Type) {
    case AVMEDIA_TYPE_AUDIO:
        ost.ResampleNeeded = ost.Encoder->sample_rate != ost.Source->Decoder->sample_rate ||
                             m_opt.audioSyncMethod > 1;
        break;
    case AVMEDIA_TYPE_VIDEO:
        SetUpVideoEncoding(ost);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
    }
    // Either pass flag sets up the log file.
    if (ost.Encoder->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))
        SetUpPassLog(ost);
}

// The crop bands come from run-wide options, so every re-encoded video stream is cut the same way.
void TCustomFFmpeg::SetUpVideoEncoding(TOutputStream &ost)
{
    AVCodecContext *enc = ost.Encoder.get();
    const TInputStream &ist = *ost.Source;
    // The encoder's format is checked before the decoder's.
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException(
            QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
    ost.TopBand = m_opt.frameTopBand;
    ost.BottomBand = m_opt.frameBottomBand;
    ost.LeftBand = m_opt.frameLeftBand;
    ost.RightBand = m_opt.frameRightBand;
    ost.Cropping = ost.TopBand || ost.BottomBand || ost.LeftBand || ost.RightBand;
    const AVCodecContext *dec = ist.Decoder.get();
    // A cut or damaged file can leave stream analysis without a picture format or size; a
    // scaler or filter built from those aborts inside the library.
    if (dec->pix_fmt == AV_PIX_FMT_NONE || dec->width <= 0 || dec->height <= 0)
        throw FFmpegException(
            Fmt("Input stream #%d.%d (Video): %s unknown, the file may be damaged or incomplete",
                ist.FileIndex, ist.StreamIndex,
                dec->pix_fmt == AV_PIX_FMT_NONE ? "pixel format" : "picture size"));
    ChoosePictureSteps(ost);
    SetColourTags(ost);
    // The turn is applied here; a "rotate" tag copied with the stream's tags would turn it again.
    ff::av_dict_set(&ost.Stream->metadata, "rotate", nullptr, 0);
    ost.OriginalWidth = ost.InputWidth = dec->width;
    ost.OriginalHeight = ost.InputHeight = dec->height;
    const bool swap = RotationSwapsSize(ost.Rotation);
    // The size after the turn and the crop. Example: a 1920x1080 input turned 90 degrees (which
    // swaps the sides) with 10-pixel left and right bands gives 1080 - 20 = 1060 wide and 1920
    // minus the top and bottom bands high.
    ost.ResampleWidth = (swap ? dec->height : dec->width) - ost.LeftBand - ost.RightBand;
    ost.ResampleHeight = (swap ? dec->width : dec->height) - ost.TopBand - ost.BottomBand;
    ost.ResamplePixFmt = dec->pix_fmt;
    // The encoder takes this size only when no valid size was set for it.
    if (enc->width <= 0 || enc->height <= 0) {
        enc->width = ost.ResampleWidth;
        enc->height = ost.ResampleHeight;
    }
    if (ost.BurntSubtitles)
        PrepareBurntSubtitles(ost);
    // Without a filter graph the scaler is made for the first picture: the header may not tell
    // the decoder's real size or pixel format.
    if (m_outputs[std::size_t(ost.FileIndex)]->HasFilterGraph || !ost.PictureSteps.empty()) {
        TPictureShape shape;
        shape.Width = dec->width;
        shape.Height = dec->height;
        shape.Format = dec->pix_fmt;
        shape.Sar = dec->sample_aspect_ratio;
        const int ret = BuildVideoFilterGraph(ost, m_opt.vfilters, m_opt.swsFlags, shape);
        if (ret < 0)
            throw FFmpegException(QStringLiteral("Error opening filters: ") +
                                  QString::fromStdString(errorText(ret)));
    }
}

// The name is the prefix (by default "ffmpeg2pass"), a dash, the stream's place among all output
// streams of the run and ".log"; the third stream gives "ffmpeg2pass-2.log". The whole name is cut
// to 1023 characters.
void TCustomFFmpeg::SetUpPassLog(TOutputStream &ost)
{
    AVCodecContext *enc = ost.Encoder.get();
    const std::string prefix =
        m_opt.passLogFileName.empty() ? "ffmpeg2pass" : m_opt.passLogFileName;
    const QString name = QString::fromStdString(
        (prefix + "-" + std::to_string(indexOfOutput(ost)) + ".log").substr(0, 1023));
    // Pass 1 is checked first, so a stream with both flags only writes. Its file stays open for
    // the run and is emptied on open.
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        ost.PassLog = std::make_unique<QFile>(name);
        if (!ost.PassLog->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FFmpegException(
                QStringLiteral("Cannot write log file %1 for pass-1 encoding").arg(name));
        return;
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw FFmpegException(
            QStringLiteral("Cannot read file: Error reading log file \"%1\" for pass-2 encoding")
                .arg(name));
    // Pass 2 reads the whole file into a buffer that is one byte longer and ends in a zero, so an
    // empty file gives a one-byte empty string.
    const QByteArray data = file.readAll();
    // The encoder frees stats_in with itself.
    enc->stats_in = static_cast<char *>(ff::av_malloc(std::size_t(data.size()) + 1));
    if (!enc->stats_in)
        throw FFmpegException(QStringLiteral("Could not allocate file buffer: Error reading log "
                                             "file \"%1\" for pass-2 encoding")
                                  .arg(name));
    std::memcpy(enc->stats_in, data.constData(), std::size_t(data.size()));
    enc->stats_in[data.size()] = 0;
}

// Logs the stream mapping the first time, so the user can see which stream failed. It always
// throws, so callers never go on past a failure.
void TCustomFFmpeg::CodecFailure(const QString &stage, const QString &text)
{
    if (!m_run->MappingPrinted)
        LogStreamMapping();
    m_run->MappingPrinted = true;
    Log(stage, llError, text);
    throw FFmpegException(text);
}

// Encoders are opened first: a subtitle encoder may already have opened its source's decoder,
// which is why the decoder pass skips decoders that are already open.
void TCustomFFmpeg::OpenCodecs()
{
    TCodecLockGuard guard;
    for (TOutputStream *ost : m_run->OutputStreams)
        if (ost->EncodingNeeded)
            OpenEncoder(*ost);
    for (TInputStream *ist : m_run->InputStreams)
        if (ist->DecodingNeeded && !ist->DecoderOpen)
            OpenDecoder(*ist);
}

void TCustomFFmpeg::OpenEncoder(TOutputStream &ost)
{
    AVCodecContext *enc = ost.Encoder.get();
    const QString stage = StreamStage(true, ost.FileIndex, ost.Index, ost.Type);
    // The AMR-NB path uses its own encoder instead of avcodec_open2. Any failure there becomes the
    // usual encoder error, and the bit rate is rounded to one the encoder supports, so the
    // stream's parameters carry that rate. EncoderOpen is not set on this path.
    if (ost.AmrNb) {
        try {
            ost.Amr = std::make_unique<TAmrNbEncoder>(int(enc->bit_rate));
        } catch (const FFmpegException &) {
            CodecFailure(stage, encoderOpenError(ost));
        }
        enc->bit_rate = TAmrNbEncoder::NearestBitRate(int(enc->bit_rate));
    } else {
        if (ost.Type == AVMEDIA_TYPE_SUBTITLE)
            TakeSubtitleHeader(ost);
        const AVCodec *codec = ost.Codec ? ost.Codec : ff::avcodec_find_encoder(enc->codec_id);
        if (!codec)
            CodecFailure(stage, Fmt("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                    int(enc->codec_id), ost.FileIndex, ost.Index,
                                    MediaTypeName(ost.Type)));
        if (ff::avcodec_open2(enc, codec, nullptr) < 0)
            CodecFailure(stage, encoderOpenError(ost));
        ost.EncoderOpen = true;
    }
    m_run->ExtraSize += enc->extradata_size;
    // The stream's parameters and time base are taken from the encoder after opening, when the
    // encoder has settled them.
    ff::avcodec_parameters_from_context(ost.Stream->codecpar, enc);
    ost.Stream->time_base = enc->time_base;
    if (ost.Type == AVMEDIA_TYPE_VIDEO) {
        ost.Stream->avg_frame_rate = enc->framerate;
        ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    if (ost.Type == AVMEDIA_TYPE_AUDIO) {
        // Each audio output gets a sample FIFO in the encoder's sample format and channel count,
        // with a starting room of 1024 samples.
        ost.Fifo.reset(ff::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
        if (!ost.Fifo)
            throw FFmpegException(QStringLiteral("av_fifo_alloc fail"));
    }
}

void TCustomFFmpeg::TakeSubtitleHeader(TOutputStream &ost)
{
    // Text encoders start from the style header that the decoder of the source makes (every
    // text format is handed over in the ASS form); without it they refuse to open.
    TInputStream &ist = *ost.Source;
    if (!ist.DecoderOpen)
        OpenDecoder(ist);
    const AVCodecContext *dec = ist.Decoder.get();
    AVCodecContext *enc = ost.Encoder.get();
    // Does nothing when the source has no header or the encoder already has one.
    if (!dec->subtitle_header || enc->subtitle_header)
        return;
    // One extra zeroed byte leaves the copy ending in a zero.
    enc->subtitle_header =
        static_cast<std::uint8_t *>(ff::av_mallocz(std::size_t(dec->subtitle_header_size) + 1));
    if (!enc->subtitle_header)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    std::memcpy(enc->subtitle_header, dec->subtitle_header, std::size_t(dec->subtitle_header_size));
    enc->subtitle_header_size = dec->subtitle_header_size;
}

void TCustomFFmpeg::OpenDecoder(TInputStream &ist)
{
    AVCodecContext *dec = ist.Decoder.get();
    // A codec chosen for the stream wins over a lookup by codec id.
    const AVCodec *codec = ist.Codec ? ist.Codec : ff::avcodec_find_decoder(dec->codec_id);
    const AVMediaType type = ist.Stream->codecpar->codec_type;
    const QString stage = StreamStage(false, ist.FileIndex, ist.StreamIndex, type);
    if (!codec)
        CodecFailure(stage,
                     Fmt("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                         int(dec->codec_id), ist.FileIndex, ist.StreamIndex, MediaTypeName(type)));
    if (ff::avcodec_open2(dec, codec, nullptr) < 0)
        CodecFailure(stage, Fmt("Error while opening decoder for input stream #%d.%d (%s)",
                                ist.FileIndex, ist.StreamIndex, MediaTypeName(type)));
    ist.DecoderOpen = true;
}

// Example: two frames of reorder delay at 25/1 give -2 * 1000000 * 1 / 25 = -80000 microseconds. A
// zero rate numerator gives 0, and the product is formed in 64 bits before the division.
void TCustomFFmpeg::StartInputClocks()
{
    // Input clocks start early by the decoder's reordering delay.
    for (TInputStream *ist : m_run->InputStreams) {
        const AVRational rate = ist->Stream->r_frame_rate;
        ist->CurrentTimestamp = rate.num ? -std::int64_t(ist->Decoder->has_b_frames) *
                                               AV_TIME_BASE * rate.den / rate.num
                                         : 0;
        ist->NextTimestamp = AV_NOPTS_VALUE;
        ist->IsStart = true;
    }
}

// Every map's indices are checked before its copy. Since only missing keys are set, when several
// maps feed one output the earlier map wins for a shared key.
void TCustomFFmpeg::CopyMetadataMaps()
{
    // Without maps every output takes the tags of the first input (title, artist, album...),
    // after what its own options set.
    if (m_opt.metaDataMaps.empty() && !m_inputs.empty())
        for (const auto &out : m_outputs)
            copyMissingEntries(&out->Context->metadata, m_inputs.front()->Context->metadata);
    for (const TMetaDataMap &m : m_opt.metaDataMaps) {
        if (m.outFile < 0 || m.outFile >= OutputCount())
            throw FFmpegException(Fmt("Invalid output file index %d map_meta_data(%d,%d)",
                                      m.outFile, m.outFile, m.inFile));
        if (m.inFile < 0 || m.inFile >= InputCount())
            throw FFmpegException(Fmt("Invalid input file index %d map_meta_data(%d,%d)", m.inFile,
                                      m.outFile, m.inFile));
        copyMissingEntries(&m_outputs[std::size_t(m.outFile)]->Context->metadata,
                           m_inputs[std::size_t(m.inFile)]->Context->metadata);
    }
}

// An unlimited recording time keeps the end at INT64_MAX instead of adding to it, which would
// overflow.
void TCustomFFmpeg::CopyChapters()
{
    // Chapters within [start, start + recording time].
    const std::int64_t start = m_opt.startTime;
    const std::int64_t end =
        m_opt.recordingTime == INT64_MAX ? INT64_MAX : start + m_opt.recordingTime;
    for (const auto &in : m_inputs) {
        // Every output gets the chapters of every input, in input order.
        for (const auto &out : m_outputs) {
            AVFormatContext *oc = out->Context.get();
            // The list grows by one for each input chapter even when that chapter is dropped; only
            // nb_chapters counts the kept ones.
            for (unsigned c = 0; c < in->Context->nb_chapters; ++c) {
                // The list grows first, so that a chapter once made belongs to the muxer at once.
                auto **list = static_cast<AVChapter **>(
                    ff::av_realloc(oc->chapters, sizeof(AVChapter *) * (oc->nb_chapters + 1)));
                if (!list)
                    throw FFmpegException(QStringLiteral("av_realloc fail"));
                oc->chapters = list;
                if (AVChapter *copy = trimmedChapter(in->Context->chapters[c], start, end))
                    list[oc->nb_chapters++] = copy;
            }
        }
    }
}

void TCustomFFmpeg::SetUpBitStreamFilters()
{
    // Bit-stream filter chains, fed with the stream's final parameters.
    for (TOutputStream *ost : m_run->OutputStreams) {
        // The names are applied in order, and each filter's output parameters replace the
        // stream's, so the next filter is fed what the previous one puts out.
        for (const std::string &name : ost->BitStreamFilterNames) {
            const AVBitStreamFilter *filter =
                ff::av_bsf_get_by_name(CompatBitstreamFilterName(name).c_str());
            AVBSFContext *bsf = nullptr;
            // A missing name and a failed allocation give the same error.
            if (!filter || ff::av_bsf_alloc(filter, &bsf) < 0)
                throw FFmpegException(Fmt("Unknown bitstream filter %s", name.c_str()));
            TBsfPtr owned(bsf);
            ff::avcodec_parameters_copy(bsf->par_in, ost->Stream->codecpar);
            bsf->time_base_in = ost->Stream->time_base;
            if (ff::av_bsf_init(bsf) < 0)
                throw FFmpegException(Fmt("Unknown bitstream filter %s", name.c_str()));
            ff::avcodec_parameters_copy(ost->Stream->codecpar, bsf->par_out);
            ost->BitStreamFilters.push_back(std::move(owned));
        }
    }
}

void TCustomFFmpeg::WriteHeaders()
{
    // Into files created only now.
    OpenOutputFiles();
    for (const auto &out : m_outputs) {
        if (ff::avformat_write_header(out->Context.get(), nullptr) < 0) {
            const QString text =
                Fmt("Could not write header for output file #%d (incorrect codec parameters ?)",
                    out->Index);
            Log(FileStage(true, out->Index), llError, text);
            throw FFmpegException(text);
        }
        // Set per output, so a failure at a later output leaves the earlier ones marked as
        // written.
        out->HeaderWritten = true;
    }
}

// Returns a stream's place in the run's list of output streams, or the list's length when the
// stream is not in it.
int TCustomFFmpeg::indexOfOutput(const TOutputStream &ost) const
{
    int n = 0;
    for (const TOutputStream *o : m_run->OutputStreams) {
        if (o == &ost)
            return n;
        ++n;
    }
    return n;
}

void TCustomFFmpeg::LogStreamMapping()
{
    if (m_opt.verbose < 0 || !m_run)
        return;
    Log(llVerbose, QStringLiteral("Stream mapping:"));
    for (auto &ost : m_run->OutputStreams) {
        QString line =
            Fmt("  Stream #%d.%d -> #%d.%d (%s)", ost->Source->FileIndex, ost->Source->StreamIndex,
                ost->FileIndex, ost->Index, MediaTypeName(ost->Type));
        // The sync stream is shown only when a map named one other than the source.
        if (ost->Sync != ost->Source)
            line += Fmt(" [sync #%d.%d (%s)]", ost->Sync->FileIndex, ost->Sync->StreamIndex,
                        MediaTypeName(ost->Sync->Stream->codecpar->codec_type));
        Log(llVerbose, line);
    }
}
