// The packet loop of a run: input choice, timestamp fixing, decoding, stream copy, the finish and
// the progress report.
#include "customffmpeg.h"

#include "enginelog.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "runstate.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// A dts this far behind the stream's previous one is a jump, not a reordering or rounding slip
// (those are mended packet by packet before the muxer).
constexpr std::int64_t BackwardJump = AV_TIME_BASE / 2;

// Seconds of output written so far by one output stream.
double outputTime(const TOutputStream &ost)
{
    if (ost.EncodingNeeded && ost.Encoder && ost.Encoder->time_base.den)
        return double(ost.SyncCounter) * av_q2d(ost.Encoder->time_base);
    return ost.LastDts == AV_NOPTS_VALUE ? 0.0
                                         : double(ost.LastDts) * av_q2d(ost.Stream->time_base);
}

template<typename T>
void scaleSamples(T *samples, std::size_t count, int volume, double lo, double hi)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double v = double(samples[i]) * volume / 256.0;
        samples[i] = T(std::clamp(v, lo, hi));
    }
}

// "vol": 256 leaves samples unchanged; 16-bit samples use the classic fixed-point rounding.
void applyVolume(AVFrame *frame, int volume)
{
    const AVSampleFormat fmt = AVSampleFormat(frame->format);
    const bool planar = ff::av_sample_fmt_is_planar(fmt);
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const std::size_t count = std::size_t(frame->nb_samples) * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        std::uint8_t *data = frame->extended_data[p];
        switch (ff::av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16: {
            auto *s = reinterpret_cast<std::int16_t *>(data);
            for (std::size_t i = 0; i < count; ++i)
                s[i] = std::int16_t(std::clamp((int(s[i]) * volume + 128) >> 8, -32768, 32767));
            break;
        }
        case AV_SAMPLE_FMT_S32:
            scaleSamples(reinterpret_cast<std::int32_t *>(data), count, volume, -2147483648.0,
                         2147483647.0);
            break;
        case AV_SAMPLE_FMT_FLT:
            scaleSamples(reinterpret_cast<float *>(data), count, volume, -1.0, 1.0);
            break;
        case AV_SAMPLE_FMT_DBL:
            scaleSamples(reinterpret_cast<double *>(data), count, volume, -1.0, 1.0);
            break;
        default:
            break;
        }
    }
}

// Gives the loop's packet back whichever way its handling ends; the packet itself is reused.
class TPacketUse
{
public:
    explicit TPacketUse(AVPacket *pkt)
        : m_pkt(pkt)
    {
    }
    ~TPacketUse() { ff::av_packet_unref(m_pkt); }
    TPacketUse(const TPacketUse &) = delete;
    TPacketUse &operator=(const TPacketUse &) = delete;

private:
    AVPacket *m_pkt;
};

// Pictures and samples before "ss" are decoded (the decoder needs them) but feed no output.
bool beforeStart(const TOptionState &opt, const TInputStream &ist)
{
    return opt.startTime != 0 && ist.CurrentTimestamp < opt.startTime;
}

// Microseconds at which reading stops, INT64_MAX without "t".
std::int64_t recordingEnd(const TOptionState &opt)
{
    return opt.recordingTime == INT64_MAX ? INT64_MAX : opt.startTime + opt.recordingTime;
}

// Whether the stream's clock has reached the clip's end. Checked on decoded frames and copied
// packets too: packets that carry no presentation time (AVI with B-frames) or a damaged one pass
// the check at reading.
bool pastRecordingEnd(const TOptionState &opt, const TInputStream &ist)
{
    const std::int64_t end = recordingEnd(opt);
    return end != INT64_MAX && ist.CurrentTimestamp != AV_NOPTS_VALUE &&
           ist.CurrentTimestamp >= end;
}

// One frame period of the stream's guessed rate in microseconds, 0 when it has none.
std::int64_t framePeriod(const AVStream *stream)
{
    const AVRational rate = stream->r_frame_rate;
    return rate.num ? std::int64_t(AV_TIME_BASE) * rate.den / rate.num : 0;
}

void shiftTimestamps(AVPacket *pkt, std::int64_t shift)
{
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += shift;
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += shift;
}

} // namespace

