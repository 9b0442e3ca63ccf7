/*
 * Turns a format index into the settings a job starts from. A static row table, searched by index
 * range, gives a list name and position for each of nine choice columns, along with an extension
 * hint, container, disc target and audio-only and stream-copy flags. FindFormatPreset maps these
 * columns onto the choice lists through PickColumn and adds the catalogue's extension. FillPresets
 * derives the output name and control state from the preset, and ApplyPresetFill writes them into
 * the settings. AdjustForEncoder later gives replacement bit-rate or frame-size choices when the
 * video encoder caption changes.
 */
#include "presets.h"

#include "catalogue.h"
#include "outputname.h"
#include "valuelists.h"

#include <QFileInfo>

#include <algorithm>
#include <initializer_list>

namespace {

// A choice given as a value list name and an entry in that list. The name is resolved through
// ValueList only when choice builds a TListChoice.
struct TPick
{
    const char *List;
    // The entry of the named list that becomes the selection.
    int Position;
};

// Columns in the order VE, VB, FS, FR, AE, AB, SR, CH, SM; the volume list is VO1 at position 10
// ("音量保持不变") for every designed row. An empty hint means the output extension itself.
struct TPresetRow
{
    // First and Last form an inclusive range of format indexes, so rows 1 to 3 share one entry.
    // findRow returns the first row whose range holds the index.
    int First;
    int Last;
    // Indexed by the column order given above, not by TChoiceList; PickColumn translates between
    // the two.
    TPick Picks[9];
    // An empty string, tested by its first character, makes FindFormatPreset use the catalogue
    // extension as the hint.
    const char *ExtHint;
    // Copied into the preset and then into settings.OutputFormat; empty for most rows.
    const char *Container;
    // Passed through as the preset's and the fill's DiscTarget; empty unless the row names a disc.
    const char *Disc;
    // Switches the fill to the music kind and disables the video controls.
    bool AudioOnly;
    // Rows that give fewer initializers take this default; only rows 405 and 406 give their own.
    TPick Volume = {"VO1", 10}; // "音量保持不变"
    // Also makes ApplyPresetFill set KeepAllTracks.
    bool StreamCopy = false;    // streams copied: nothing of the picture can change
};

// clang-format off
const TPresetRow Rows[] = {
    {1, 3, {{"VE1", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {4, 4, {{"VE2", 0}, {"VB2", 2}, {"FS2", 0}, {"FR2", 2}, {"AE2", 0}, {"AB2", 2}, {"SR2", 0}, {"CH1", 0}, {"SM1", 0}}, ".psp.mp4", "", "", false},
    {5, 5, {{"VE3", 0}, {"VB3", 3}, {"FS3", 4}, {"FR3", 5}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".psp.mp4", "", "", false},
    {6, 9, {{"VE4", 0}, {"VB4", 2}, {"FS4", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {10, 10, {{"VE4", 0}, {"VB5", 3}, {"FS4", 3}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {11, 11, {{"VE4", 4}, {"VB4", 2}, {"FS4", 3}, {"FR4", 6}, {"AE1", 0}, {"AB3", 2}, {"SR4", 1}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {12, 12, {{"VE4", 0}, {"VB5", 3}, {"FS4", 3}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {13, 13, {{"VE5", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {14, 14, {{"VE6", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {15, 15, {{"VE7", 0}, {"VB1", 2}, {"FS1", 0}, {"FR1", 0}, {"AE3", 0}, {"AB4", 0}, {"SR6", 0}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {16, 16, {{"VE4", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {17, 17, {{"VE8", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE4", 0}, {"AB1", 10}, {"SR7", 1}, {"CH1", 0}, {"SM1", 0}}, "", "mov", "", false},
    {18, 18, {{"VE9", 0}, {"VB1", 2}, {"FS1", 3}, {"FR5", 9}, {"AE5", 0}, {"AB1", 10}, {"SR8", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {19, 19, {{"VE10", 0}, {"VB1", 2}, {"FS1", 13}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR9", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "dvd", false},
    {20, 20, {{"VE11", 0}, {"VB1", 2}, {"FS1", 7}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "svcd", false},
    {21, 21, {{"VE12", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "vcd", false},
    {22, 22, {{"VE13", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE6", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {23, 23, {{"VE14", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE7", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {24, 24, {{"VE15", 0}, {"VB6", 8}, {"FS1", 3}, {"FR1", 0}, {"AE8", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {100, 100, {{"VE16", 0}, {"VB7", 4}, {"FS5", 0}, {"FR1", 9}, {"AE4", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {101, 101, {{"VE17", 0}, {"VB7", 6}, {"FS5", 0}, {"FR1", 0}, {"AE4", 0}, {"AB1", 13}, {"SR1", 5}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {102, 102, {{"VE18", 1}, {"VB8", 6}, {"FS5", 11}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {103, 103, {{"VE16", 1}, {"VB7", 5}, {"FS5", 0}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {104, 104, {{"VE18", 1}, {"VB8", 7}, {"FS5", 15}, {"FR4", 6}, {"AE1", 2}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {105, 105, {{"VE18", 1}, {"VB9", 5}, {"FS5", 20}, {"FR4", 7}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {106, 106, {{"VE8", 0}, {"VB7", 4}, {"FS5", 0}, {"FR1", 0}, {"AE9", 0}, {"AB1", 10}, {"SR7", 1}, {"CH1", 0}, {"SM1", 1}}, "", "mov", "", false},
    {107, 107, {{"VE4", 0}, {"VB10", 4}, {"FS5", 0}, {"FR1", 0}, {"AE1", 2}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {108, 108, {{"VE17", 0}, {"VB7", 6}, {"FS5", 0}, {"FR1", 0}, {"AE1", 2}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {109, 109, {{"VE18", 1}, {"VB8", 7}, {"FS5", 0}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {110, 110, {{"VE17", 3}, {"VB7", 7}, {"FS5", 17}, {"FR1", 11}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {111, 111, {{"VE18", 4}, {"VB8", 7}, {"FS5", 15}, {"FR4", 6}, {"AE4", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {112, 112, {{"VE18", 1}, {"VB8", 7}, {"FS5", 15}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {113, 113, {{"VE18", 4}, {"VB11", 9}, {"FS5", 20}, {"FR4", 8}, {"AE4", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {114, 114, {{"VE17", 1}, {"VB7", 6}, {"FS5", 20}, {"FR1", 10}, {"AE4", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {115, 115, {{"VE17", 2}, {"VB12", 6}, {"FS6", 13}, {"FR1", 10}, {"AE4", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {116, 116, {{"VE18", 1}, {"VB8", 8}, {"FS7", 0}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {117, 117, {{"VE4", 4}, {"VB10", 5}, {"FS8", 6}, {"FR1", 0}, {"AE4", 0}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {118, 118, {{"VE18", 2}, {"VB8", 7}, {"FS5", 15}, {"FR4", 7}, {"AE1", 2}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {119, 119, {{"VE19", 4}, {"VB7", 6}, {"FS5", 17}, {"FR1", 10}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 1}}, "", "", "", false},
    {200, 200, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE8", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {201, 201, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE10", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {202, 202, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE11", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {203, 203, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE2", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {204, 204, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE12", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {205, 205, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE13", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {206, 206, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE14", 0}, {"AB1", 10}, {"SR8", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {207, 207, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE15", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {208, 208, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE16", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {209, 209, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE17", 0}, {"AB5", 4}, {"SR10", 0}, {"CH2", 0}, {"SM2", 0}}, "", "", "", true},
    {300, 300, {{"VE4", 0}, {"VB4", 2}, {"FS4", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {301, 301, {{"VE4", 1}, {"VB4", 2}, {"FS4", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {302, 302, {{"VE4", 4}, {"VB4", 4}, {"FS4", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {303, 303, {{"VE4", 0}, {"VB4", 2}, {"FS4", 6}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {304, 304, {{"VE4", 4}, {"VB4", 4}, {"FS4", 6}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {305, 305, {{"VE4", 1}, {"VB4", 2}, {"FS4", 6}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {306, 306, {{"VE4", 0}, {"VB4", 2}, {"FS10", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {307, 307, {{"VE4", 4}, {"VB4", 2}, {"FS10", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {308, 308, {{"VE4", 4}, {"VB4", 4}, {"FS4", 3}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {309, 309, {{"VE4", 1}, {"VB4", 2}, {"FS10", 10}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {310, 310, {{"VE4", 4}, {"VB4", 4}, {"FS10", 10}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {311, 311, {{"VE5", 0}, {"VB1", 2}, {"FS1", 0}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {312, 312, {{"VE6", 0}, {"VB1", 2}, {"FS1", 0}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR5", 1}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {313, 313, {{"VE4", 0}, {"VB14", 4}, {"FS11", 11}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {314, 314, {{"VE4", 1}, {"VB14", 4}, {"FS11", 0}, {"FR4", 6}, {"AE2", 0}, {"AB2", 2}, {"SR3", 3}, {"CH1", 0}, {"SM1", 0}}, ".ipod.mp4", "", "", false},
    {315, 315, {{"VE8", 0}, {"VB1", 2}, {"FS1", 3}, {"FR1", 9}, {"AE4", 0}, {"AB1", 10}, {"SR7", 1}, {"CH1", 0}, {"SM1", 0}}, "", "mov", "", false},
    {316, 316, {{"VE21", 0}, {"VB1", 3}, {"FS1", 0}, {"FR5", 10}, {"AE5", 0}, {"AB1", 10}, {"SR8", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {317, 317, {{"VE4", 0}, {"VB8", 6}, {"FS11", 0}, {"FR4", 6}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {318, 318, {{"VE10", 0}, {"VB1", 4}, {"FS1", 13}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR9", 3}, {"CH1", 0}, {"SM1", 0}}, "", "", "dvd", false},
    {319, 319, {{"VE1", 6}, {"VB1", 4}, {"FS12", 15}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {320, 322, {{"VE1", 2}, {"VB1", 2}, {"FS1", 0}, {"FR1", 9}, {"AE1", 0}, {"AB1", 10}, {"SR1", 4}, {"CH1", 0}, {"SM1", 0}}, "", "", "", false},
    {323, 323, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE8", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {324, 324, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE2", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {325, 325, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE11", 0}, {"AB1", 10}, {"SR7", 3}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    // Today's formats. Quality by constant rate factor; sizes and rates kept unless chosen.
    {400, 400, {{"VE22", 0}, {"VB15", 3}, {"FS13", 0}, {"FR7", 0}, {"AE2", 0}, {"AB3", 2}, {"SR4", 1}, {"CH1", 0}, {"SM3", 0}}, "", "", "", false},
    {401, 401, {{"VE22", 0}, {"VB15", 3}, {"FS13", 0}, {"FR7", 0}, {"AE19", 0}, {"AB6", 3}, {"SR11", 0}, {"CH1", 0}, {"SM3", 0}}, "", "", "", false},
    {402, 402, {{"VE23", 0}, {"VB16", 3}, {"FS13", 0}, {"FR7", 0}, {"AE18", 0}, {"AB6", 3}, {"SR11", 0}, {"CH1", 0}, {"SM3", 0}}, "", "", "", false},
    {403, 404, {{"VE24", 0}, {"VB17", 3}, {"FS13", 0}, {"FR7", 0}, {"AE18", 0}, {"AB6", 3}, {"SR11", 0}, {"CH1", 0}, {"SM3", 0}}, "", "", "", false},
    {405, 406, {{"VE25", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE20", 0}, {"AB4", 0}, {"SR6", 0}, {"CH3", 0}, {"SM2", 0}}, "", "", "", false, {"VO2", 0}, true},
    {407, 407, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE18", 0}, {"AB6", 3}, {"SR11", 0}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
    {408, 408, {{"VE20", 0}, {"VB13", 0}, {"FS9", 0}, {"FR6", 0}, {"AE2", 0}, {"AB3", 2}, {"SR4", 1}, {"CH1", 0}, {"SM2", 0}}, "", "", "", true},
};
// clang-format on

// Positions in TPresetRow::Picks of each choice list; -1: the volume list, the same for all rows.
constexpr int PickColumn[ChoiceListCount] = {
    0,  // clVideoEncoder
    1,  // clVideoBitRate
    2,  // clFrameSize
    3,  // clFrameRate
    4,  // clAudioEncoder
    5,  // clAudioBitRate
    6,  // clSampleRate
    8,  // clScalingMode
    -1, // clVolume
    7,  // clChannels
};

// Resolves the list name at each call, so every preset or adjustment builds a new TListChoice.
TListChoice choice(const TPick &pick)
{
    return TListChoice{ValueList(pick.List), pick.Position};
}

// Linear scan of Rows. An index outside every range, such as 25 or 399, gives nullptr, and
// FindFormatPreset then fails.
const TPresetRow *findRow(int formatIndex)
{
    for (const TPresetRow &row : Rows)
        if (formatIndex >= row.First && formatIndex <= row.Last)
            return &row;
    return nullptr;
}

// Changes of the lists that follow a change of the video encoder, compared by exact caption.
struct TEncoderRule
{
    // The rule is tried only when the format index is one of these.
    std::initializer_list<int> FormatIndexes;
    // Compared with the encoder item by exact equality after UTF-8 decoding; there is no trimming
    // or case folding.
    std::initializer_list<const char *> Encoders;
    // AdjustForEncoder writes clVideoBitRate rules to VideoBitRate and any other list to
    // FrameSize.
    TChoiceList List;
    // The pick that the list is set to when the rule matches.
    TPick Replacement;
};

// clang-format off
const TEncoderRule EncoderRules[] = {
    {{1, 2, 3}, {"Mjpeg 视频压缩器"}, clVideoBitRate, {"VB6", 8}},
    {{1, 2, 3}, {"MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "Divx 5 视频压缩器", "H264/AVC高清视频压缩器"}, clVideoBitRate, {"VB1", 2}},
    {{100, 101}, {"MPEG4视频压缩器", "Divx 视频压缩器"}, clFrameSize, {"FSE1", 1}},
    {{100, 101}, {"XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 5 视频压缩器"}, clFrameSize, {"FSE2", 4}},
};
// clang-format on

} // namespace

// Both a row and a catalogue entry are needed for the index. If either is missing the result is
// empty, so a row with no catalogue entry is never offered.
std::optional<TFormatPreset> FindFormatPreset(int formatIndex)
{
    const TPresetRow *row = findRow(formatIndex);
    const TCatalogueEntry *entry = FindCatalogueEntry(formatIndex);
    if (!row || !entry)
        return std::nullopt;
    // Records the requested index, which may be any index inside a shared range, such as 2 within
    // 1 to 3.
    TFormatPreset preset;
    preset.FormatIndex = formatIndex;
    // Walks every choice list in TChoiceList order. PickColumn gives each list's column, so
    // clScalingMode reads Picks[8] and clChannels Picks[7]; the volume list's column is -1 and it
    // takes row->Volume instead.
    for (int list = 0; list < ChoiceListCount; ++list) {
        const int column = PickColumn[list];
        preset.Lists[list] = choice(column < 0 ? row->Volume : row->Picks[column]);
    }
    // The extension always comes from the catalogue. ExtHint replaces it only when the row's hint
    // is non-empty: rows 4 and 5 give ".psp.mp4", while their Extension stays the catalogue's.
    preset.Extension = EntryExtension(*entry);
    preset.ExtHint = *row->ExtHint ? QString::fromUtf8(row->ExtHint) : preset.Extension;
    // An empty C string converts to an empty QString, so most rows produce no container and no
    // disc target.
    preset.Container = QString::fromUtf8(row->Container);
    preset.DiscTarget = QString::fromUtf8(row->Disc);
    preset.AudioOnly = row->AudioOnly;
    preset.StreamCopy = row->StreamCopy;
    return preset;
}

TPresetFill FillPresets(int formatIndex, const QString &sourceFile, const QString &outputFolder,
                        const QString &previousOutputFile)
{
    // These defaults stand when there is no preset: the video kind, and the previous output name
    // left unchanged.
    TPresetFill fill;
    fill.MediaKind = MediaKindVideo;
    fill.OutputFile = previousOutputFile;
    const std::optional<TFormatPreset> preset = FindFormatPreset(formatIndex);
    if (!preset)
        return fill;
    // ApplyPresetFill checks this flag before copying anything beyond its resets.
    fill.HasPreset = true;
    fill.Preset = *preset;
    // The source's file name with its extension replaced, placed in outputFolder. With source
    // "/in/clip.avi", folder "/out" and an extension of ".mp4", the result is "/out", the
    // separator, then "clip.mp4". No uniqueness rule is applied here.
    fill.OutputFile = JoinFolder(
        outputFolder, ReplaceExtension(QFileInfo(sourceFile).fileName(), preset->Extension));
    fill.OutputExtHint = preset->ExtHint;
    fill.OutputFormat = preset->Container;
    fill.DiscTarget = preset->DiscTarget;
    // Audio-only rows change the kind to music and disable the video controls. Stream-copy rows
    // disable the controls as well but keep the video kind.
    if (preset->AudioOnly) {
        fill.VideoControlsEnabled = false;
        fill.MediaKind = MediaKindMusic;
    }
    // A copied picture cannot be scaled, flipped or re-timed; the video lists hold only "无".
    if (preset->StreamCopy)
        fill.VideoControlsEnabled = false;
    return fill;
}

void ApplyPresetFill(TFormatSettings &settings, const TPresetFill &fill)
{
    // These five settings are reset even when there is no preset. A format without a row therefore
    // still drops the filters, interlace choice, tag, container and TV standard chosen for the
    // previous format.
    settings.ChosenVideoFilters.clear();
    settings.KeepInterlace = false;
    settings.ChosenVideoTag.clear();
    settings.OutputFormat.clear();
    settings.TVStandard.clear();
    // Without a preset the output file and hint keep their current values; fill.OutputFile is not
    // written back.
    if (!fill.HasPreset)
        return;
    settings.OutputFile = fill.OutputFile;
    settings.OutputExtHint = fill.OutputExtHint;
    settings.OutputFormat = fill.OutputFormat;
    // Stream-copy presets keep every track; all other presets set KeepAllTracks to false.
    settings.KeepAllTracks = fill.Preset.StreamCopy;
}

// Every rule is tried in table order, and a later match overwrites an earlier one for the same
// list. A field that no rule matches keeps its default. For example, format 2 with the caption
// "Mjpeg 视频压缩器" sets only VideoBitRate, to position 8 of "VB6".
TEncoderAdjustment AdjustForEncoder(int formatIndex, const QString &encoderItem)
{
    TEncoderAdjustment adjustment;
    for (const TEncoderRule &rule : EncoderRules) {
        // Skips rules that do not list this format index.
        if (std::find(rule.FormatIndexes.begin(), rule.FormatIndexes.end(), formatIndex) ==
            rule.FormatIndexes.end())
            continue;
        const bool matches =
            std::any_of(rule.Encoders.begin(), rule.Encoders.end(),
                        [&](const char *e) { return encoderItem == QString::fromUtf8(e); });
        if (!matches)
            continue;
        // Only two lists can change: clVideoBitRate goes to VideoBitRate, and every other list
        // goes to FrameSize.
        if (rule.List == clVideoBitRate)
            adjustment.VideoBitRate = choice(rule.Replacement);
        else
            adjustment.FrameSize = choice(rule.Replacement);
    }
    return adjustment;
}
