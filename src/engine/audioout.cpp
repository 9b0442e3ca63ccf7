// Audio output: conversion to the encoder's format and rate, start and drift correction, the
// FIFO that cuts whole encoder frames, and subtitles.
#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "enginelog.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "runstate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sample planes as av_samples_alloc_array_and_samples makes them: the array of plane pointers
// and the one block every plane lives in, each with its holder.
class TSampleBuffer
{
public:
    // On failure false comes back and the holders keep what they had, so callers either skip their
    // step or raise.
    bool Allocate(int channels, int samples, AVSampleFormat format)
    {
        std::uint8_t **data = nullptr;
        if (ff::av_samples_alloc_array_and_samples(&data, nullptr, channels, samples, format, 0) <
            0)
            return false;
        // data[0] is the one block that every plane points into, and data itself is a separate
        // allocation, so each gets its own holder.
        m_block.reset(data[0]);
        m_planes.reset(data);
        return true;
    }
    std::uint8_t **Data() const { return static_cast<std::uint8_t **>(m_planes.get()); }
    void **Planes() const { return static_cast<void **>(m_planes.get()); }

private:
    TAvMemoryPtr m_block;
    TAvMemoryPtr m_planes;
};

// Damaged input can decode into infinite, not-a-number or huge float samples, and some encoders
// (LAME) abort the process on them. Float audio is full scale at 1.0, as the volume keeps it.
template<typename T> void boundSamples(T *samples, std::size_t count)
{
    // Example: 1.7 becomes 1, -3 becomes -1, and an infinity or not-a-number becomes 0.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::isfinite(samples[i]) ? std::clamp<T>(samples[i], -1, 1) : T(0);
}

void boundFloatSamples(AVFrame *frame)
{
    const AVSampleFormat fmt = AVSampleFormat(frame->format);
    const AVSampleFormat packed = ff::av_get_packed_sample_fmt(fmt);
    if (packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL)
        return;
    const bool planar = ff::av_sample_fmt_is_planar(fmt);
    const int channels = frame->ch_layout.nb_channels;
    // A planar frame has one plane per channel holding nb_samples values each; a packed frame has
    // one plane of nb_samples times channels interleaved values, so count and the plane loop trade
    // roles.
    const std::size_t count = std::size_t(frame->nb_samples) * (planar ? 1 : channels);
    for (int p = 0; p < (planar ? channels : 1); ++p) {
        if (packed == AV_SAMPLE_FMT_FLT)
            boundSamples(reinterpret_cast<float *>(frame->extended_data[p]), count);
        else
            boundSamples(reinterpret_cast<double *>(frame->extended_data[p]), count);
    }
}

// The frame's channel layout, or the default one of its channel count when it has none.
void readInputLayout(const AVFrame *frame, const AVCodecContext *dec, TChannelLayout &layout)
{
    // When the frame reports no channels, the default layout is taken for the decoder's channel
    // count.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !frame->ch_layout.nb_channels)
        ff::av_channel_layout_default(layout.get(), frame->ch_layout.nb_channels
                                                        ? frame->ch_layout.nb_channels
                                                        : dec->ch_layout.nb_channels);
    else
        ff::av_channel_layout_copy(layout.get(), &frame->ch_layout);
}

} // namespace

// The order matters: the resampler must match this block before SyncAudio reads its delay, and the
// FIFO is cut into encoder frames only after the block has gone into it.
void TCustomFFmpeg::DoAudioOut(TOutputStream &ost, TInputStream &ist, AVFrame *frame)
{
    TChannelLayout inLayout;
    readInputLayout(frame, ist.Decoder.get(), inLayout);
    MatchResampler(ost, frame, *inLayout.get());
    const int skip = SyncAudio(ost, ist, frame);
    // SyncAudio never drops more than the block holds, so a block lost entirely to sync ends here
    // with nothing queued.
    if (skip >= frame->nb_samples)
        return;
    if (ResampleIntoFifo(ost, frame, inLayout.get()->nb_channels, skip))
        EncodeAudioFifo(ost, false);
}