void TCustomFFmpeg::Transcode()
{
    PrepareConversion();
    TRunState &run = *m_run;
    run.TimerStart = ff::av_gettime_relative();
    run.LastReport = run.TimerStart;
    double knownDuration = 0.0;
    run.RunawayLimit = RunawayLimit(&knownDuration);
    double runawayTime = 0.0; // the furthest any output has got, in seconds
    AVPacket *pkt = run.Packet.get();

    while (!m_stopRequested) {
        WaitWhilePaused();
        if (m_stopRequested)
            break;
        const int fileIndex = ChooseInputFile(&runawayTime);
        if (run.RunawayLimit > 0 && runawayTime > run.RunawayLimit)
            break;
        if (fileIndex < 0) {
            if (!WaitForInput())
                break;
            continue;
        }
        if (OutputSizeReached())
            break;
        const int ret = ReadPacket(fileIndex, pkt);
        if (ret == AVERROR(EAGAIN))
            continue;
        if (ret < 0) {
            if (m_opt.shortest && !m_inputs[std::size_t(fileIndex)]->SubtitlesOnly)
                break;
            continue;
        }
        if (HandlePacket(fileIndex, pkt))
            ReportIfDue(fileIndex);
    }
    FinishRun(runawayTime, knownDuration);
}

int TCustomFFmpeg::ChooseInputFile(double *runawayTime)
{
    // The input whose output lags most, or with "isync" the one whose input lags most.
    TRunState &run = *m_run;
    int fileIndex = -1;
    double smallestOutput = 1e100, smallestInput = 1e100;
    bool limitReached = false;
    for (auto &ost : run.OutputStreams) {
        const TInputStream *ist = ost->Source;
        const int f = ist->FileIndex;
        if (ist->PastRecordingTime || m_inputs[std::size_t(f)]->NoPacket)
            continue;
        const double opts = outputTime(*ost);
        const double ipts = double(ist->CurrentTimestamp);
        *runawayTime = std::max(*runawayTime, opts);
        if (!m_inputs[std::size_t(f)]->Ended) {
            if (!m_opt.inputSync) {
                if (opts < smallestOutput) {
                    smallestOutput = opts;
                    fileIndex = f;
                }
            } else if (ipts < smallestInput) {
                smallestInput = ipts;
                fileIndex = f;
            }
        }
        if (ost->FrameCount >= m_opt.maxFrames[std::size_t(ost->Type)])
            limitReached = true;
    }
    return limitReached ? -1 : fileIndex;
}

bool TCustomFFmpeg::WaitForInput()
{
    // Inputs that had nothing to give (a live source) are asked again after a pause; with none
    // of them waiting, every input is done.
    if (std::none_of(m_inputs.begin(), m_inputs.end(), [](const auto &in) { return in->NoPacket; }))
        return false;
    for (auto &in : m_inputs)
        in->NoPacket = false;
    QThread::msleep(10);
    return true;
}

bool TCustomFFmpeg::OutputSizeReached() const
{
    if (!m_opt.limitFileSize)
        return false;
    AVIOContext *pb = m_outputs[0]->Context->pb;
    return pb && ff::avio_seek(pb, 0, SEEK_CUR) >= m_opt.limitFileSize;
}

int TCustomFFmpeg::ReadPacket(int fileIndex, AVPacket *pkt)
{
    AVFormatContext *ic = m_inputs[std::size_t(fileIndex)]->Context.get();
    const int ret = ff::av_read_frame(ic, pkt);
    if (ret == AVERROR(EAGAIN)) {
        m_inputs[std::size_t(fileIndex)]->NoPacket = true;
        return ret;
    }
    if (ret < 0) {
        m_inputs[std::size_t(fileIndex)]->Ended = true;
        return ret;
    }
    for (auto &in : m_inputs)
        in->NoPacket = false;
    if (m_opt.doPktDump)
        ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, m_opt.doHexDump,
                             ic->streams[pkt->stream_index]);
    return ret;
}

bool TCustomFFmpeg::HandlePacket(int fileIndex, AVPacket *pkt)
{
    const TPacketUse use(pkt);
    TInputStream *ist = WantedStream(fileIndex, *pkt);
    if (!ist)
        return false;
    ShiftTimestamps(*ist, fileIndex, pkt);
    CloseDiscontinuity(*ist, m_inputs[std::size_t(fileIndex)]->Context->iformat->flags, pkt);
    const std::int64_t end = recordingEnd(m_opt);
    const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (end != INT64_MAX && ts != AV_NOPTS_VALUE &&
        ff::av_rescale_q(ts, ist->Stream->time_base, AV_TIME_BASE_Q) >= end) {
        ist->PastRecordingTime = true;
        return false;
    }
    if (!ProcessPacket(*ist, pkt))
        ReportDecodingError(*ist);
    return true;
}

