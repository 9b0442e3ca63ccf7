// The options window's presets: for each format index the ten item lists with their preselected
// positions, the output extension and hint, a forced container, a disc target and the media kind;
// and the list changes that follow a change of the video encoder.
#pragma once

#include "formatsettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// The ten choice lists of the options window, in the order the preset fill fills them.
enum TChoiceList {
    clVideoEncoder,
    clVideoBitRate,
    clFrameSize,
    clFrameRate,
    clAudioEncoder,
    clAudioBitRate,
    clSampleRate,
    clScalingMode,
    clVolume,
    clChannels,
    ChoiceListCount
};

struct TListChoice
{
    QStringList Items;
    int Selected = -1; // position preselected in Items
    QString SelectedText() const
    {
        return Selected >= 0 && Selected < Items.size() ? Items[Selected] : QString();
    }
};

// Media kind texts of the options window.
inline const QString MediaKindVideo = QStringLiteral("Vedio");
inline const QString MediaKindMusic = QStringLiteral("Music");

struct TFormatPreset
{
    int FormatIndex = 0;
    TListChoice Lists[ChoiceListCount];
    QString Extension;  // of the output file (".mp4")
    QString ExtHint;    // ".ipod.mp4", ".psp.mp4" or the extension
    QString Container;  // forced container name ("mov") or empty
    QString DiscTarget; // "dvd", "svcd", "vcd" or empty
    bool AudioOnly = false;
    bool StreamCopy = false; // streams copied unchanged into another container
};

// The preset row of a format index; none for an index without a row (0, 99, 199, 299, ...).
std::optional<TFormatPreset> FindFormatPreset(int formatIndex);

// What the preset fill gives the options window and the format settings.
struct TPresetFill
{
    bool HasPreset = false;
    TFormatPreset Preset;  // valid with HasPreset; otherwise every list is empty
    QString OutputFile;    // the new OutputFile, or the old one when there is no row
    QString OutputExtHint; // empty when there is no row
    QString OutputFormat;  // container name or empty
    QString DiscTarget;    // of the window
    QString MediaKind;     // MediaKindVideo or MediaKindMusic
    bool VideoControlsEnabled = true;
};

// The preset fill for a source: OutputFile = outputFolder + separator + the source's file name
// with the row's extension in place of its own. previousOutputFile is kept without a row.
TPresetFill FillPresets(int formatIndex, const QString &sourceFile, const QString &outputFolder,
                        const QString &previousOutputFile);

// The show sequence's changes of the format settings: ChosenVideoFilters, ChosenVideoTag,
// OutputFormat and TVStandard cleared, then OutputFile, OutputExtHint and OutputFormat from the
// fill when it has a preset row.
void ApplyPresetFill(TFormatSettings &settings, const TPresetFill &fill);

// The lists replaced when the user picks another video encoder; each is absent when that list
// stays as it is.
struct TEncoderAdjustment
{
    std::optional<TListChoice> VideoBitRate;
    std::optional<TListChoice> FrameSize;
};

TEncoderAdjustment AdjustForEncoder(int formatIndex, const QString &encoderItem);
