// Audio output: conversion to the encoder's format and rate, start and drift correction, the
// FIFO that cuts whole encoder frames, and subtitles.
#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "runstate.h"

#include <algorithm>
#include <cmath>

namespace {

struct TSampleBuffer
{
    std::uint8_t **data = nullptr;
    ~TSampleBuffer()
    {
        if (data) {
            ff::av_freep(&data[0]);
            ff::av_freep(&data);
        }
    }
};

// Damaged input can decode into infinite, not-a-number or huge float samples, and some encoders
// (LAME) abort the process on them. Float audio is full scale at 1.0, as the volume keeps it.
template <typename T> void boundSamples(T *samples, std::size_t count)
{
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
    const std::size_t count = std::size_t(frame->nb_samples) * (planar ? 1 : channels);
    for (int p = 0; p < (planar ? channels : 1); ++p) {
        if (packed == AV_SAMPLE_FMT_FLT)
            boundSamples(reinterpret_cast<float *>(frame->extended_data[p]), count);
        else
            boundSamples(reinterpret_cast<double *>(frame->extended_data[p]), count);
    }
}

} // namespace

void TCustomFFmpeg::DoAudioOut(TOutputStream &ost, TInputStream &ist, AVFrame *frame)
{
    AVCodecContext *enc = ost.Encoder.get();
    const int outRate = enc->sample_rate;
    const int outChannels = enc->ch_layout.nb_channels;
    AVChannelLayout inLayout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !frame->ch_layout.nb_channels)
        ff::av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels
                                                     ? frame->ch_layout.nb_channels
                                                     : ist.Decoder->ch_layout.nb_channels);
    else
        ff::av_channel_layout_copy(&inLayout, &frame->ch_layout);
    std::unique_ptr<AVChannelLayout, void (*)(AVChannelLayout *)> layoutGuard(
        &inLayout, [](AVChannelLayout *l) { ff::av_channel_layout_uninit(l); });

    if (!ost.Resampler || ost.ResamplerInFormat != frame->format
        || ost.ResamplerInRate != frame->sample_rate
        || ff::av_channel_layout_compare(&ost.ResamplerInLayout, &inLayout) != 0) {
        ost.Resampler.reset();
        if (inLayout.nb_channels != outChannels)
            ost.ResampleNeeded = true;
        if (frame->format != AV_SAMPLE_FMT_S16 && ost.ResampleNeeded && m_opt.verbose > 0)
            DefaultLogger()->Log(nullptr, llVerbose,
                                 QStringLiteral("Warning, using s16 intermediate sample format "
                                                "for resampling"));
        SwrContext *swr = nullptr;
        int ret = ff::swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, outRate,
                                          &inLayout, AVSampleFormat(frame->format),
                                          frame->sample_rate, 0, nullptr);
        if (ret >= 0) {
            // The resampler of the old libraries: 16 taps, 1024 phases, no linear interpolation,
            // cut-off at 0.8 of the band.
            ff::av_opt_set_int(swr, "filter_size", 16, 0);
            ff::av_opt_set_int(swr, "phase_shift", 10, 0);
            ff::av_opt_set_int(swr, "linear_interp", 0, 0);
            ff::av_opt_set_double(swr, "cutoff", 0.8, 0);
            ret = ff::swr_init(swr);
        }
        if (ret < 0) {
            ff::swr_free(&swr);
            throw FFmpegException(Fmt("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                      inLayout.nb_channels, frame->sample_rate, outChannels,
                                      outRate));
        }
        ost.Resampler.reset(swr);
        ost.ResamplerInFormat = AVSampleFormat(frame->format);
        ost.ResamplerInRate = frame->sample_rate;
        ff::av_channel_layout_uninit(&ost.ResamplerInLayout);
        ff::av_channel_layout_copy(&ost.ResamplerInLayout, &inLayout);
    }

    const std::uint8_t *in[AV_NUM_DATA_POINTERS * 8] = {};
    const bool planar = ff::av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int planes = planar ? inLayout.nb_channels : 1;
    const int inBps = ff::av_get_bytes_per_sample(AVSampleFormat(frame->format));
    int skip = 0;

    const double syncIpts = double(ist.CurrentTimestamp - m_opt.startTime) / AV_TIME_BASE;
    const std::int64_t waiting = ff::av_audio_fifo_size(ost.Fifo.get())
        + ff::swr_get_delay(ost.Resampler.get(), outRate);
    if (m_opt.audioSyncMethod) {
        const double delta = syncIpts * outRate - double(ost.SyncCounter) - double(waiting);
        const int idelta = int(delta * frame->sample_rate / outRate);
        if (std::fabs(delta) > 50) {
            if (ist.IsStart || std::fabs(delta) > outRate * m_opt.audioDriftThreshold) {
                if (idelta < 0) {
                    skip = std::min(-idelta, frame->nb_samples);
                    if (m_opt.verbose > 2)
                        DefaultLogger()->LogFmt(nullptr, llVerbose, "discarding %d audio samples",
                                                skip);
                } else {
                    const int silence = int(delta);
                    if (m_opt.verbose > 2)
                        DefaultLogger()->LogFmt(nullptr, llVerbose,
                                                "adding %d audio samples of silence", idelta);
                    TSampleBuffer buffer;
                    if (ff::av_samples_alloc_array_and_samples(&buffer.data, nullptr, outChannels,
                                                               silence, enc->sample_fmt, 0)
                        >= 0) {
                        ff::av_samples_set_silence(buffer.data, 0, silence, outChannels,
                                                   enc->sample_fmt);
                        ff::av_audio_fifo_write(ost.Fifo.get(),
                                                reinterpret_cast<void **>(buffer.data),
                                                silence);
                    }
                }
                ist.IsStart = false;
            } else if (m_opt.audioSyncMethod > 1) {
                const int comp = std::clamp(int(delta), -m_opt.audioSyncMethod,
                                            m_opt.audioSyncMethod);
                if (m_opt.verbose > 2)
                    DefaultLogger()->LogFmt(nullptr, llVerbose,
                                            "compensating audio timestamp drift:%f "
                                            "compensation:%d in:%d",
                                            delta, comp, outRate);
                ff::swr_set_compensation(ost.Resampler.get(), comp, outRate);
            }
        }
    } else {
        ost.SyncCounter = std::lrint(syncIpts * outRate) - waiting;
    }
    if (skip >= frame->nb_samples)
        return;
    for (int p = 0; p < planes; ++p)
        in[p] = frame->extended_data[p] + std::size_t(skip) * inBps * (planar ? 1 : inLayout.nb_channels);

    const int inSamples = frame->nb_samples - skip;
    const int capacity = ff::swr_get_out_samples(ost.Resampler.get(), inSamples) + 16;
    TSampleBuffer buffer;
    if (ff::av_samples_alloc_array_and_samples(&buffer.data, nullptr, outChannels, capacity,
                                               enc->sample_fmt, 0)
        < 0)
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    const int converted =
        ff::swr_convert(ost.Resampler.get(), buffer.data, capacity, in, inSamples);
    if (converted < 0) {
        if (m_opt.exitOnError)
            throw FFmpegException(QStringLiteral("av_audio_convert() failed"));
        DefaultLogger()->Log(nullptr, llError, QStringLiteral("av_audio_convert() failed"));
        return;
    }
    if (converted > 0
        && ff::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void **>(buffer.data),
                                   converted)
            < converted)
        throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
    EncodeAudioFifo(ost, false);
}