TInputStream *TCustomFFmpeg::WantedStream(int fileIndex, const AVPacket &pkt) const
{
    // Packets of streams the file announced after the set-up are nobody's: the tables know only
    // the streams counted then.
    const TInputFile &in = *m_inputs[std::size_t(fileIndex)];
    if (pkt.stream_index < 0 || pkt.stream_index >= in.StreamCount())
        return nullptr;
    TInputStream *ist = in.Streams[std::size_t(pkt.stream_index)].get();
    return ist->Discard ? nullptr : ist;
}

void TCustomFFmpeg::ShiftTimestamps(TInputStream &ist, int fileIndex, AVPacket *pkt)
{
    // "itsoffset", "itsscale" and the jumps closed so far in this stream.
    const AVRational tb = ist.Stream->time_base;
    shiftTimestamps(pkt, ff::av_rescale_q(m_inputs[std::size_t(fileIndex)]->TimestampOffset,
                                          AV_TIME_BASE_Q, tb));
    if (std::size_t(fileIndex) < m_opt.inputTsScale.size() && pkt->stream_index < MaxStreams) {
        const double scale =
            m_opt.inputTsScale[std::size_t(fileIndex)][std::size_t(pkt->stream_index)];
        if (scale != 0.0) {
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts = std::llround(double(pkt->dts) * scale);
            if (pkt->pts != AV_NOPTS_VALUE)
                pkt->pts = std::llround(double(pkt->pts) * scale);
        }
    }
    if (ist.JumpOffset)
        shiftTimestamps(pkt, ff::av_rescale_q(ist.JumpOffset, AV_TIME_BASE_Q, tb));
}

void TCustomFFmpeg::CloseDiscontinuity(TInputStream &ist, int formatFlags, AVPacket *pkt)
{
    // Containers that flag discontinuities are checked against the decoder's clock as designed;
    // the others against the stream's previous packet, since there only joined recordings and
    // damage make timestamps jump. The offset that closes a jump is kept per stream: the streams
    // of a file jump at slightly different places of the interleaving, and one offset for the
    // file would move the stream that has not jumped yet the other way, then back again.
    if (pkt->dts == AV_NOPTS_VALUE || m_opt.copyTs)
        return;
    const AVRational tb = ist.Stream->time_base;
    const AVMediaType type = ist.Stream->codecpar->codec_type;
    const std::int64_t dtsUs = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const std::int64_t threshold = std::int64_t(m_opt.dtsDeltaThreshold * AV_TIME_BASE);
    // A pts that far from its own dts is damage (a jump that hit one of the two): the decoder's
    // clock would follow it and take the next packet for a jump back.
    if (pkt->pts != AV_NOPTS_VALUE &&
        std::llabs(ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) - dtsUs) > threshold)
        pkt->pts = ist.DecodingNeeded ? AV_NOPTS_VALUE : pkt->dts;
    std::int64_t delta = 0;
    bool jump = false;
    if (formatFlags & AVFMT_TS_DISCONT) {
        if (ist.NextTimestamp != AV_NOPTS_VALUE) {
            delta = dtsUs - ist.NextTimestamp;
            jump = std::llabs(delta) > threshold || dtsUs + 1 < ist.CurrentTimestamp;
        }
    } else if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
               ist.LastPacketDts != AV_NOPTS_VALUE) {
        delta = dtsUs - (ist.LastPacketDts + ist.LastPacketDuration);
        jump = delta > threshold || dtsUs < ist.LastPacketDts - BackwardJump;
        // Packets without a duration advance by the last step seen.
        if (!jump && pkt->duration <= 0 && dtsUs > ist.LastPacketDts)
            ist.LastPacketDuration = dtsUs - ist.LastPacketDts;
    }
    if (jump) {
        ist.JumpOffset -= delta;
        shiftTimestamps(pkt, -ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb));
        if (m_opt.verbose > 2)
            Log(InputStage(ist), llVerbose,
                Fmt("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(delta),
                    static_cast<long long>(ist.JumpOffset)));
    }
    ist.LastPacketDts = dtsUs - (jump ? delta : 0);
    if (pkt->duration > 0)
        ist.LastPacketDuration = ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
}

