// The packet loop of a run: input choice, timestamp fixing, decoding, stream copy, the finish and
// the progress report.
#include "customffmpeg.h"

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

template <typename T> void scaleSamples(T *samples, std::size_t count, int volume, double lo, double hi)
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

} // namespace

void TCustomFFmpeg::Transcode()
{
    PrepareConversion();
    TRunState &run = *m_run;
    run.TimerStart = ff::av_gettime_relative();
    run.LastReport = run.TimerStart;
    const std::int64_t recordingEnd =
        m_opt.recordingTime == INT64_MAX ? INT64_MAX : m_opt.startTime + m_opt.recordingTime;
    AVPacket *pkt = run.Packet.get();
    double knownDuration = 0.0;
    const double runawayLimit = RunawayLimit(&knownDuration);
    run.RunawayLimit = runawayLimit;
    double runawayTime = 0.0;

    while (!m_stopRequested) {
        WaitWhilePaused();
        if (m_stopRequested)
            break;
        // 1. The input whose output lags most.
        int fileIndex = -1;
        double smallestOutput = 1e100, smallestInput = 1e100;
        bool limitReached = false;
        for (auto &ost : run.OutputStreams) {
            TInputStream *ist = ost->Source;
            const int f = ist->FileIndex;
            if (ist->PastRecordingTime || m_inputs[std::size_t(f)]->NoPacket)
                continue;
            const double opts = outputTime(*ost);
            const double ipts = double(ist->CurrentTimestamp);
            runawayTime = std::max(runawayTime, opts);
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
        if (limitReached)
            fileIndex = -1;
        if (runawayLimit > 0 && runawayTime > runawayLimit)
            break;
        if (fileIndex < 0) {
            const bool waiting = std::any_of(m_inputs.begin(), m_inputs.end(),
                                             [](const auto &in) { return in->NoPacket; });
            if (!waiting)
                break;
            for (auto &in : m_inputs)
                in->NoPacket = false;
            QThread::msleep(10);
            continue;
        }
        // 3. Size limit of the first output.
        if (m_opt.limitFileSize && m_outputs[0]->Context->pb
            && ff::avio_seek(m_outputs[0]->Context->pb, 0, SEEK_CUR) >= m_opt.limitFileSize)
            break;

        // 4. Read.
        AVFormatContext *ic = m_inputs[std::size_t(fileIndex)]->Context.get();
        const int ret = ff::av_read_frame(ic, pkt);
        if (ret == AVERROR(EAGAIN)) {
            m_inputs[std::size_t(fileIndex)]->NoPacket = true;
            continue;
        }
        if (ret < 0) {
            m_inputs[std::size_t(fileIndex)]->Ended = true;
            if (m_opt.shortest)
                break;
            continue;
        }
        for (auto &in : m_inputs)
            in->NoPacket = false;
        if (m_opt.doPktDump)
            ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, m_opt.doHexDump,
                                 ic->streams[pkt->stream_index]);

        // 6. Packets nobody wants, among them those of streams the file announced after the
        // set-up: the tables know only the streams counted then.
        if (pkt->stream_index < 0
            || pkt->stream_index >= m_inputs[std::size_t(fileIndex)]->StreamCount()) {
            ff::av_packet_unref(pkt);
            continue;
        }
        TInputStream &ist =
            *m_inputs[std::size_t(fileIndex)]->Streams[std::size_t(pkt->stream_index)];
        if (ist.Discard) {
            ff::av_packet_unref(pkt);
            continue;
        }
        // 7. Input offset and scale.
        const AVRational tb = ist.Stream->time_base;
        const std::int64_t offset = ff::av_rescale_q(m_inputs[std::size_t(fileIndex)]->TimestampOffset,
                                                     AV_TIME_BASE_Q, tb);
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts += offset;
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += offset;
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
        // The jumps closed so far in this stream.
        if (ist.JumpOffset) {
            const std::int64_t shift = ff::av_rescale_q(ist.JumpOffset, AV_TIME_BASE_Q, tb);
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts += shift;
            if (pkt->pts != AV_NOPTS_VALUE)
                pkt->pts += shift;
        }
        // 8. Discontinuities. Containers that flag them are checked against the decoder's clock
        // as designed; the others against the stream's previous packet, since there only joined
        // recordings and damage make timestamps jump. The offset that closes a jump is kept per
        // stream: the streams of a file jump at slightly different places of the interleaving,
        // and one offset for the file would move the stream that has not jumped yet the other
        // way, then back again.
        const AVMediaType type = ist.Stream->codecpar->codec_type;
        if (pkt->dts != AV_NOPTS_VALUE && !m_opt.copyTs) {
            const std::int64_t dtsUs = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
            const std::int64_t threshold = std::int64_t(m_opt.dtsDeltaThreshold * AV_TIME_BASE);
            // A pts that far from its own dts is damage (a jump that hit one of the two): the
            // decoder's clock would follow it and take the next packet for a jump back.
            if (pkt->pts != AV_NOPTS_VALUE
                && std::llabs(ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) - dtsUs) > threshold)
                pkt->pts = ist.DecodingNeeded ? AV_NOPTS_VALUE : pkt->dts;
            std::int64_t delta = 0;
            bool jump = false;
            if (ic->iformat->flags & AVFMT_TS_DISCONT) {
                if (ist.NextTimestamp != AV_NOPTS_VALUE) {
                    delta = dtsUs - ist.NextTimestamp;
                    jump = std::llabs(delta) > threshold || dtsUs + 1 < ist.CurrentTimestamp;
                }
            } else if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
                       && ist.LastPacketDts != AV_NOPTS_VALUE) {
                delta = dtsUs - (ist.LastPacketDts + ist.LastPacketDuration);
                jump = delta > threshold || dtsUs < ist.LastPacketDts - BackwardJump;
                // Packets without a duration advance by the last step seen.
                if (!jump && pkt->duration <= 0 && dtsUs > ist.LastPacketDts)
                    ist.LastPacketDuration = dtsUs - ist.LastPacketDts;
            }
            if (jump) {
                ist.JumpOffset -= delta;
                const std::int64_t shift = ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
                pkt->dts -= shift;
                if (pkt->pts != AV_NOPTS_VALUE)
                    pkt->pts -= shift;
                if (m_opt.verbose > 2)
                    DefaultLogger()->LogFmt(nullptr, llVerbose,
                                            "timestamp discontinuity %lld, new offset= %lld",
                                            static_cast<long long>(delta),
                                            static_cast<long long>(ist.JumpOffset));
            }
            ist.LastPacketDts = dtsUs - (jump ? delta : 0);
            if (pkt->duration > 0)
                ist.LastPacketDuration = ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        }
        // 9. Recording time.
        if (recordingEnd != INT64_MAX && pkt->pts != AV_NOPTS_VALUE
            && ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) >= recordingEnd) {
            ist.PastRecordingTime = true;
            ff::av_packet_unref(pkt);
            continue;
        }
        // 10. Process.
        if (!ProcessPacket(ist, pkt)) {
            const QString text = Fmt("Error while decoding stream #%d.%d (%s)", ist.FileIndex,
                                     ist.StreamIndex,
                                     MediaTypeName(ist.Stream->codecpar->codec_type));
            if (m_opt.exitOnError) {
                ff::av_packet_unref(pkt);
                throw FFmpegException(text);
            }
            if (m_opt.verbose >= 0)
                DefaultLogger()->Log(nullptr, llVerbose, text);
        }
        ff::av_packet_unref(pkt);
        const std::int64_t now = ff::av_gettime_relative();
        if (now - run.LastReport >= m_progressInterval) {
            PrintReport(false, fileIndex);
            run.LastReport = now;
        }
    }

    // Finish: also after a stop request, so that a stopped output is complete and playable.
    for (auto &ist : run.InputStreams)
        if (ist->DecodingNeeded && ist->DecoderOpen)
            ProcessPacket(*ist, nullptr);
    FlushEncoders();
    // A trailer that cannot be written (a full disk) leaves a file without its index: that is
    // a failure, not a finish.
    QString trailerError;
    for (int o = 0; o < OutputCount(); ++o)
        if (m_outputs[std::size_t(o)]->HeaderWritten) {
            AVFormatContext *oc = m_outputs[std::size_t(o)]->Context.get();
            int ret = ff::av_write_trailer(oc);
            if (ret >= 0 && oc->pb && oc->pb->error < 0)
                ret = oc->pb->error;
            if (ret < 0 && trailerError.isEmpty())
                trailerError = m_outputs[std::size_t(o)]->FileName + QStringLiteral(": ")
                    + ErrorDescription(ret);
            m_outputs[std::size_t(o)]->HeaderWritten = false;
        }
    if (!trailerError.isEmpty())
        throw FFmpegException(trailerError);
    PrintReport(true, -1);
    CloseCodecs();
    m_finished = !m_stopRequested;
    for (auto &ost : run.OutputStreams)
        if (ost->PassLog)
            ost->PassLog->close();
    if (run.VideoStats)
        run.VideoStats->close();
    if (runawayLimit > 0 && runawayTime > runawayLimit) {
        m_finished = false;
        throw FFmpegException(Fmt("Output time %.1f s is far beyond the input's duration of "
                                  "%.1f s; the input is damaged, conversion stopped",
                                  runawayTime, knownDuration));
    }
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
    TRunState &run = *m_run;
    const AVRational tb = ist.Stream->time_base;
    const AVMediaType type = ist.Stream->codecpar->codec_type;
    if (ist.NextTimestamp == AV_NOPTS_VALUE)
        ist.NextTimestamp = ist.CurrentTimestamp;
    if (pkt && pkt->dts != AV_NOPTS_VALUE)
        ist.CurrentTimestamp = ist.NextTimestamp = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);

    auto outputsOf = [&](auto fn) {
        if (m_opt.startTime != 0 && ist.CurrentTimestamp < m_opt.startTime)
            return;
        for (auto &ost : run.OutputStreams)
            if (ost->Source == &ist)
                fn(*ost);
    };
    auto rateEmulation = [&]() {
        if (!m_opt.rateEmu)
            return;
        const std::int64_t elapsed = ff::av_gettime_relative() - ist.StartClock;
        const std::int64_t ahead = ist.CurrentTimestamp - elapsed;
        if (ahead > 1000)
            QThread::usleep(std::uint64_t(ahead));
    };

    if (!ist.DecodingNeeded) {
        if (!pkt)
            return true;
        ist.CurrentTimestamp = ist.NextTimestamp;
        rateEmulation();
        outputsOf([&](TOutputStream &ost) { DoStreamCopy(ost, ist, pkt); });
        const AVCodecParameters *par = ist.Stream->codecpar;
        if (type == AVMEDIA_TYPE_AUDIO && par->frame_size && par->sample_rate)
            ist.NextTimestamp += std::int64_t(par->frame_size) * AV_TIME_BASE / par->sample_rate;
        else if (pkt->duration > 0)
            ist.NextTimestamp += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        else if (type == AVMEDIA_TYPE_VIDEO && ist.Stream->r_frame_rate.num)
            ist.NextTimestamp += std::int64_t(AV_TIME_BASE) * ist.Stream->r_frame_rate.den
                / ist.Stream->r_frame_rate.num;
        return true;
    }

    AVCodecContext *dec = ist.Decoder.get();
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        if (!pkt)
            return true;
        AVSubtitle sub{};
        int got = 0;
        if (ff::avcodec_decode_subtitle2(dec, &sub, &got, pkt) < 0)
            return false;
        if (got) {
            outputsOf([&](TOutputStream &ost) {
                if (ost.EncodingNeeded)
                    DoSubtitleOut(ost, ist, &sub);
            });
            ff::avsubtitle_free(&sub);
        }
        return true;
    }
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        return true;

    int ret = ff::avcodec_send_packet(dec, pkt);
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
        return false;
    AVFrame *frame = run.Decoded.get();
    int frames = 0;
    while (true) {
        ret = ff::avcodec_receive_frame(dec, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            return false;
        ++frames;
        if (type == AVMEDIA_TYPE_AUDIO && frames == 2 && pkt
            && ((m_opt.verbose > 0 && !ist.ShowedMultiFrameWarning) || m_opt.verbose > 1)) {
            DefaultLogger()->LogFmt(nullptr, llError, "Multiple frames in a packet from stream %d",
                                    ist.StreamIndex);
            ist.ShowedMultiFrameWarning = true;
        }
        const std::int64_t ts = frame->best_effort_timestamp;
        ist.CurrentTimestamp = ts != AV_NOPTS_VALUE ? ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q)
                                                    : ist.NextTimestamp;
        if (type == AVMEDIA_TYPE_VIDEO) {
            std::int64_t duration = 0;
            if (frame->pkt_duration > 0)
                duration = ff::av_rescale_q(frame->pkt_duration, tb, AV_TIME_BASE_Q);
            else if (ist.Stream->r_frame_rate.num)
                duration = std::int64_t(AV_TIME_BASE) * ist.Stream->r_frame_rate.den
                    / ist.Stream->r_frame_rate.num;
            ist.NextTimestamp = ist.CurrentTimestamp + duration;
            ist.Quality = float(frame->quality);
            rateEmulation();
            DecodedVideo(ist, frame);
        } else {
            if (frame->sample_rate > 0)
                ist.NextTimestamp = ist.CurrentTimestamp
                    + std::int64_t(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
            if (m_opt.audioVolume != 256 && ff::av_frame_make_writable(frame) >= 0)
                applyVolume(frame, m_opt.audioVolume);
            rateEmulation();
            outputsOf([&](TOutputStream &ost) { DoAudioOut(ost, ist, frame); });
        }
        ff::av_frame_unref(frame);
        if (m_stopRequested && pkt)
            break;
    }
    return true;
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
    AVPacket *out = ff::av_packet_clone(pkt);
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
    WritePacket(ost, out);
    ff::av_packet_free(&out);
    ++ost.FrameCount;
}

