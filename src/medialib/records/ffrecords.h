// The option records and event records of the engine, shared by the catalogue, the windows and
// the command-line front end.
#pragma once

#include "rgbpicture.h"

#include <QString>

#include <cstdint>
#include <limits>

// "No time known": the most negative 64-bit value (FFmpeg's AV_NOPTS_VALUE).
constexpr std::int64_t NoTimeValue = std::numeric_limits<std::int64_t>::min();

struct TStreamInfo
{
    double Timestamp = -1.0; // days since 1899-12-30, local time; 0 = now; < 0 = none
    std::int32_t Year = -1;
    std::int32_t Track = -1;
    QString Title;
    QString Author;
    QString Copyright;
    QString Comment;
    QString Album;
    QString Genre;
};

struct TInputOptions
{
    QString FileName;
    QString FileFormat;
    std::int64_t StartTime = NoTimeValue; // microseconds
    std::int32_t ProgramID = -1;
    QString ExtOptions;
    std::int32_t Spare1 = 0;
    std::int32_t Spare2 = 0;
};
using PInputOptions = TInputOptions *;

struct TOutputOptions
{
    QString FileName;
    QString SpareText;
    QString FileFormat;
    std::int32_t PacketSize = -1;
    std::int32_t MuxRate = -1;
    float MuxDelay = -1.0f;   // seconds
    float MuxPreload = -1.0f; // seconds
    QString AudioCodec;
    QString AudioPreset;
    bool DisableAudio = false;
    std::int32_t AudioVolume = -1; // 256 = unchanged
    std::int32_t AudioChannels = -1;
    std::int32_t AudioSampleRate = -1;
    std::int32_t AudioBitrate = -1;
    std::int32_t AudioBitrateTolerance = -1;
    QString AudioLanguage;
    std::int32_t AudioSyncMethod = 0;
    QString AudioTag;
    QString VideoCodec;
    QString VideoPreset;
    bool DisableVideo = false;
    QString FrameRate;
    QString FrameSize;
    QString AspectRatio;
    std::int32_t CropTop = -1;
    std::int32_t CropBottom = -1;
    std::int32_t CropLeft = -1;
    std::int32_t CropRight = -1;
    std::int32_t GOPSize = -1;
    std::int32_t VideoBitrate = -1;
    std::int32_t VideoMaxRate = -1;
    std::int32_t VideoMinRate = -1;
    std::int32_t VideoBitrateTolerance = -1;
    std::int32_t VideoBufSize = -1;
    std::int32_t VideoSyncMethod = -1;
    QString VideoTag;
    QString VideoFilters;
    QString VideoLanguage;
    QString SubtitleCodec;
    QString SubtitlePreset;
    bool DisableSubtitle = false;
    QString SubtitleLanguage;
    bool InputSync = false;
    bool CopyTimestamps = false;
    std::int64_t StartTime = NoTimeValue;     // microseconds
    std::int64_t RecordingTime = NoTimeValue; // microseconds
    TStreamInfo Metadata;
    std::int32_t Target = 0;             // 0 none, 1 vcd, 2 svcd, 3 dvd
    std::int32_t TargetNorm = 0;         // 0 auto, 1 pal, 2 ntsc
    std::int32_t TargetFallbackNorm = 1; // 1 pal, anything else ntsc
    bool VideoHook = false;
    bool Join = false;
    QString ExtOptions;
    std::int32_t Spare1 = 0;
    std::int32_t Spare2 = 0;
};
using POutputOptions = TOutputOptions *;

struct THookInfo
{
    std::int32_t TaskIndex = 0;
    TRGBPicture *Bitmap = nullptr; // at the decoded size; the handler may change it
    std::int32_t FrameNumber = 0;
    std::int64_t PTS = 0; // microseconds
    bool Update = true;
    bool StopHook = false;
};
using PHookInfo = THookInfo *;

struct TPreviewInfo
{
    std::int32_t TaskIndex = 0;
    const TRGBPicture *Bitmap = nullptr; // at the encoder's size
    std::int32_t FrameNumber = 0;
    std::int64_t PTS = 0;
};

struct TProgressInfo
{
    std::int32_t TaskIndex = 0;
    std::int32_t FileIndex = 0;
    std::int32_t FrameNumber = -1;
    std::int32_t FPS = -1;
    float Quality = -1.0f;
    float BitRate = 0.0f; // kbit/s
    std::int64_t CurrentSize = 0;
    std::int64_t CurrentDuration = 0; // microseconds
    std::int64_t TotalDuration = -1;  // microseconds, -1 unknown
};
using PProgressInfo = TProgressInfo *;

struct TTerminateInfo
{
    std::int32_t TaskIndex = -1; // -1: end of the batch
    bool Finished = false;
    bool Exception = false;
    QString ExceptionMsg;
};