void TCustomFFmpeg::ReportDecodingError(const TInputStream &ist)
{
    const QString text = Fmt("Error while decoding stream #%d.%d (%s)", ist.FileIndex,
                             ist.StreamIndex, MediaTypeName(ist.Stream->codecpar->codec_type));
    if (m_opt.exitOnError)
        throw FFmpegException(text);
    if (m_opt.verbose >= 0)
        Log(InputStage(ist), llVerbose, text);
}

void TCustomFFmpeg::ReportIfDue(int fileIndex)
{
    // The clock is read once a packet; the report itself is rate-limited.
    TRunState &run = *m_run;
    const std::int64_t now = ff::av_gettime_relative();
    if (now - run.LastReport >= m_progressInterval) {
        PrintReport(false, fileIndex);
        run.LastReport = now;
    }
}

void TCustomFFmpeg::FinishRun(double runawayTime, double knownDuration)
{
    // Also after a stop request, so that a stopped output is complete and playable.
    TRunState &run = *m_run;
    for (auto &ist : run.InputStreams)
        if (ist->DecodingNeeded && ist->DecoderOpen)
            ProcessPacket(*ist, nullptr);
    FlushFilterGraphs();
    FlushEncoders();
    WriteTrailers();
    double converted = 0.0;
    for (auto &ost : run.OutputStreams)
        converted = std::max(converted, outputTime(*ost));
    m_convertedDuration = std::int64_t(converted * AV_TIME_BASE);
    PrintReport(true, -1);
    CloseCodecs();
    m_finished = !m_stopRequested;
    for (auto &ost : run.OutputStreams)
        if (ost->PassLog)
            ost->PassLog->close();
    if (run.VideoStats)
        run.VideoStats->close();
    if (run.RunawayLimit > 0 && runawayTime > run.RunawayLimit) {
        m_finished = false;
        throw FFmpegException(Fmt("Output time %.1f s is far beyond the input's duration of "
                                  "%.1f s; the input is damaged, conversion stopped",
                                  runawayTime, knownDuration));
    }
}

void TCustomFFmpeg::WriteTrailers()
{
    // A trailer that cannot be written (a full disk) leaves a file without its index: that is a
    // failure, not a finish. The other outputs still get theirs.
    QString trailerError;
    for (int o = 0; o < OutputCount(); ++o) {
        if (!m_outputs[std::size_t(o)]->HeaderWritten)
            continue;
        AVFormatContext *oc = m_outputs[std::size_t(o)]->Context.get();
        int ret = ff::av_write_trailer(oc);
        if (ret >= 0 && oc->pb && oc->pb->error < 0)
            ret = oc->pb->error;
        m_outputs[std::size_t(o)]->TrailerWritten = ret >= 0;
        if (ret < 0 && trailerError.isEmpty())
            trailerError =
                m_outputs[std::size_t(o)]->FileName + QStringLiteral(": ") + ErrorDescription(ret);
        m_outputs[std::size_t(o)]->HeaderWritten = false;
    }
    if (!trailerError.isEmpty())
        throw FFmpegException(trailerError);
}

double TCustomFFmpeg::RunawayLimit(double *knownDuration) const
{
    // Damaged files can make the demuxer or the frame-rate conversion produce output without
    // end; twice the known duration plus half a minute leaves room for every honest stretch.
    if (m_expectedDuration <= 0 || m_opt.loopInput)
        return 0.0;
    // A transport stream's duration comes from its first and last timestamps, which say little
    // of a capture joined from several; its size at the streams' bit rates says more.
    std::int64_t known = m_expectedDuration;
    for (const auto &in : m_inputs) {
        const AVFormatContext *ic = in->Context.get();
        if (!(ic->iformat->flags & AVFMT_TS_DISCONT) || !ic->pb)
            continue;
        std::int64_t bitRate = 0;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVCodecParameters *par = ic->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO)
                bitRate = par->bit_rate > 0 && bitRate >= 0 ? bitRate + par->bit_rate : -1;
        }
        const std::int64_t size = ff::avio_size(ic->pb);
        if (bitRate > 0 && size > 0)
            known = std::max(known, ff::av_rescale(size * 8, AV_TIME_BASE, bitRate));
    }
    double scale = 1.0;
    for (const auto &streams : m_opt.inputTsScale)
        for (double s : streams)
            scale = std::max(scale, s);
    // Timestamps kept from the source or moved by "itsoffset" start the output later.
    std::int64_t later = 0;
    for (const auto &in : m_inputs)
        later = std::max(later, in->TimestampOffset + in->SeekTimestamp);
    *knownDuration = double(known) / AV_TIME_BASE;
    return (2.0 * double(known) * scale + double(later)) / AV_TIME_BASE + 30.0;
}