void TCustomFFmpeg::MatchResampler(TOutputStream &ost, const AVFrame *frame,
                                   const AVChannelLayout &inLayout)
{
    // Made for the first block and again whenever the blocks change format, rate or layout.
    if (ost.Resampler && ost.ResamplerInFormat == frame->format &&
        ost.ResamplerInRate == frame->sample_rate &&
        ff::av_channel_layout_compare(&ost.ResamplerInLayout, &inLayout) == 0)
        return;
    AVCodecContext *enc = ost.Encoder.get();
    if (ost.Resampler)
        ost.Resampler.reset();
    // Once set, ResampleNeeded stays true; in this method it is read only for the warning below.
    if (inLayout.nb_channels != enc->ch_layout.nb_channels)
        ost.ResampleNeeded = true;
    if (frame->format != AV_SAMPLE_FMT_S16 && ost.ResampleNeeded && m_opt.verbose > 0)
        Log(OutputStage(ost), llVerbose,
            QStringLiteral("Warning, using s16 intermediate sample format for resampling"));
    SwrContext *made = nullptr;
    int ret =
        ff::swr_alloc_set_opts2(&made, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                const_cast<AVChannelLayout *>(&inLayout),
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    // The holder takes whatever context the call made, so that it is freed when the options or
    // swr_init fail and the exception below is raised.
    TSwrContextPtr swr(made);
    if (ret >= 0) {
        // The resampler of the old libraries: 16 taps, 1024 phases, no linear interpolation,
        // cut-off at 0.8 of the band.
        ff::av_opt_set_int(swr.get(), "filter_size", 16, 0);
        // phase_shift is a power-of-two exponent, and 10 gives the 1024 phases named above.
        ff::av_opt_set_int(swr.get(), "phase_shift", 10, 0);
        ff::av_opt_set_int(swr.get(), "linear_interp", 0, 0);
        ff::av_opt_set_double(swr.get(), "cutoff", 0.8, 0);
        ret = ff::swr_init(swr.get());
    }
    if (ret < 0)
        throw FFmpegException(Fmt("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                  inLayout.nb_channels, frame->sample_rate,
                                  enc->ch_layout.nb_channels, enc->sample_rate));
    // Only a fully initialised resampler is stored, since the old one was already dropped. The
    // recorded format, rate and layout are what the next block is compared with.
    ost.Resampler.reset(swr.release());
    ost.ResamplerInFormat = AVSampleFormat(frame->format);
    ost.ResamplerInRate = frame->sample_rate;
    ff::av_channel_layout_uninit(&ost.ResamplerInLayout);
    ff::av_channel_layout_copy(&ost.ResamplerInLayout, &inLayout);
}

int TCustomFFmpeg::SyncAudio(TOutputStream &ost, TInputStream &ist, const AVFrame *frame)
{
    // Keeps the samples in step with the input's clock; returns how many samples of the block
    // to drop from its front.
    const int outRate = ost.Encoder->sample_rate;
    // The input position in seconds from the output start; both timestamps are in AV_TIME_BASE
    // units.
    const double syncIpts = double(ist.CurrentTimestamp - m_opt.startTime) / AV_TIME_BASE;
    // Samples produced but not yet encoded, as the FIFO's content plus the resampler's delay at
    // the output rate; they count as already placed when the expected position is compared.
    const std::int64_t waiting =
        ff::av_audio_fifo_size(ost.Fifo.get()) + ff::swr_get_delay(ost.Resampler.get(), outRate);
    if (!m_opt.audioSyncMethod) {
        // Without a sync method the counter is set to where the input clock puts the next encoded
        // sample, so timestamps follow the input while no samples are added or dropped.
        ost.SyncCounter = std::lrint(syncIpts * outRate) - waiting;
        return 0;
    }
    // Example: input at 2.0 s and 48000 Hz expects sample 96000; with SyncCounter at 95000 and 400
    // samples waiting, delta is 600 missing samples.
    const double delta = syncIpts * outRate - double(ost.SyncCounter) - double(waiting);
    // A gap of up to 50 output samples is left alone.
    if (std::fabs(delta) <= 50)
        return 0;
    // The drop is made before resampling, so delta is converted to input samples: -480 at 48000 Hz
    // out and 44100 Hz in gives -441.
    const int idelta = int(delta * frame->sample_rate / outRate);
    // At the first block, or when the drift exceeds audioDriftThreshold seconds of samples, the
    // gap is closed at once; otherwise a method above 1 stretches or squeezes the resampler
    // gradually.
    if (ist.IsStart || std::fabs(delta) > outRate * m_opt.audioDriftThreshold) {
        ist.IsStart = false;
        // Audio that is ahead of the clock is dropped from the block's front, at most the whole
        // block.
        if (idelta < 0) {
            const int skip = std::min(-idelta, frame->nb_samples);
            if (m_opt.verbose > 2)
                Log(OutputStage(ost), llVerbose, Fmt("discarding %d audio samples", skip));
            return skip;
        }
        if (m_opt.verbose > 2)
            Log(OutputStage(ost), llVerbose, Fmt("adding %d audio samples of silence", idelta));
        // The silence enters the FIFO ahead of this block's samples and is counted in output
        // samples, because the FIFO holds audio in the encoder's format.
        AddSilence(ost, int(delta));
    } else if (m_opt.audioSyncMethod > 1) {
        // Each call corrects by at most audioSyncMethod samples, which swr_set_compensation
        // spreads over outRate output samples.
        const int comp = std::clamp(int(delta), -m_opt.audioSyncMethod, m_opt.audioSyncMethod);
        if (m_opt.verbose > 2)
            Log(OutputStage(ost), llVerbose,
                Fmt("compensating audio timestamp drift:%f compensation:%d in:%d", delta, comp,
                    outRate));
        ff::swr_set_compensation(ost.Resampler.get(), comp, outRate);
    }
    return 0;
}

// When the allocation fails the gap stays unfilled, and no error is raised.
void TCustomFFmpeg::AddSilence(TOutputStream &ost, int samples)
{
    AVCodecContext *enc = ost.Encoder.get();
    TSampleBuffer buffer;
    if (!buffer.Allocate(enc->ch_layout.nb_channels, samples, enc->sample_fmt))
        return;
    ff::av_samples_set_silence(buffer.Data(), 0, samples, enc->ch_layout.nb_channels,
                               enc->sample_fmt);
    ff::av_audio_fifo_write(ost.Fifo.get(), buffer.Planes(), samples);
}

bool TCustomFFmpeg::ResampleIntoFifo(TOutputStream &ost, const AVFrame *frame, int channels,
                                     int skip)
{
    // These are input pointers moved past the skipped samples. Planar input moves each channel
    // plane by skip samples, packed input moves its one plane by skip times channels, and unused
    // entries stay null.
    const std::uint8_t *in[AV_NUM_DATA_POINTERS * 8] = {};
    const bool planar = ff::av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int inBps = ff::av_get_bytes_per_sample(AVSampleFormat(frame->format));
    const std::size_t skipped = std::size_t(skip) * inBps * (planar ? 1 : channels);
    for (int p = 0; p < (planar ? channels : 1); ++p)
        in[p] = frame->extended_data[p] + skipped;

    AVCodecContext *enc = ost.Encoder.get();
    const int inSamples = frame->nb_samples - skip;
    // Room for the converted block plus what the resampler still buffers, with 16 samples to
    // spare.
    const int capacity = ff::swr_get_out_samples(ost.Resampler.get(), inSamples) + 16;
    TSampleBuffer buffer;
    if (!buffer.Allocate(enc->ch_layout.nb_channels, capacity, enc->sample_fmt))
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    const int converted =
        ff::swr_convert(ost.Resampler.get(), buffer.Data(), capacity, in, inSamples);
    if (converted < 0) {
        if (m_opt.exitOnError)
            throw FFmpegException(QStringLiteral("av_audio_convert() failed"));
        Log(OutputStage(ost), llError, QStringLiteral("av_audio_convert() failed"));
        return false;
    }
    // A short FIFO write means the FIFO could not grow, which is fatal.
    if (converted > 0 &&
        ff::av_audio_fifo_write(ost.Fifo.get(), buffer.Planes(), converted) < converted)
        throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
    return true;
}

// Outside flushing only full frames leave the FIFO and the rest waits for the next block; flushing
// sends the remainder too.
void TCustomFFmpeg::EncodeAudioFifo(TOutputStream &ost, bool flushing)
{
    AVCodecContext *enc = ost.Encoder.get();
    // An encoder is variable when it has no fixed frame size or accepts any size; it gets up to
    // 4096 samples per frame, partial frames included. AMR always takes 160-sample frames.
    const bool variable =
        !ost.Amr && (enc->frame_size <= 1 ||
                     (enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)));
    const int frameSize = ost.Amr ? TAmrNbEncoder::FrameSamples : variable ? 4096 : enc->frame_size;
    const bool shortLastFrame =
        variable || (enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME));
    while (true) {
        const int available = ff::av_audio_fifo_size(ost.Fifo.get());
        // Example: with frame_size 1024 and 1500 samples queued, one frame of 1024 leaves and 476
        // wait unless flushing.
        if (available <= 0 || (available < frameSize && !flushing && !variable))
            break;
        const int take = std::min(available, frameSize);
        const TFramePtr frame(ff::av_frame_alloc());
        if (!frame)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
        // A short last frame is padded with silence for encoders that take whole frames only.
        frame->nb_samples = take < frameSize && !shortLastFrame ? frameSize : take;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        ff::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (ff::av_frame_get_buffer(frame.get(), 0) < 0)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
        // The whole frame is silenced first, so a padded tail past take samples stays silent.
        ff::av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                   enc->ch_layout.nb_channels, enc->sample_fmt);
        ff::av_audio_fifo_read(ost.Fifo.get(), reinterpret_cast<void **>(frame->extended_data),
                               take);
        boundFloatSamples(frame.get());
        // Timestamps count samples from SyncCounter, which then advances by the frame's sample
        // count, padding included.
        frame->pts = ost.SyncCounter;
        if (ost.Amr) {
            EncodeAmrFrame(ost, frame.get());
        } else {
            if (ff::avcodec_send_frame(enc, frame.get()) < 0)
                throw FFmpegException(QStringLiteral("Audio encoding failed"));
            ReceivePackets(ost);
        }
        ost.SyncCounter += frame->nb_samples;
        ++ost.FrameCount;
    }
}

