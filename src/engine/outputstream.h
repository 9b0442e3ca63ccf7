// One stream of an output file: how it is made (stream copy or an encoder and its settings) and
// everything that makes its packets while the task runs.
#pragma once

#include "ffholders.h"

#include <QFile>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class TAmrNbEncoder;
struct TInputStream;

// One picture subtitle waiting for its time: its palette pictures, cut to the canvas, shown from
// Start until End (microseconds of the input; INT64_MAX until the next one). None clears the
// screen. Kept as palette pictures, not canvases, so that subtitles decoded ahead cost little.
struct TSubtitleBitmap
{
    int X = 0, Y = 0, Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;
    std::vector<std::uint32_t> Palette; // ARGB in the machine's byte order
};

struct TSubtitlePicture
{
    std::int64_t Start = 0;
    std::int64_t End = INT64_MAX;
    std::vector<TSubtitleBitmap> Bitmaps;
};

struct TOutputStream
{
    TOutputStream();
    ~TOutputStream();
    TOutputStream(const TOutputStream &) = delete;
    TOutputStream &operator=(const TOutputStream &) = delete;

    int FileIndex = 0;
    int Index = 0;
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    AVStream *Stream = nullptr;
    bool StreamCopy = false;
    const AVCodec *Codec = nullptr; // the encoder; null with stream copy and AMR-NB
    // Carries every setting until the run opens it; with stream copy only the wanted tag.
    TCodecContextPtr Encoder;
    bool AmrNb = false; // encoded by TAmrNbEncoder, not by libavcodec
    std::vector<std::string> BitStreamFilterNames;

    // The input track chosen for it when the output was made; null leaves the choice to the run.
    TInputStream *WantedSource = nullptr;
    TInputStream *Source = nullptr;
    TInputStream *Sync = nullptr;
    bool EncodingNeeded = false;
    bool EncoderOpen = false;
    std::int64_t SyncCounter = 0; // output frames in encoder time-base units
    std::int64_t FrameCount = 0;  // frames written
    float LastQuality = 0.0f;     // quantiser x 118 of the last encoded picture
    // With "psnr": squared error per plane (Y, U, V) of the last encoded picture and summed
    // over all pictures the encoder reported it for.
    int ErrorPlanes = 0;
    std::uint64_t LastError[3] = {0, 0, 0};
    double ErrorSum[3] = {0, 0, 0};
    std::int64_t ErrorPictures = 0;
    std::int64_t LastDts = AV_NOPTS_VALUE;    // of the last packet written, stream time base
    std::int64_t LastMuxDts = AV_NOPTS_VALUE; // dts handed to the muxer last, stream time base
    std::vector<TBsfPtr> BitStreamFilters;

    // Video
    bool Cropping = false;
    int TopBand = 0, BottomBand = 0, LeftBand = 0, RightBand = 0; // current bands
    bool Resize = false;
    TSwsContextPtr Scaler;
    TFramePtr Scaled;
    // The pictures the scaler or the filter graph is built for: their size before and after
    // cropping and their pixel format; the source's header until the first picture. A picture of
    // another shape rebuilds them; the scaler is only made for the first picture.
    bool ScalerReady = false;
    int InputWidth = 0, InputHeight = 0;
    int ResampleWidth = 0, ResampleHeight = 0;
    AVPixelFormat ResamplePixFmt = AV_PIX_FMT_NONE;
    int OriginalWidth = 0, OriginalHeight = 0; // the source's size at set-up: the bands' measure
    TFilterGraphPtr Graph;
    int GraphTextWidth = 0, GraphTextHeight = 0; // what the filter text was first given
    AVFilterContext *FilterSource = nullptr;
    AVFilterContext *FilterSink = nullptr;
    // Chosen at set-up for the source: the clockwise turn that shows it upright, whether HDR is
    // tone-mapped for this encoder, and the filter text of every step before cropping.
    int Rotation = 0;
    bool ToneMap = false;
    std::string PictureSteps;
    // Picture subtitles (DVD, Blu-ray) burnt in after scaling: the track they are decoded from,
    // their canvas size, the graph's source that takes a canvas with every picture, the ones
    // decoded but not yet due, the end of the one showing and its canvas, and an empty canvas
    // for the times between.
    TInputStream *BurntSubtitles = nullptr;
    int SubtitleWidth = 0, SubtitleHeight = 0;
    AVFilterContext *SubtitleSource = nullptr;
    std::deque<TSubtitlePicture> SubtitlesDue;
    std::int64_t SubtitleShownEnd = INT64_MAX;
    TFramePtr SubtitleShown;
    TFramePtr SubtitleBlank;

    // Audio
    bool ResampleNeeded = false;
    TSwrContextPtr Resampler;
    AVSampleFormat ResamplerInFormat = AV_SAMPLE_FMT_NONE;
    int ResamplerInRate = 0;
    AVChannelLayout ResamplerInLayout{};
    TAudioFifoPtr Fifo;
    std::unique_ptr<TAmrNbEncoder> Amr;

    // Two-pass statistics file (pass 1 writes it).
    std::unique_ptr<QFile> PassLog;
};