bool TCustomFFmpeg::ProcessPacket(TInputStream &ist, AVPacket *pkt)
{
    if (ist.NextTimestamp == AV_NOPTS_VALUE)
        ist.NextTimestamp = ist.CurrentTimestamp;
    if (pkt && pkt->dts != AV_NOPTS_VALUE)
        ist.CurrentTimestamp = ist.NextTimestamp =
            ff::av_rescale_q(pkt->dts, ist.Stream->time_base, AV_TIME_BASE_Q);
    if (!ist.DecodingNeeded) {
        if (pkt)
            CopyPacket(ist, pkt);
        return true;
    }
    const AVMediaType type = ist.Stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_SUBTITLE)
        return !pkt || DecodeSubtitle(ist, pkt);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        return true;
    return DecodeFrames(ist, pkt);
}

void TCustomFFmpeg::EmulateRate(const TInputStream &ist) const
{
    // "re": the stream is read no faster than it plays.
    if (!m_opt.rateEmu)
        return;
    const std::int64_t elapsed = ff::av_gettime_relative() - ist.StartClock;
    const std::int64_t ahead = ist.CurrentTimestamp - elapsed;
    if (ahead > 1000)
        QThread::usleep(std::uint64_t(ahead));
}

void TCustomFFmpeg::CopyPacket(TInputStream &ist, AVPacket *pkt)
{
    ist.CurrentTimestamp = ist.NextTimestamp;
    if (pastRecordingEnd(m_opt, ist)) {
        ist.PastRecordingTime = true;
        return;
    }
    EmulateRate(ist);
    if (!beforeStart(m_opt, ist))
        for (auto &ost : m_run->OutputStreams)
            if (ost->Source == &ist)
                DoStreamCopy(*ost, ist, pkt);
    // The next packet's time when it brings none: one audio frame, the packet's duration or one
    // frame period later.
    const AVCodecParameters *par = ist.Stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size && par->sample_rate)
        ist.NextTimestamp += std::int64_t(par->frame_size) * AV_TIME_BASE / par->sample_rate;
    else if (pkt->duration > 0)
        ist.NextTimestamp += ff::av_rescale_q(pkt->duration, ist.Stream->time_base, AV_TIME_BASE_Q);
    else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        ist.NextTimestamp += framePeriod(ist.Stream);
}

bool TCustomFFmpeg::DecodeSubtitle(TInputStream &ist, AVPacket *pkt)
{
    TSubtitle sub;
    int got = 0;
    if (ff::avcodec_decode_subtitle2(ist.Decoder.get(), sub.get(), &got, pkt) < 0)
        return false;
    if (!got)
        return true;
    // Burnt subtitles wait for their pictures; one that began before the clip may last into it.
    for (auto &ost : m_run->OutputStreams)
        if (ost->BurntSubtitles == &ist && ost->EncodingNeeded)
            QueueBurntSubtitle(
                *ost, *sub.get(),
                ff::av_rescale_q(pkt->duration, ist.Stream->time_base, AV_TIME_BASE_Q));
    if (BeforeClipStart(ist))
        return true;
    for (auto &ost : m_run->OutputStreams)
        if (ost->Source == &ist && ost->EncodingNeeded)
            DoSubtitleOut(*ost, ist, sub.get());
    return true;
}