// Reads the frame's first plane as signed 16-bit samples and allocates MaxFrameBytes of payload so
// any mode fits, then cuts the packet to the encoded size.
void TCustomFFmpeg::EncodeAmrFrame(TOutputStream &ost, const AVFrame *frame)
{
    const TPacketPtr pkt(ff::av_packet_alloc());
    if (!pkt || ff::av_new_packet(pkt.get(), TAmrNbEncoder::MaxFrameBytes) < 0)
        throw FFmpegException(QStringLiteral("Audio encoding failed"));
    const int size =
        ost.Amr->Encode(reinterpret_cast<const std::int16_t *>(frame->data[0]), pkt->data);
    // As av_shrink_packet would: the padding after the data stays zero.
    pkt->size = size;
    std::memset(pkt->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // pts, dts and duration are set in the encoder's time base and rescaled to the stream's below.
    pkt->pts = pkt->dts = ost.SyncCounter;
    pkt->duration = frame->nb_samples;
    pkt->flags |= AV_PKT_FLAG_KEY;
    m_run->AudioSize += pkt->size;
    ff::av_packet_rescale_ts(pkt.get(), ost.Encoder->time_base, ost.Stream->time_base);
    WritePacket(ost, pkt.get());
}

// Drains every stream that encodes: audio through FlushAudio, and video by sending the null
// end-of-stream frame to an opened encoder and collecting its remaining packets.
void TCustomFFmpeg::FlushEncoders()
{
    for (auto &ostPtr : m_run->OutputStreams) {
        TOutputStream &ost = *ostPtr;
        if (!ost.EncodingNeeded)
            continue;
        if (ost.Type == AVMEDIA_TYPE_AUDIO) {
            FlushAudio(ost);
        } else if (ost.Type == AVMEDIA_TYPE_VIDEO && ost.EncoderOpen) {
            if (ff::avcodec_send_frame(ost.Encoder.get(), nullptr) < 0)
                throw FFmpegException(QStringLiteral("Video encoding failed"));
            ReceivePackets(ost);
        }
    }
}

void TCustomFFmpeg::FlushAudio(TOutputStream &ost)
{
    // What the resampler still holds, then the FIFO's remainder, then the encoder's.
    AVCodecContext *enc = ost.Encoder.get();
    if (ost.Resampler && ost.Fifo) {
        // A nullptr input with 0 samples makes the resampler emit what it still buffers; a failed
        // allocation just skips this step.
        const int capacity = ff::swr_get_out_samples(ost.Resampler.get(), 0) + 16;
        TSampleBuffer buffer;
        if (buffer.Allocate(enc->ch_layout.nb_channels, capacity, enc->sample_fmt)) {
            const int n = ff::swr_convert(ost.Resampler.get(), buffer.Data(), capacity, nullptr, 0);
            if (n > 0)
                ff::av_audio_fifo_write(ost.Fifo.get(), buffer.Planes(), n);
        }
    }
    if (ost.Fifo) {
        if (!ost.Amr && enc->frame_size > 1 &&
            !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) &&
            !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size <= 0)
            throw FFmpegException(QStringLiteral("frame_bytes invalid."));
        EncodeAudioFifo(ost, true);
    }
    // AMR has no FFmpeg encoder to drain, and an encoder that was never opened holds nothing.
    if (ost.Amr || !ost.EncoderOpen)
        return;
    if (ff::avcodec_send_frame(enc, nullptr) < 0)
        throw FFmpegException(QStringLiteral("Audio encoding failed"));
    ReceivePackets(ost);
}

