// Audio of a playback: the device, its callback and decoding to signed 16-bit samples.
#include "playback.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "ffplay.h"

#include <cstring>

bool PlaybackState::OpenAudioDevice()
{
    // DecodeAudio always resamples to exactly this format, rate and channel count, so the callback
    // can copy decoded bytes straight into the device buffer.
    SDL_AudioSpec wanted{};
    SDL_AudioSpec obtained{};
    wanted.freq = audioRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = Uint8(audioChannels);
    wanted.silence = 0;
    wanted.samples = AudioBufferSamples;
    wanted.callback = &PlaybackState::AudioCallback;
    wanted.userdata = this;
    // No changes allowed: the device converts whatever the hardware wants.
    audioDevice.Reset(ff::SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0));
    if (!audioDevice) {
        DefaultLogger()->Log(owner, llError,
                             QStringLiteral("SDL_OpenAudio() failed: ") +
                                 QString::fromUtf8(ff::SDL_GetError()));
        return false;
    }
    // The packet and frame are reused by every DecodeAudio call. If either allocation fails, the
    // device just opened (still paused) is closed again, so the caller is not left with a
    // half-open state.
    m_audioPacket.reset(ff::av_packet_alloc());
    m_audioFrame.reset(ff::av_frame_alloc());
    if (!m_audioPacket || !m_audioFrame) {
        audioDevice.Reset();
        return false;
    }
    return true;
}

void PlaybackState::AudioCallback(void *opaque, Uint8 *stream, int len)
{
    // The buffer is zeroed first because SDL_MixAudioFormat mixes into it rather than copying. It
    // also means that, when muted or on an early return, the untouched part plays as silence.
    std::memset(stream, 0, size_t(len));
    try {
        static_cast<PlaybackState *>(opaque)->FillAudio(stream, len);
    } catch (...) {
        // Nothing may unwind into the audio library's thread; the buffer stays silent.
    }
}

void PlaybackState::FillAudio(Uint8 *stream, int len)
{
    // Stored in microseconds for other threads; it marks when this buffer was requested.
    AudioCallbackTime = ff::av_gettime_relative();
    while (len > 0) {
        // A refill happens only once the current buffer has been fully handed out. m_audioIndex
        // and m_audioSize persist between callbacks, so a partly used decode carries over to the
        // next one.
        if (m_audioIndex >= m_audioSize) {
            int size = DecodeAudio();
            // Abort is checked after decoding because DecodeAudio may have returned -1 on account
            // of the abort. Returning here leaves the rest of the zeroed buffer silent.
            if (audioq.Aborted())
                return;
            if (size < 0) {
                // Nothing decoded: play a little silence rather than wait for the queue.
                m_audioData = m_silence.data();
                size = SilenceBytes;
            } else if (VisualisationMode) {
                // size is in bytes and each 16-bit sample takes two, so a 4096-byte buffer appends
                // 2048 samples.
                sampleRing.Append(reinterpret_cast<const std::int16_t *>(m_audioData), size / 2);
            }
            m_audioSize = size;
            m_audioIndex = 0;
        }
        // Example: with 4096 bytes decoded, 1000 already used and len 2048, this copies 2048 bytes
        // and leaves 1048 for the next callback.
        const int n = std::min(m_audioSize - m_audioIndex, len);
        if (!owner->m_mute)
            ff::SDL_MixAudioFormat(stream, m_audioData + m_audioIndex, AUDIO_S16SYS, Uint32(n),
                                   owner->m_audioVolume.load());
        len -= n;
        stream += n;
        m_audioIndex += n;
        // The unplayed count shrinks as bytes go to the device; other threads read it together
        // with m_audioTime.
        std::lock_guard<std::mutex> guard(m_audioClockLock);
        m_audioUnplayed = m_audioSize - m_audioIndex;
    }
}

