// Run-time tables of one conversion run: built by PrepareConversion, used by the packet loop,
// freed when the run ends. Everything here is touched only by the thread that runs the task.
#pragma once

#include "customffmpeg.h"
#include "errortext.h"
#include "ffapi.h"
#include "ffholders.h"

#include "pictureconverter.h"
#include "previewer.h"

#include <QFile>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TAmrNbEncoder;

struct TInputStream
{
    int FileIndex = 0;
    int StreamIndex = 0;
    AVStream *Stream = nullptr;
    AVCodecContext *Decoder = nullptr; // owned by the input file setup
    bool Discard = true;               // no output uses it
    bool DecodingNeeded = false;
    bool DecoderOpen = false;
    std::int64_t NextTimestamp = AV_NOPTS_VALUE; // microseconds
    std::int64_t CurrentTimestamp = 0;           // microseconds
    bool IsStart = true;
    bool PastRecordingTime = false;
    bool ShowedMultiFrameWarning = false;
    std::int64_t StartClock = 0; // for "re"
    float Quality = 0.0f;        // of the last decoded picture
    // Demuxed dts of the previous packet and its duration (microseconds, after all offsets):
    // the reference for jumps in containers that do not flag discontinuities, kept apart from
    // the decoder's timestamps, which lag behind by its frame threads and reordering.
    std::int64_t LastPacketDts = AV_NOPTS_VALUE;
    std::int64_t LastPacketDuration = 0;
    // Added to this stream's timestamps to close the jumps found so far (microseconds).
    std::int64_t JumpOffset = 0;
};

struct TOutputStream
{
    int FileIndex = 0;
    int Index = 0;
    AVStream *Stream = nullptr;
    TOutputStreamSetup *Setup = nullptr;
    AVCodecContext *Encoder = nullptr; // Setup->Context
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
    std::int64_t LastDts = AV_NOPTS_VALUE; // of the last packet written, stream time base
    std::int64_t LastMuxDts = AV_NOPTS_VALUE; // dts handed to the muxer last, stream time base
    std::vector<TBsfPtr> BitStreamFilters;

    // Video
    bool Cropping = false;
    int TopBand = 0, BottomBand = 0, LeftBand = 0, RightBand = 0; // current bands
    bool Resize = false;
    SwsContext *Scaler = nullptr;
    AVFrame *Scaled = nullptr;
    // The pictures the scaler or the filter graph is built for: their size before and after
    // cropping and their pixel format; the source's header until the first picture. A picture of
    // another shape rebuilds them; the scaler is only made for the first picture.
    bool ScalerReady = false;
    int InputWidth = 0, InputHeight = 0;
    int ResampleWidth = 0, ResampleHeight = 0;
    AVPixelFormat ResamplePixFmt = AV_PIX_FMT_NONE;
    int OriginalWidth = 0, OriginalHeight = 0; // the source's size at set-up: the bands' measure
    AVFilterGraph *Graph = nullptr;
    int GraphTextWidth = 0, GraphTextHeight = 0; // what the filter text was first given
    AVFilterContext *FilterSource = nullptr;
    AVFilterContext *FilterSink = nullptr;

    // Audio
    bool ResampleNeeded = false;
    SwrContext *Resampler = nullptr;
    AVSampleFormat ResamplerInFormat = AV_SAMPLE_FMT_NONE;
    int ResamplerInRate = 0;
    AVChannelLayout ResamplerInLayout{};
    AVAudioFifo *Fifo = nullptr;
    std::unique_ptr<TAmrNbEncoder> Amr;

    // Two-pass statistics file (pass 1 writes it).
    std::unique_ptr<QFile> PassLog;

    ~TOutputStream();
};

class TRunState
{
public:
    ~TRunState();

    std::vector<std::unique_ptr<TInputStream>> InputStreams;
    std::vector<std::unique_ptr<TOutputStream>> OutputStreams;
    // Per input file: index of its first stream in InputStreams, the number of streams it had at
    // set-up (a file may announce more while it is read), end reached, nothing to read now.
    std::vector<int> FirstInputStream;
    std::vector<int> InputStreamCount;
    std::vector<bool> FileEnded;
    std::vector<bool> NoPacket;

    double RunawayLimit = 0.0; // output seconds that end the run, 0: none
    std::int64_t TimerStart = 0;
    std::int64_t LastReport = 0;
    std::int64_t VideoSize = 0;
    std::int64_t AudioSize = 0;
    std::int64_t ExtraSize = 0;
    int DupFrames = 0;
    int DropFrames = 0;
    bool DupDropFlag = false;
    std::vector<bool> HeaderWritten; // per output file
    std::unique_ptr<QFile> VideoStats;
    std::vector<std::uint64_t> QpHistogram = std::vector<std::uint64_t>(52, 0);

    AVPacket *Packet = nullptr;
    AVFrame *Decoded = nullptr;
    AVFrame *Filtered = nullptr;
    std::vector<std::uint8_t> SubtitleBuffer;

    // Picture hooks and preview.
    int VideoFrameCount = 0; // decoded pictures, 1 for the first
    TPicturePreprocessor Preprocessor;
    TPictureConverter HookConverter;
    TPictureConverter PreviewConverter;
    std::int64_t LastPreview = AV_NOPTS_VALUE; // clock time, microseconds
    std::unique_ptr<TPreviewer> Previewer;
};

// The shape of the pictures that enter a video filter graph.
struct TPictureShape
{
    int Width = 0;
    int Height = 0;
    AVPixelFormat Format = AV_PIX_FMT_NONE;
    AVRational Sar{0, 1};
};

// Builds buffer source -> [crop] -> [scale] -> [filter text] -> sink for one video output stream
// whose pictures have the given shape, with the stream's current crop bands. The first build
// (encoder not open) gives the encoder the size that comes out; later builds keep that size.
// Returns 0 or an FFmpeg error code.
int BuildVideoFilterGraph(TOutputStream &ost, const std::string &text, int swsFlags,
                          const TPictureShape &in);

// "Video", "Audio", ... as the stream mapping and the mismatch message name media types.
const char *MediaTypeName(AVMediaType type);
// Formats like printf into a QString (messages of the engine).
QString Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Pixels of plane 0 (luma), 1 or 2 (chroma) of the encoder's pictures.
double PlaneArea(const AVCodecContext *enc, int plane);
// Peak signal-to-noise ratio in dB of a summed squared error over `pixels` 8-bit samples.
double Psnr(double squaredError, double pixels);
