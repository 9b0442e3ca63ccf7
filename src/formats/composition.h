// Composition of the options window's chosen items into the format settings, and the clip range.
#pragma once

#include "formatsettings.h"
#include "presets.h"

#include <QString>

#include <cstdint>
#include <optional>

// The items chosen in the options window, as their exact texts, and the window's own fields.
struct TChosenItems
{
    QString VideoEncoder;
    QString VideoBitRate;
    QString FrameSize;
    QString FrameRate;
    QString AudioEncoder;
    QString AudioBitRate;
    QString SampleRate;
    QString Channels;
    QString ScalingMode;
    QString Volume;
    bool HorizontalFlip = false;
    bool VerticalFlip = false;
    bool Negative = false;
    bool KeepInterlace = false; // no deinterlacing of an interlaced source

    QString MediaKind;  // "Vedio" or "Music"
    QString DiscTarget; // "dvd", "svcd", "vcd" or empty

    bool ClipEnabled = false;
    QString ClipStart[3]; // hours, minutes, seconds as typed
    QString ClipStop[3];
    QString DurationText; // the source's duration in whole seconds, from the last duration read

    // The track lists, shown for a source with more than one audio track or with subtitles:
    // the items "1: 中文 5.1 AC3" (empty when the list is not shown), "无", a subtitle track
    // ("2: English SubRip") or a subtitle file's name, and the subtitle choice
    // ("烧录到画面" or "保留为字幕轨"). SubtitleFolder is where a file item lies.
    QString AudioTrack;
    QString Subtitle;
    QString SubtitleMode;
    QString SubtitleFolder;
};

// Texts of the track lists and of the subtitle choice.
inline const QString SubtitleNoneItem = QStringLiteral("无");
inline const QString SubtitleBurnItem = QStringLiteral("烧录到画面");
inline const QString SubtitleKeepItem = QStringLiteral("保留为字幕轨");

// The items a preset fill preselects, with the window's media kind and disc target and the clip
// box unticked: what confirming the options window at once would compose.
TChosenItems PreselectedItems(const TPresetFill &fill);

enum TComposeError { ceNone, ceConversion, ceStopAfterDuration, ceStopNotAfterStart };

struct TComposeResult
{
    // Composed as far as the composition got: after a failure the earlier steps have run.
    TFormatSettings Settings;
    TComposeError Error = ceNone;
    QString Message; // for the user (the clip messages) or the conversion error's text
    bool Ok() const { return Error == ceNone; }
};

// The confirmation's composition, steps in their fixed order (a later step may overwrite an
// earlier one). outputFolder is the folder the disc reset puts the renamed output into. Pass the
// settings as they stood after the show sequence: composing from a previous result again would
// rename a disc output twice (clip_PAL_PAL.mpg) and keep a stale encoder tag.
TComposeResult ComposeFormatSettings(const TFormatSettings &settings, const TChosenItems &items,
                                     const QString &outputFolder);

// The clip edits filled from a source's duration: the duration text and the stop time as two-digit
// (at least) hours, minutes and seconds. None when the duration is unknown or negative.
struct TClipDuration
{
    QString DurationText;
    QString Hours;
    QString Minutes;
    QString Seconds;
};
std::optional<TClipDuration> ClipDurationFromMicroseconds(std::int64_t durationUs);

// The input format forced for a source: "mpeg" for ".dat" in any letter case, else empty.
QString InputFormatForSource(const QString &sourceFile);

// The messages of the clip validation (caption "提示").
extern const QString ClipStopAfterDurationMessage;
extern const QString ClipStopNotAfterStartMessage;