// Bytes of interleaved signed 16-bit samples now in the audio buffer, or -1 when nothing can be
// had without waiting.
int PlaybackState::DecodeAudio()
{
    const AVRational timeBase = ic->streams[audioStream]->time_base;
    for (;;) {
        // The decoder is drained first. A packet is taken from the queue only when no frame is
        // ready, so a packet that yields several frames is used up before the next one is read.
        const int rc = ff::avcodec_receive_frame(audioDec.get(), m_audioFrame.get());
        if (rc >= 0) {
            AVFrame *frame = m_audioFrame.get();
            // A resampler is built on the first frame and rebuilt whenever the input sample
            // format, rate or channel layout changes mid-stream.
            const bool changed =
                !m_swr || frame->format != m_swrFormat || frame->sample_rate != m_swrRate ||
                ff::av_channel_layout_compare(&frame->ch_layout, &m_swrLayout) != 0;
            if (changed) {
                m_swr.reset();
                AVChannelLayout outLayout{};
                ff::av_channel_layout_default(&outLayout, audioChannels);
                AVChannelLayout inLayout{};
                // An unspecified channel order carries only a channel count, so it is replaced by
                // the default layout for that count.
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    ff::av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
                else
                    ff::av_channel_layout_copy(&inLayout, &frame->ch_layout);
                // Held whatever the outcome: a failing swr_alloc_set_opts2 frees its context
                // and leaves null behind.
                SwrContext *swr = nullptr;
                const int made = ff::swr_alloc_set_opts2(
                    &swr, &outLayout, AV_SAMPLE_FMT_S16, audioRate, &inLayout,
                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
                m_swr.reset(swr);
                if (made < 0 || ff::swr_init(m_swr.get()) < 0) {
                    const char *from = ff::av_get_sample_fmt_name(AVSampleFormat(frame->format));
                    const char *to = ff::av_get_sample_fmt_name(AV_SAMPLE_FMT_S16);
                    DefaultLogger()->LogFmt(owner, llError,
                                            "Cannot convert %s sample format to %s sample format",
                                            from ? from : "?", to ? to : "?");
                    m_swr.reset();
                    ff::av_channel_layout_uninit(&inLayout);
                    ff::av_frame_unref(frame);
                    // The frame is dropped and decoding moves on. m_swr stays null, so the next
                    // frame tries again to build a converter.
                    continue;
                }
                ff::av_channel_layout_uninit(&inLayout);
                m_swrFormat = frame->format;
                m_swrRate = frame->sample_rate;
                ff::av_channel_layout_uninit(&m_swrLayout);
                ff::av_channel_layout_copy(&m_swrLayout, &frame->ch_layout);
            }
            // Capacity is in samples per channel, with 256 to spare, and bytes are samples times
            // channels times 2. Example: if swr_get_out_samples returns 1254, capacity is 1510 and
            // stereo needs 6040 bytes.
            const int capacity = ff::swr_get_out_samples(m_swr.get(), frame->nb_samples) + 256;
            const size_t bytes = size_t(capacity) * size_t(audioChannels) * 2;
            // The buffer only ever grows, so once the largest frame has been seen it is never
            // reallocated.
            if (m_audioBuffer.size() < bytes)
                m_audioBuffer.resize(bytes);
            std::uint8_t *out[1] = {m_audioBuffer.data()};
            const int samples = ff::swr_convert(
                m_swr.get(), out, capacity, const_cast<const std::uint8_t **>(frame->extended_data),
                frame->nb_samples);
            const std::int64_t framePTS = frame->best_effort_timestamp;
            ff::av_frame_unref(frame);
            if (samples < 0) {
                DefaultLogger()->Log(owner, llError, QStringLiteral("av_audio_convert() failed"));
                continue;
            }
            if (samples == 0)
                continue;
            const int size = samples * audioChannels * 2;
            m_audioData = m_audioBuffer.data();
            std::lock_guard<std::mutex> guard(m_audioClockLock);
            // With a timestamp, the clock restarts from it; otherwise it continues from the
            // previous buffer's end. In both cases the buffer's duration is then added, e.g. 4096
            // bytes of stereo at 48000 Hz adds 4096/(2*2*48000), about 0.0213 s.
            if (framePTS != AV_NOPTS_VALUE)
                m_audioTime = double(framePTS) * av_q2d(timeBase);
            m_audioTime += double(size) / (2.0 * audioChannels * audioRate);
            m_audioUnplayed = size;
            return size;
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            DefaultLogger()->Log(owner, llInfo, QStringLiteral("avcodec_decode_audio2() failed"));
        // While paused or aborted nothing new is decoded, and the -1 makes the callback play
        // silence.
        if (Paused || audioq.Aborted())
            return -1;
        bool isFlush = false;
        // The queue is read without blocking so the audio callback never waits on the demuxer; an
        // empty queue yields -1 and a short stretch of silence.
        if (audioq.Get(m_audioPacket.get(), false, &isFlush) <= 0)
            return -1;
        if (isFlush) {
            // The marker queued at open and after each seek throws away frames still buffered in
            // the decoder from before it.
            ff::avcodec_flush_buffers(audioDec.get());
            continue;
        }
        // A rejected packet is logged and dropped, and the loop goes back to receiving frames.
        if (ff::avcodec_send_packet(audioDec.get(), m_audioPacket.get()) < 0)
            DefaultLogger()->Log(owner, llInfo, QStringLiteral("avcodec_decode_audio2() failed"));
        ff::av_packet_unref(m_audioPacket.get());
    }
}
