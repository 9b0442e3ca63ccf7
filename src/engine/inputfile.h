// An opened input of a task: the demuxer, and per stream the decoder context set up when the file
// was opened, together with what the packet loop keeps of the file and its streams while it runs.
#pragma once

#include "ffholders.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TInputStream
{
    int FileIndex = 0;
    int StreamIndex = 0;
    AVStream *Stream = nullptr;
    // The decoder chosen by name (null: the one of the stream's codec id) and a context holding
    // the stream's parameters and the decoder options; opened only when the run needs it.
    const AVCodec *Codec = nullptr;
    TCodecContextPtr Decoder;
    bool Discard = true; // no output uses it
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

class TInputFile
{
public:
    int Index = 0;
    TInputFilePtr Context; // opened by OpenInputFile
    QString FileName;
    std::int64_t TimestampOffset = 0; // microseconds
    std::int64_t SeekTimestamp = 0;
    // Sought to a clip start ("ss" before the input): the file's times count from it, and what
    // decodes before it (from the key frame the seek landed on) belongs to no output.
    bool ClipStarts = false;
    // A subtitle file kept beside the film: its end is no end of the film ("shortest").
    bool SubtitlesOnly = false;
    // The streams found at the open; a file may announce more while it is read, and those are
    // left out like streams nobody maps.
    std::vector<std::unique_ptr<TInputStream>> Streams;

    // Run state: the end was reached; nothing can be read just now.
    bool Ended = false;
    bool NoPacket = false;

    int StreamCount() const { return int(Streams.size()); }
    // Any stream of the file of this media type.
    bool HasStreamOfType(AVMediaType type) const;
};