void TCustomFFmpeg::EncodeAudioFifo(TOutputStream &ost, bool flushing)
{
    AVCodecContext *enc = ost.Encoder.get();
    const bool variable = !ost.Amr
        && (enc->frame_size <= 1
            || (enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)));
    const int frameSize = ost.Amr ? TAmrNbEncoder::FrameSamples
                          : variable ? 4096
                                     : enc->frame_size;
    const bool shortLastFrame =
        variable || (enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME));
    while (true) {
        const int available = ff::av_audio_fifo_size(ost.Fifo.get());
        if (available <= 0 || (available < frameSize && !flushing && !variable))
            break;
        const int take = std::min(available, frameSize);
        AVFrame *frame = ff::av_frame_alloc();
        if (!frame)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
        std::unique_ptr<AVFrame, void (*)(AVFrame *)> guard(frame,
                                                            [](AVFrame *f) { ff::av_frame_free(&f); });
        frame->nb_samples = take < frameSize && !shortLastFrame ? frameSize : take;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        ff::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (ff::av_frame_get_buffer(frame, 0) < 0)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
        ff::av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                   enc->ch_layout.nb_channels, enc->sample_fmt);
        ff::av_audio_fifo_read(ost.Fifo.get(), reinterpret_cast<void **>(frame->extended_data),
                               take);
        boundFloatSamples(frame);
        frame->pts = ost.SyncCounter;
        if (ost.Amr) {
            const std::vector<std::uint8_t> coded =
                ost.Amr->Encode(reinterpret_cast<const std::int16_t *>(frame->data[0]));
            AVPacket *pkt = ff::av_packet_alloc();
            std::unique_ptr<AVPacket, void (*)(AVPacket *)> pktGuard(
                pkt, [](AVPacket *p) { ff::av_packet_free(&p); });
            if (!pkt || ff::av_new_packet(pkt, int(coded.size())) < 0)
                throw FFmpegException(QStringLiteral("Audio encoding failed"));
            std::copy(coded.begin(), coded.end(), pkt->data);
            pkt->pts = pkt->dts = ost.SyncCounter;
            pkt->duration = frame->nb_samples;
            pkt->flags |= AV_PKT_FLAG_KEY;
            m_run->AudioSize += pkt->size;
            ff::av_packet_rescale_ts(pkt, enc->time_base, ost.Stream->time_base);
            WritePacket(ost, pkt);
        } else {
            if (ff::avcodec_send_frame(enc, frame) < 0)
                throw FFmpegException(QStringLiteral("Audio encoding failed"));
            ReceivePackets(ost);
        }
        ost.SyncCounter += frame->nb_samples;
        ++ost.FrameCount;
    }
}

