// Owning holders for the FFmpeg and SDL objects the program makes: one deleter each, calling the
// bound entry point (ffapi.h) that frees the object, so that no early return or exception can
// leave one behind. A holder is empty (null) when the allocation failed; test it like a pointer.
//
// Objects FFmpeg frees through a pointer to the pointer (avcodec_free_context(&ctx)) are freed
// the same way here; the holder is reset anyway when it goes.
#pragma once

#include "ffapi.h"
#include "unicodeprotocol.h"

#include <memory>
#include <utility>

namespace ffh {

struct TFormatInputFree
{
    // An input opened by avformat_open_input: closes its I/O too.
    void operator()(AVFormatContext *c) const { ff::avformat_close_input(&c); }
};
struct TInputFileFree
{
    // An input opened by OpenInputFile: its I/O may be the program's own, which
    // avformat_close_input must not release.
    void operator()(AVFormatContext *c) const { CloseInputFile(&c); }
};
struct TFormatContextFree
{
    // A context without open I/O: an output before its file is opened, an option holder.
    void operator()(AVFormatContext *c) const { ff::avformat_free_context(c); }
};
struct TCodecContextFree
{
    void operator()(AVCodecContext *c) const { ff::avcodec_free_context(&c); }
};
struct TBsfFree
{
    void operator()(AVBSFContext *c) const { ff::av_bsf_free(&c); }
};
struct TPacketFree
{
    void operator()(AVPacket *p) const { ff::av_packet_free(&p); }
};
struct TFrameFree
{
    void operator()(AVFrame *f) const { ff::av_frame_free(&f); }
};
struct TFilterGraphFree
{
    void operator()(AVFilterGraph *g) const { ff::avfilter_graph_free(&g); }
};
struct TFilterInOutFree
{
    void operator()(AVFilterInOut *io) const { ff::avfilter_inout_free(&io); }
};
struct TSwsContextFree
{
    void operator()(SwsContext *c) const { ff::sws_freeContext(c); }
};
struct TSwrContextFree
{
    void operator()(SwrContext *c) const { ff::swr_free(&c); }
};
struct TAudioFifoFree
{
    void operator()(AVAudioFifo *f) const { ff::av_audio_fifo_free(f); }
};
struct TAvMemoryFree
{
    // Memory from av_malloc and its kin.
    void operator()(void *p) const { ff::av_free(p); }
};
struct TIOContextFree
{
    // A custom I/O context: its buffer (which FFmpeg may have replaced) goes with it.
    void operator()(AVIOContext *pb) const
    {
        ff::av_freep(&pb->buffer);
        ff::avio_context_free(&pb);
    }
};

} // namespace ffh

using TInputFormatPtr = std::unique_ptr<AVFormatContext, ffh::TFormatInputFree>;
using TInputFilePtr = std::unique_ptr<AVFormatContext, ffh::TInputFileFree>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, ffh::TFormatContextFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, ffh::TCodecContextFree>;
using TBsfPtr = std::unique_ptr<AVBSFContext, ffh::TBsfFree>;
using TPacketPtr = std::unique_ptr<AVPacket, ffh::TPacketFree>;
using TFramePtr = std::unique_ptr<AVFrame, ffh::TFrameFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, ffh::TFilterGraphFree>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, ffh::TFilterInOutFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, ffh::TSwsContextFree>;
using TSwrContextPtr = std::unique_ptr<SwrContext, ffh::TSwrContextFree>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, ffh::TAudioFifoFree>;
using TAvMemoryPtr = std::unique_ptr<void, ffh::TAvMemoryFree>;
using TIOContextPtr = std::unique_ptr<AVIOContext, ffh::TIOContextFree>;

// A decoded subtitle: a value FFmpeg fills, whose rectangles are freed with it.
class TSubtitle
{
public:
    TSubtitle() = default;
    ~TSubtitle() { Reset(); }
    TSubtitle(const TSubtitle &) = delete;
    TSubtitle &operator=(const TSubtitle &) = delete;

    AVSubtitle *get() { return &m_sub; }
    const AVSubtitle *get() const { return &m_sub; }
    AVSubtitle *operator->() { return &m_sub; }
    // Frees what FFmpeg put in and leaves an empty subtitle.
    void Reset() { ff::avsubtitle_free(&m_sub); }

private:
    AVSubtitle m_sub{};
};

// A channel layout value that FFmpeg fills: a custom order brings a channel map, freed with it.
class TChannelLayout
{
public:
    TChannelLayout() = default;
    ~TChannelLayout() { ff::av_channel_layout_uninit(&m_layout); }
    TChannelLayout(const TChannelLayout &) = delete;
    TChannelLayout &operator=(const TChannelLayout &) = delete;

    AVChannelLayout *get() { return &m_layout; }
    const AVChannelLayout *get() const { return &m_layout; }

private:
    AVChannelLayout m_layout{};
};

// A dictionary to hand to an FFmpeg call that takes AVDictionary ** and may replace it.
class TDictionary
{
public:
    TDictionary() = default;
    ~TDictionary() { ff::av_dict_free(&m_dict); }
    TDictionary(const TDictionary &) = delete;
    TDictionary &operator=(const TDictionary &) = delete;

    AVDictionary *get() const { return m_dict; }
    AVDictionary **address() { return &m_dict; }

private:
    AVDictionary *m_dict = nullptr;
};

// An opened SDL audio device; 0 when none.
class TSdlAudioDevice
{
public:
    TSdlAudioDevice() = default;
    explicit TSdlAudioDevice(SDL_AudioDeviceID id)
        : m_id(id)
    {
    }
    ~TSdlAudioDevice() { Reset(); }
    TSdlAudioDevice(TSdlAudioDevice &&other) noexcept
        : m_id(std::exchange(other.m_id, 0))
    {
    }
    TSdlAudioDevice &operator=(TSdlAudioDevice &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }

    SDL_AudioDeviceID get() const { return m_id; }
    explicit operator bool() const { return m_id != 0; }
    void Reset(SDL_AudioDeviceID id = 0)
    {
        if (m_id)
            ff::SDL_CloseAudioDevice(m_id);
        m_id = id;
    }

private:
    SDL_AudioDeviceID m_id = 0;
};