void TCustomFFmpeg::WritePacket(TOutputStream &ost, AVPacket *pkt)
{
    AVFormatContext *oc = m_outputs[std::size_t(ost.FileIndex)]->Context.get();
    pkt->stream_index = ost.Index;
    for (auto &bsf : ost.BitStreamFilters) {
        int ret = ff::av_bsf_send_packet(bsf.get(), pkt);
        if (ret >= 0)
            ret = ff::av_bsf_receive_packet(bsf.get(), pkt);
        if (ret < 0) {
            ff::av_packet_unref(pkt);
            if (ret == AVERROR(EAGAIN))
                return;
            const QString text =
                Fmt("%s failed for stream %d, codec %s", bsf->filter->name, pkt->stream_index,
                    ost.StreamCopy ? "copy"
                    : ost.Codec          ? ost.Codec->name
                                          : "libopencore_amrnb")
                + QStringLiteral(": ") + ErrorDescription(ret);
            if (m_opt.exitOnError)
                throw FFmpegException(text);
            DefaultLogger()->Log(nullptr, llError, text);
            return;
        }
    }
    pkt->stream_index = ost.Index;
    RepairTimestamps(ost, oc, pkt);
    if (pkt->dts != AV_NOPTS_VALUE)
        ost.LastDts = pkt->dts;
    else if (pkt->pts != AV_NOPTS_VALUE)
        ost.LastDts = pkt->pts;
    const int ret = ff::av_interleaved_write_frame(oc, pkt);
    if (ret < 0)
        throw FFmpegException(QStringLiteral("av_interleaved_write_frame(): ")
                              + ErrorDescription(ret));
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
        DefaultLogger()->LogFmt(nullptr, llWarning,
                                "Invalid DTS: %lld PTS: %lld in output stream %d:%d, replacing "
                                "by guess",
                                static_cast<long long>(pkt->dts), static_cast<long long>(pkt->pts),
                                ost.FileIndex, ost.Index);
        pkt->pts = pkt->dts = v[1];
    }
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO
         || type == AVMEDIA_TYPE_SUBTITLE)
        && pkt->dts != AV_NOPTS_VALUE && ost.LastMuxDts != AV_NOPTS_VALUE) {
        const std::int64_t least =
            ost.LastMuxDts + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (pkt->dts < least) {
            // A tick or two on audio is rounding to a coarse time base, not worth a warning.
            const TLogLevel level =
                type == AVMEDIA_TYPE_VIDEO || least - pkt->dts > 2 ? llWarning : llDebug;
            DefaultLogger()->LogFmt(
                nullptr, level,
                "Non-monotonous DTS in output stream %d:%d; previous: %lld, current: %lld; "
                "changing to %lld. This may result in incorrect timestamps in the output file.",
                ost.FileIndex, ost.Index, static_cast<long long>(ost.LastMuxDts),
                static_cast<long long>(pkt->dts), static_cast<long long>(least));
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

} // namespace

void TCustomFFmpeg::PrintReport(bool final, int fileIndex)
{
    TRunState &run = *m_run;
    AVFormatContext *oc = m_outputs.empty() ? nullptr : m_outputs[0]->Context.get();
    std::int64_t size = 0;
    if (oc && oc->pb) {
        size = ff::avio_size(oc->pb);
        if (size < 0)
            size = ff::avio_seek(oc->pb, 0, SEEK_CUR);
    }
    TProgressInfo info;
    info.FileIndex = fileIndex;
    info.CurrentSize = size;
    QString text;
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
            return;
        info.FPS = elapsed > 1.0 ? int(info.FrameNumber / elapsed + 0.5) : 0;
        info.Quality = ost->StreamCopy ? -1.0f : q;
        text += Fmt("frame=%5d fps=%3d q=%3.1f ", info.FrameNumber, info.FPS,
                    double(info.Quality));
        if (final)
            text += QStringLiteral("L");
        if (m_opt.qpHist) {
            for (int j = 0; j < 32; ++j)
                text += Fmt("%X", int(std::lrint(std::log2(double(run.QpHistogram[j] + 1)))));
        }
        if ((ost->Encoder->flags & AV_CODEC_FLAG_PSNR) && ost->ErrorPlanes > 0)
            text += PsnrText(*ost, final);
    }
    double t = 1e10;
    for (auto &ost : run.OutputStreams) {
        const double ot = outputTime(*ost);
        if (ot > 0 && ot < t)
            t = ot;
    }
    if (t < 0.01)
        t = 0.01;
    info.CurrentDuration = std::int64_t(t * 1000000);
    info.BitRate = float(double(size) * 8 / t / 1000.0);
    text += Fmt("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(size) / 1024, t,
                double(info.BitRate));
    if (run.DupFrames || run.DropFrames) {
        text += Fmt(" dup=%d drop=%d", run.DupFrames, run.DropFrames);
        if (run.DupDropFlag && DoProgress && m_opt.verbose >= 0)
            DefaultLogger()->Log(nullptr, llVerbose, text);
        run.DupDropFlag = false;
    }
    info.TotalDuration = m_opt.recordingTime != INT64_MAX ? m_opt.recordingTime
                                                           : m_expectedDuration;
    if (DoProgress)
        DoProgress(this, &info);
    else if (m_opt.verbose >= 0)
        DefaultLogger()->Log(nullptr, llVerbose, text);
    if (final && m_opt.verbose >= 0) {
        const double sum = double(run.VideoSize + run.AudioSize + run.ExtraSize);
        DefaultLogger()->LogFmt(
            nullptr, llVerbose,
            "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
            double(run.VideoSize) / 1024, double(run.AudioSize) / 1024,
            double(run.ExtraSize) / 1024, sum > 0 ? (double(size) - sum) * 100 / sum : 0.0);
    }
}