void TCustomFFmpeg::DoSubtitleOut(TOutputStream &ost, TInputStream &ist, AVSubtitle *sub)
{
    // A subtitle without pts is fatal or skipped, depending on exitOnError.
    if (sub->pts == AV_NOPTS_VALUE) {
        if (m_opt.exitOnError)
            throw FFmpegException(QStringLiteral("Subtitle packets must have a pts"));
        Log(OutputStage(ost), llError, QStringLiteral("Subtitle packets must have a pts"));
        return;
    }
    TRunState &run = *m_run;
    // Large enough for any subtitle picture the encoders produce.
    if (run.SubtitleBuffer.empty())
        run.SubtitleBuffer.resize(1024 * 1024);
    AVCodecContext *enc = ost.Encoder.get();
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // DVB subtitles go out as two packets: the first carries the rectangles, and the second has
    // none, so it clears them.
    const int passes = dvb ? 2 : 1;
    const std::int64_t basePts = sub->pts;
    for (int i = 0; i < passes; ++i) {
        AVSubtitle copy = *sub;
        // The display window is folded into pts, with start_display_time in milliseconds added as
        // microseconds. Example: pts 5000000, start 200 and end 1200 give pts 5200000, start 0 and
        // a duration of 1000 ms.
        copy.pts = basePts + std::int64_t(sub->start_display_time) * 1000;
        copy.end_display_time = sub->end_display_time - sub->start_display_time;
        copy.start_display_time = 0;
        if (dvb && i == 1)
            copy.num_rects = 0;
        const int size = ff::avcodec_encode_subtitle(enc, run.SubtitleBuffer.data(),
                                                     int(run.SubtitleBuffer.size()), &copy);
        if (size < 0)
            throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
        const TPacketPtr pkt(ff::av_packet_alloc());
        if (!pkt || ff::av_new_packet(pkt.get(), size) < 0)
            throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
        std::copy(run.SubtitleBuffer.data(), run.SubtitleBuffer.data() + size, pkt->data);
        pkt->pts =
            ff::av_rescale_q(copy.pts - m_opt.startTime, AV_TIME_BASE_Q, ost.Stream->time_base);
        pkt->duration =
            ff::av_rescale_q(copy.end_display_time, AVRational{1, 1000}, ost.Stream->time_base);
        // For DVB the pts is moved on by 90 units per millisecond of the start time for the first
        // packet and of the end time for the second.
        if (dvb)
            pkt->pts += 90 * std::int64_t(i == 0 ? sub->start_display_time : sub->end_display_time);
        pkt->dts = pkt->pts;
        WritePacket(ost, pkt.get());
    }
    (void)ist;
}
