// The format settings: the pending choices for the job being added, in the engine's vocabulary.
// The options window composes them from its chosen items; the add operations turn them into the
// job's TInputOptions and TOutputOptions.
#pragma once

#include <QString>

#include <cstdint>

// Sentinel of the two bit rates: not set (video) or automatic (audio).
constexpr std::int32_t BitRateNotSet = -1000;

inline const QString ClipModeSelect = QStringLiteral("Select");
inline const QString ClipModeNoSelect = QStringLiteral("NoSelect");
inline const QString VolumeUnchanged = QStringLiteral("256");

struct TFormatSettings
{
    std::int32_t FormatIndex = 0;
    QString SourceFile;
    QString OutputFile;
    QString OutputExtHint;
    QString Channels;
    QString SampleRate;
    QString ChosenFrameSize;
    QString ChosenFrameRate;
    QString Aspect;
    QString TVStandard;
    QString ChosenTarget;
    QString ChosenVideoCodec;
    QString ChosenVideoTag;
    QString OutputFormat;
    std::int32_t ChosenVideoBitRate = -1;
    std::int32_t ChosenVideoQuality = -1; // constant rate factor; -1 = none (a bit rate rules)
    QString ChosenAudioCodec;
    std::int32_t ChosenAudioBitRate = -1;
    QString ChosenVideoFilters;
    bool KeepInterlace = false;
    QString Volume = VolumeUnchanged;
    std::uint8_t AudioOnly = 0;
    std::int64_t ClipStart = -1;  // milliseconds
    std::int64_t ClipLength = -1; // milliseconds
    QString ClipMode;
    // Tracks: every audio and subtitle track kept (a change of container); the sound track, 1-based
    // among the audio tracks (0: the source's default); subtitles "keep", "none" or "burn" (empty:
    // keep where the container holds them); the subtitle track, 1-based among the subtitle tracks
    // (0: the default one); a subtitle file beside the source taken instead.
    bool KeepAllTracks = false;
    std::int32_t AudioTrack = 0;
    QString Subtitles;
    std::int32_t SubtitleTrack = 0;
    QString SubtitleFile;
};

// The reset at the start of every add operation: FormatIndex, SourceFile and ClipMode keep their
// values.
void ResetFormatSettings(TFormatSettings &settings);