void TCustomFFmpeg::FlushEncoders()
{
    for (auto &ostPtr : m_run->OutputStreams) {
        TOutputStream &ost = *ostPtr;
        if (!ost.EncodingNeeded)
            continue;
        AVCodecContext *enc = ost.Encoder.get();
        if (ost.Type == AVMEDIA_TYPE_AUDIO) {
            if (ost.Resampler && ost.Fifo) {
                const int capacity = ff::swr_get_out_samples(ost.Resampler.get(), 0) + 16;
                TSampleBuffer buffer;
                if (ff::av_samples_alloc_array_and_samples(&buffer.data, nullptr,
                                                           enc->ch_layout.nb_channels, capacity,
                                                           enc->sample_fmt, 0)
                    >= 0) {
                    const int n =
                        ff::swr_convert(ost.Resampler.get(), buffer.data, capacity, nullptr, 0);
                    if (n > 0)
                        ff::av_audio_fifo_write(ost.Fifo.get(),
                                                reinterpret_cast<void **>(buffer.data),
                                                n);
                }
            }
            if (ost.Fifo) {
                if (!ost.Amr && enc->frame_size > 1
                    && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
                    && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                    && enc->frame_size <= 0)
                    throw FFmpegException(QStringLiteral("frame_bytes invalid."));
                EncodeAudioFifo(ost, true);
            }
            if (ost.Amr || !ost.EncoderOpen)
                continue;
            if (ff::avcodec_send_frame(enc, nullptr) < 0)
                throw FFmpegException(QStringLiteral("Audio encoding failed"));
            ReceivePackets(ost);
        } else if (ost.Type == AVMEDIA_TYPE_VIDEO && ost.EncoderOpen) {
            if (ff::avcodec_send_frame(enc, nullptr) < 0)
                throw FFmpegException(QStringLiteral("Video encoding failed"));
            ReceivePackets(ost);
        }
    }
}

void TCustomFFmpeg::DoSubtitleOut(TOutputStream &ost, TInputStream &ist, AVSubtitle *sub)
{
    if (sub->pts == AV_NOPTS_VALUE) {
        if (m_opt.exitOnError)
            throw FFmpegException(QStringLiteral("Subtitle packets must have a pts"));
        DefaultLogger()->Log(nullptr, llError, QStringLiteral("Subtitle packets must have a pts"));
        return;
    }
    TRunState &run = *m_run;
    // Large enough for any subtitle picture the encoders produce.
    if (run.SubtitleBuffer.empty())
        run.SubtitleBuffer.resize(1024 * 1024);
    AVCodecContext *enc = ost.Encoder.get();
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int passes = dvb ? 2 : 1;
    const std::int64_t basePts = sub->pts;
    for (int i = 0; i < passes; ++i) {
        AVSubtitle copy = *sub;
        copy.pts = basePts + std::int64_t(sub->start_display_time) * 1000;
        copy.end_display_time = sub->end_display_time - sub->start_display_time;
        copy.start_display_time = 0;
        if (dvb && i == 1)
            copy.num_rects = 0;
        const int size = ff::avcodec_encode_subtitle(enc, run.SubtitleBuffer.data(),
                                                     int(run.SubtitleBuffer.size()), &copy);
        if (size < 0)
            throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
        AVPacket *pkt = ff::av_packet_alloc();
        std::unique_ptr<AVPacket, void (*)(AVPacket *)> guard(
            pkt, [](AVPacket *p) { ff::av_packet_free(&p); });
        if (!pkt || ff::av_new_packet(pkt, size) < 0)
            throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
        std::copy(run.SubtitleBuffer.data(), run.SubtitleBuffer.data() + size, pkt->data);
        pkt->pts = ff::av_rescale_q(copy.pts - m_opt.startTime, AV_TIME_BASE_Q,
                                    ost.Stream->time_base);
        pkt->duration = ff::av_rescale_q(copy.end_display_time, AVRational{1, 1000},
                                         ost.Stream->time_base);
        if (dvb)
            pkt->pts += 90 * std::int64_t(i == 0 ? sub->start_display_time : sub->end_display_time);
        pkt->dts = pkt->pts;
        WritePacket(ost, pkt);
    }
    (void)ist;
}