bool TCustomFFmpeg::DecodeFrames(TInputStream &ist, AVPacket *pkt)
{
    // pkt null drains the decoder at the end of the run.
    AVCodecContext *dec = ist.Decoder.get();
    int ret = ff::avcodec_send_packet(dec, pkt);
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
        return false;
    const bool audio = ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    AVFrame *frame = m_run->Decoded.get();
    int frames = 0;
    while (true) {
        ret = ff::avcodec_receive_frame(dec, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            return false;
        ++frames;
        if (audio && frames == 2 && pkt &&
            ((m_opt.verbose > 0 && !ist.ShowedMultiFrameWarning) || m_opt.verbose > 1)) {
            Log(InputStage(ist), llError,
                Fmt("Multiple frames in a packet from stream %d", ist.StreamIndex));
            ist.ShowedMultiFrameWarning = true;
        }
        const std::int64_t ts = frame->best_effort_timestamp;
        ist.CurrentTimestamp = ts != AV_NOPTS_VALUE
                                   ? ff::av_rescale_q(ts, ist.Stream->time_base, AV_TIME_BASE_Q)
                                   : ist.NextTimestamp;
        if (audio)
            AudioFrameDecoded(ist, frame);
        else
            VideoFrameDecoded(ist, frame);
        ff::av_frame_unref(frame);
        if (m_stopRequested && pkt)
            break;
    }
    return true;
}

bool TCustomFFmpeg::BeforeClipStart(const TInputStream &ist) const
{
    return beforeStart(m_opt, ist) ||
           (m_inputs[std::size_t(ist.FileIndex)]->ClipStarts && ist.CurrentTimestamp < 0);
}

void TCustomFFmpeg::VideoFrameDecoded(TInputStream &ist, AVFrame *frame)
{
    const std::int64_t duration =
        frame->pkt_duration > 0
            ? ff::av_rescale_q(frame->pkt_duration, ist.Stream->time_base, AV_TIME_BASE_Q)
            : framePeriod(ist.Stream);
    ist.NextTimestamp = ist.CurrentTimestamp + duration;
    ist.Quality = float(frame->quality);
    if (pastRecordingEnd(m_opt, ist)) {
        ist.PastRecordingTime = true;
        return;
    }
    EmulateRate(ist);
    DecodedVideo(ist, frame);
}

void TCustomFFmpeg::AudioFrameDecoded(TInputStream &ist, AVFrame *frame)
{
    if (frame->sample_rate > 0)
        ist.NextTimestamp = ist.CurrentTimestamp +
                            std::int64_t(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
    if (m_opt.audioVolume != 256 && ff::av_frame_make_writable(frame) >= 0)
        applyVolume(frame, m_opt.audioVolume);
    if (pastRecordingEnd(m_opt, ist)) {
        ist.PastRecordingTime = true;
        return;
    }
    EmulateRate(ist);
    if (BeforeClipStart(ist))
        return;
    for (auto &ost : m_run->OutputStreams)
        if (ost->Source == &ist)
            DoAudioOut(*ost, ist, frame);
}

void TCustomFFmpeg::DoStreamCopy(TOutputStream &ost, TInputStream &ist, AVPacket *pkt)
{
    TRunState &run = *m_run;
    if (ost.FrameCount == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !m_opt.copyInitialNonKeyframes)
        return;
    if (ost.Type == AVMEDIA_TYPE_AUDIO)
        run.AudioSize += pkt->size;
    else if (ost.Type == AVMEDIA_TYPE_VIDEO) {
        run.VideoSize += pkt->size;
        ++ost.SyncCounter;
    }
    const TPacketPtr out(ff::av_packet_clone(pkt));
    if (!out)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    const AVRational itb = ist.Stream->time_base;
    const AVRational otb = ost.Stream->time_base;
    const std::int64_t startOffset = ff::av_rescale_q(m_opt.startTime, AV_TIME_BASE_Q, otb);
    out->pts = pkt->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(pkt->pts, itb, otb) - startOffset
                                          : AV_NOPTS_VALUE;
    out->dts = pkt->dts != AV_NOPTS_VALUE
                   ? ff::av_rescale_q(pkt->dts, itb, otb) - startOffset
                   : ff::av_rescale_q(ist.CurrentTimestamp, AV_TIME_BASE_Q, otb) - startOffset;
    out->duration = ff::av_rescale_q(pkt->duration, itb, otb);
    out->stream_index = ost.Index;
    out->pos = -1;
    WritePacket(ost, out.get());
    ++ost.FrameCount;
}

void TCustomFFmpeg::WritePacket(TOutputStream &ost, AVPacket *pkt)
{
    pkt->stream_index = ost.Index;
    if (!FilterPacket(ost, pkt))
        return;
    pkt->stream_index = ost.Index;
    AVFormatContext *oc = m_outputs[std::size_t(ost.FileIndex)]->Context.get();
    RepairTimestamps(ost, oc, pkt);
    if (pkt->dts != AV_NOPTS_VALUE)
        ost.LastDts = pkt->dts;
    else if (pkt->pts != AV_NOPTS_VALUE)
        ost.LastDts = pkt->pts;
    const int ret = ff::av_interleaved_write_frame(oc, pkt);
    if (ret < 0)
        throw FFmpegException(QStringLiteral("av_interleaved_write_frame(): ") +
                              ErrorDescription(ret));
}

bool TCustomFFmpeg::FilterPacket(TOutputStream &ost, AVPacket *pkt)
{
    // The stream's bit-stream filters in order; false when the packet is gone (a filter holds
    // it back or failed).
    for (auto &bsf : ost.BitStreamFilters) {
        int ret = ff::av_bsf_send_packet(bsf.get(), pkt);
        if (ret >= 0)
            ret = ff::av_bsf_receive_packet(bsf.get(), pkt);
        if (ret >= 0)
            continue;
        ff::av_packet_unref(pkt);
        if (ret == AVERROR(EAGAIN))
            return false;
        // The stream's own index: the packet has just been emptied.
        const QString text = Fmt("%s failed for stream %d, codec %s", bsf->filter->name, ost.Index,
                                 ost.StreamCopy ? "copy"
                                 : ost.Codec    ? ost.Codec->name
                                                : "libopencore_amrnb") +
                             QStringLiteral(": ") + ErrorDescription(ret);
        if (m_opt.exitOnError)
            throw FFmpegException(text);
        Log(OutputStage(ost), llError, text);
        return false;
    }
    return true;
}

void TCustomFFmpeg::RepairTimestamps(TOutputStream &ost, AVFormatContext *oc, AVPacket *pkt)
{
    // Muxers refuse a dts that does not grow or that passes the pts. Damaged or joined sources,
    // rounding to a coarse stream time base and audio timed from jittery input timestamps all
    // produce such packets; moving them a tick keeps the stream instead of failing the task.
    if (oc->oformat->flags & AVFMT_NOTIMESTAMPS)
        return;
    const AVMediaType type = ost.Stream->codecpar->codec_type;
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
        // The middle one of pts, dts and the next free dts stays nearest to both clocks.
        std::int64_t v[3] = {pkt->pts, pkt->dts,
                             ost.LastMuxDts == AV_NOPTS_VALUE ? pkt->pts : ost.LastMuxDts + 1};
        std::sort(std::begin(v), std::end(v));
        Log(OutputStage(ost), llWarning,
            Fmt("Invalid DTS: %lld PTS: %lld in output stream %d:%d, replacing by guess",
                static_cast<long long>(pkt->dts), static_cast<long long>(pkt->pts), ost.FileIndex,
                ost.Index));
        pkt->pts = pkt->dts = v[1];
    }
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO ||
         type == AVMEDIA_TYPE_SUBTITLE) &&
        pkt->dts != AV_NOPTS_VALUE && ost.LastMuxDts != AV_NOPTS_VALUE) {
        const std::int64_t least =
            ost.LastMuxDts + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (pkt->dts < least) {
            // A tick or two on audio is rounding to a coarse time base, not worth a warning.
            const TLogLevel level =
                type == AVMEDIA_TYPE_VIDEO || least - pkt->dts > 2 ? llWarning : llDebug;
            // Checked first: the slips can come with every packet, and the line is made only
            // for a log that shows it.
            if (EngineLogShows(level))
                Log(OutputStage(ost), level,
                    Fmt("Non-monotonous DTS in output stream %d:%d; previous: %lld, current: "
                        "%lld; changing to %lld. This may result in incorrect timestamps in the "
                        "output file.",
                        ost.FileIndex, ost.Index, static_cast<long long>(ost.LastMuxDts),
                        static_cast<long long>(pkt->dts), static_cast<long long>(least)));
            if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts)
                pkt->pts = std::max(pkt->pts, least);
            pkt->dts = least;
        }
    }
    if (pkt->dts != AV_NOPTS_VALUE)
        ost.LastMuxDts = pkt->dts;
}

