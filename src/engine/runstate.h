// Run-wide state of one conversion run: built by PrepareConversion, used by the packet loop,
// freed when the run ends. Everything here is touched only by the thread that runs the task.
#pragma once

#include "customffmpeg.h"
#include "errortext.h"
#include "ffapi.h"
#include "ffholders.h"
#include "inputfile.h"
#include "outputfile.h"
#include "outputstream.h"

#include "pictureconverter.h"
#include "previewer.h"

#include <QFile>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TRunState
{
public:
    // Every stream of the inputs and the outputs in file order, for the packet loop; owned by
    // their files.
    std::vector<TInputStream *> InputStreams;
    std::vector<TOutputStream *> OutputStreams;

    bool MappingPrinted = false; // the stream mapping was logged with a codec failure
    double RunawayLimit = 0.0;   // output seconds that end the run, 0: none
    std::int64_t TimerStart = 0;
    std::int64_t LastReport = 0;
    std::int64_t VideoSize = 0;
    std::int64_t AudioSize = 0;
    std::int64_t ExtraSize = 0;
    int DupFrames = 0;
    int DropFrames = 0;
    bool DupDropFlag = false;
    std::unique_ptr<QFile> VideoStats;
    std::vector<std::uint64_t> QpHistogram = std::vector<std::uint64_t>(52, 0);

    TPacketPtr Packet;
    TFramePtr Decoded;
    TFramePtr Filtered;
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

// Whether this encoder keeps an HDR source as HDR: the new codecs at 10 bits and more.
bool KeepsHdr(const AVCodecContext *enc);

// Builds buffer source -> [picture steps] -> [crop] -> [scale] -> [filter text] -> sink for one
// video output stream whose pictures have the given shape, with the stream's current crop bands.
// The first build (encoder not open) gives the encoder the size that comes out; later builds
// keep that size. Returns 0 or an FFmpeg error code.
int BuildVideoFilterGraph(TOutputStream &ost, const std::string &text, int swsFlags,
                          const TPictureShape &in);

// Tells the sources of the stream's filter graph that no more pictures come; false when the
// graph would not take it.
bool EndFilterSources(TOutputStream &ost);

// "Video", "Audio", ... as the stream mapping and the mismatch message name media types.
const char *MediaTypeName(AVMediaType type);
// Formats like printf into a QString (messages of the engine).
QString Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Pixels of plane 0 (luma), 1 or 2 (chroma) of the encoder's pictures.
double PlaneArea(const AVCodecContext *enc, int plane);
// Peak signal-to-noise ratio in dB of a summed squared error over `pixels` 8-bit samples.
double Psnr(double squaredError, double pixels);