namespace {

// "Y:… U:… V:… *:…" of the last picture, or of all pictures in the final report.
QString PsnrText(const TOutputStream &ost, bool final)
{
    static const char planeNames[3] = {'Y', 'U', 'V'};
    QString text;
    double errorSum = 0, pixelSum = 0;
    for (int j = 0; j < ost.ErrorPlanes; ++j) {
        const double error = final ? ost.ErrorSum[j] : double(ost.LastError[j]);
        const double pixels =
            PlaneArea(ost.Encoder.get(), j) * double(final ? ost.ErrorPictures : 1);
        errorSum += error;
        pixelSum += pixels;
        text += Fmt("%c:%2.2f ", planeNames[j], Psnr(error, pixels));
    }
    text += Fmt("*:%2.2f ", Psnr(errorSum, pixelSum));
    return text;
}

// The first output's size so far: its write position while the size is not known.
std::int64_t outputFileSize(const AVFormatContext *oc)
{
    if (!oc || !oc->pb)
        return 0;
    const std::int64_t size = ff::avio_size(oc->pb);
    return size >= 0 ? size : ff::avio_seek(oc->pb, 0, SEEK_CUR);
}

// Seconds of the output stream that has got least far, 0.01 at least.
double reportTime(const TRunState &run)
{
    double t = 1e10;
    for (auto &ost : run.OutputStreams) {
        const double ot = outputTime(*ost);
        if (ot > 0 && ot < t)
            t = ot;
    }
    return t < 0.01 ? 0.01 : t;
}

} // namespace

bool TCustomFFmpeg::ReportVideo(TProgressInfo &info, QString &text, bool final) const
{
    // The first video output gives the frame number, rate and quality; others their quality.
    // False before its first frame: there is nothing to report yet.
    const TRunState &run = *m_run;
    bool firstVideo = true;
    for (auto &ost : run.OutputStreams) {
        if (ost->Type != AVMEDIA_TYPE_VIDEO)
            continue;
        const float q = ost->EncodingNeeded ? ost->LastQuality / FF_QP2LAMBDA : -1.0f;
        if (!firstVideo) {
            text += Fmt("q=%2.1f ", double(q));
            continue;
        }
        firstVideo = false;
        const double elapsed = double(ff::av_gettime_relative() - run.TimerStart) / 1e6;
        info.FrameNumber = int(ost->FrameCount);
        if (info.FrameNumber < 1)
            return false;
        info.FPS = elapsed > 1.0 ? int(info.FrameNumber / elapsed + 0.5) : 0;
        info.Quality = ost->StreamCopy ? -1.0f : q;
        text += Fmt("frame=%5d fps=%3d q=%3.1f ", info.FrameNumber, info.FPS, double(info.Quality));
        if (final)
            text += QStringLiteral("L");
        if (m_opt.qpHist) {
            for (int j = 0; j < 32; ++j)
                text += Fmt("%X", int(std::lrint(std::log2(double(run.QpHistogram[j] + 1)))));
        }
        if ((ost->Encoder->flags & AV_CODEC_FLAG_PSNR) && ost->ErrorPlanes > 0)
            text += PsnrText(*ost, final);
    }
    return true;
}

void TCustomFFmpeg::PrintReport(bool final, int fileIndex)
{
    TRunState &run = *m_run;
    const std::int64_t size =
        outputFileSize(m_outputs.empty() ? nullptr : m_outputs[0]->Context.get());
    TProgressInfo info;
    info.FileIndex = fileIndex;
    info.CurrentSize = size;
    QString text;
    if (!ReportVideo(info, text, final))
        return;
    const double t = reportTime(run);
    info.CurrentDuration = std::int64_t(t * 1000000);
    info.BitRate = float(double(size) * 8 / t / 1000.0);
    text += Fmt("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(size) / 1024, t,
                double(info.BitRate));
    // The report text keeps its designed form without the task's tag: it is read as the progress
    // line from its first word.
    if (run.DupFrames || run.DropFrames) {
        text += Fmt(" dup=%d drop=%d", run.DupFrames, run.DropFrames);
        if (run.DupDropFlag && DoProgress && m_opt.verbose >= 0)
            DefaultLogger()->Log(nullptr, llVerbose, text);
        run.DupDropFlag = false;
    }
    info.TotalDuration =
        m_opt.recordingTime != INT64_MAX ? m_opt.recordingTime : m_expectedDuration;
    if (DoProgress)
        DoProgress(this, &info);
    else if (m_opt.verbose >= 0)
        DefaultLogger()->Log(nullptr, llVerbose, text);
    if (final && m_opt.verbose >= 0) {
        const double sum = double(run.VideoSize + run.AudioSize + run.ExtraSize);
        Log(llVerbose,
            Fmt("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                double(run.VideoSize) / 1024, double(run.AudioSize) / 1024,
                double(run.ExtraSize) / 1024, sum > 0 ? (double(size) - sum) * 100 / sum : 0.0));
    }
}
