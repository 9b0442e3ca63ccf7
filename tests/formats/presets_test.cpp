/*
 * Checks the preset table behind the format catalogue against fixed expectations. FindFormatPreset
 * gives each format index its choice lists, each with a selected item, plus per-row settings:
 * extension hint, container, disc target and audio-only flag. FillPresets turns a format index and
 * a source file into an output path and a media kind, and ApplyPresetFill copies that result into
 * TFormatSettings. AdjustForEncoder swaps in a new bit-rate or frame-size list when the video
 * encoder changes. ValueList looks up the raw item lists by code.
 */
#include "catalogue.h"
#include "presets.h"
#include "valuelists.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Builds the QString from the UTF-8 bytes so the Chinese literals compare equal to the lists'
// text.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Text of the item at the list's Selected position, so a case can be written as the visible item
// instead of as an index.
QString selected(const TFormatPreset &p, TChoiceList list)
{
    return p.Lists[list].SelectedText();
}

} // namespace

// A typo in a row (a list code that does not exist, a position past the end) shows here.
TEST(Presets, EveryRowPreselectsAnItemOfEveryList)
{
    for (const TCatalogueTab &tab : CatalogueTabs()) {
        for (const TCatalogueEntry &e : tab.Entries) {
            // Every catalogue entry must have a preset; a missing row ends that entry's checks
            // here.
            const auto p = FindFormatPreset(e.FormatIndex);
            ASSERT_TRUE(p.has_value());
            for (int list = 0; list < ChoiceListCount; ++list) {
                SCOPED_TRACE(testing::Message() << e.FormatIndex << " list " << list);
                EXPECT_GE(p->Lists[list].Selected, 0);
                EXPECT_LT(p->Lists[list].Selected, p->Lists[list].Items.size());
            }
            // Every row preselects the same volume item, so this one comparison covers all
            // entries.
            EXPECT_EQ(p->Lists[clVolume].SelectedText(), u8("音量保持不变"));
        }
    }
}

TEST(Presets, PreselectedItems)
{
    struct Case
    {
        int index;
        // In field order, these are the expected selections for the nine lists compared below,
        // from video encoder through scaling mode.
        const char *ve, *vb, *fs, *fr, *ae, *ab, *sr, *ch, *sm;
    };
    // clang-format off
    const Case cases[] = {
        {300, "MPEG4视频压缩器", "600 kbps (中等质量)", "320*240", "25", "AAC音频编码器", "128", "48000", "立体声", "普通视频4:3模式"},
        {1, "Divx 5 视频压缩器", "528 kbps(中等质量)", "320*240", "25.00", "MP3音频编码器", "128", "44100", "立体声", "普通视频4:3模式"},
        {4, "MPEG4视频压缩器", "512 kbps(中等质量)", "320*240 (PSP所有固件版本适用)", "29.97", "AAC音频编码器", "128", "24000", "立体声", "普通视频4:3模式"},
        {15, "RM视频压缩器1", "528 kbps(中等质量)", "保持原分辨率", "保持原帧速率", "自动音频编码器", "自动音频比特率", "自动音频采样率", "立体声", "普通视频4:3模式"},
        {19, "PAL_DVD视频压缩器", "528 kbps(中等质量)", "720*480", "25.00", "MP3音频编码器", "128", "44100", "立体声", "普通视频4:3模式"},
        {318, "PAL_DVD视频压缩器", "1200 kbps(很高质量)", "720*480", "25.00", "MP3音频编码器", "128", "44100", "立体声", "普通视频4:3模式"},
        {115, "MPEG4 视频压缩器", "1600 kbps(极高质量)", "4096*3112", "29.97", "AAC音频编码器", "128", "44100", "立体声", "宽屏视频16:9模式"},
        {316, "MPEG2视频压缩器", "816 kbps(高质量)", "保持原分辨率", "30.00", "MP2音频编码器", "128", "44100", "立体声", "普通视频4:3模式"},
        {200, "该格式无视频", "无", "无", "无", "MP3音频编码器", "128", "48000", "立体声", "无"},
        {209, "该格式无视频", "无", "无", "无", "AMR音频编码器", "7.4", "8000", "单声道", "无"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const auto p = FindFormatPreset(c.index);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(selected(*p, clVideoEncoder), u8(c.ve));
        EXPECT_EQ(selected(*p, clVideoBitRate), u8(c.vb));
        EXPECT_EQ(selected(*p, clFrameSize), u8(c.fs));
        EXPECT_EQ(selected(*p, clFrameRate), u8(c.fr));
        EXPECT_EQ(selected(*p, clAudioEncoder), u8(c.ae));
        EXPECT_EQ(selected(*p, clAudioBitRate), u8(c.ab));
        EXPECT_EQ(selected(*p, clSampleRate), u8(c.sr));
        EXPECT_EQ(selected(*p, clChannels), u8(c.ch));
        EXPECT_EQ(selected(*p, clScalingMode), u8(c.sm));
    }
}

TEST(Presets, ListsKeepTheirDuplicatesAndSpellings)
{
    // Duplicates are kept as they are: row 19's sample-rate list holds 44100 twice, and FS6 holds
    // one size twice.
    const auto dvd = FindFormatPreset(19);
    ASSERT_TRUE(dvd.has_value());
    EXPECT_EQ(dvd->Lists[clSampleRate].Items,
              QStringList({"11025", "22050", "44100", "44100", "48000"}));
    EXPECT_EQ(ValueList("FS6").count(u8("2560*1600")), 2);
    EXPECT_EQ(ValueList("AB5"),
              QStringList({"4.75", "5.15", "5.9", "6.7", "7.4", "7.95", "10.2", "12.2"}));
    // The match is by exact spelling, so VE1 has the encoder name with the blank and not the one
    // without.
    EXPECT_TRUE(ValueList("VE1").contains(u8("MPEG4 视频压缩器")));
    EXPECT_FALSE(ValueList("VE1").contains(u8("MPEG4视频压缩器")));
    EXPECT_EQ(ValueList("VO1").size(), 28);
    EXPECT_EQ(ValueList("VB6").size(), 15);
    // An unknown code gives an empty list, not a failure.
    EXPECT_TRUE(ValueList("XX9").isEmpty());
}

TEST(Presets, PerRowSettings)
{
    struct Case
    {
        int index;
        const char *hint;
        // Only the mov rows name a container.
        const char *container;
        // Only the MPEG rows 19 to 21 and 318 name a disc target: dvd, svcd or vcd.
        const char *disc;
        // True only for the audio rows 200, 209, 323 and 325.
        bool audioOnly;
    };
    // clang-format off
    const Case cases[] = {
        {1, ".avi", "", "", false},
        {4, ".psp.mp4", "", "", false},
        {5, ".psp.mp4", "", "", false},
        {6, ".ipod.mp4", "", "", false},
        {9, ".ipod.mp4", "", "", false},
        {10, ".mp4", "", "", false},
        {17, ".mov", "mov", "", false},
        {19, ".mpg", "", "dvd", false},
        {20, ".mpg", "", "svcd", false},
        {21, ".mpg", "", "vcd", false},
        {106, ".mov", "mov", "", false},
        {300, ".ipod.mp4", "", "", false},
        {310, ".ipod.mp4", "", "", false},
        {311, ".swf", "", "", false},
        {313, ".ipod.mp4", "", "", false},
        {314, ".ipod.mp4", "", "", false},
        {315, ".mov", "mov", "", false},
        {317, ".mp4", "", "", false},
        {318, ".mpg", "", "dvd", false},
        {200, ".mp3", "", "", true},
        {209, ".amr", "", "", true},
        {323, ".mp3", "", "", true},
        {325, ".wav", "", "", true},
        {322, ".avi", "", "", false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const auto p = FindFormatPreset(c.index);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->ExtHint, u8(c.hint));
        EXPECT_EQ(p->Container, u8(c.container));
        EXPECT_EQ(p->DiscTarget, u8(c.disc));
        EXPECT_EQ(p->AudioOnly, c.audioOnly);
    }
}

TEST(Presets, FillDerivesTheOutputFileAndTheMediaKind)
{
    // FillPresets builds the path with the platform separator, so the expected paths are rewritten
    // with it.
    const QString sep = QDir::separator();
    struct Case
    {
        int index;
        const char *source;
        const char *output;
        const char *kind;
    };
    // clang-format off
    const Case cases[] = {
        {300, "/videos/clip.avi", "/out/clip.mp4", "Vedio"},
        {300, "clip.avi", "/out/clip.mp4", "Vedio"}, // no folder part
        {21, "/v/视频 一.rmvb", "/out/视频 一.mpg", "Vedio"}, // Chinese, blank
        {200, "/v/a.b.wav", "/out/a.b.mp3", "Music"}, // last dot only
        {203, "/v/noext", "/out/noext.m4a", "Music"}, // appended
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Only the last suffix of the extension hint is used. Row 300 has the hint ".ipod.mp4", so
        // "clip.avi" becomes "/out/clip.mp4".
        const TPresetFill fill = FillPresets(c.index, u8(c.source), "/out", "old");
        EXPECT_TRUE(fill.HasPreset);
        EXPECT_EQ(fill.OutputFile, u8(c.output).replace('/', sep));
        EXPECT_EQ(fill.MediaKind, u8(c.kind));
        // Video controls are on exactly when the kind is video.
        EXPECT_EQ(fill.VideoControlsEnabled, fill.MediaKind == MediaKindVideo);
    }

    TFormatSettings s;
    s.ChosenVideoFilters = "hflip";
    s.ChosenVideoTag = "XVID";
    s.TVStandard = "PAL";
    const TPresetFill fill = FillPresets(300, "/v/clip.avi", "/out", "old");
    // ApplyPresetFill copies the output file and extension hint, and clears earlier filter, tag
    // and TV-standard choices.
    ApplyPresetFill(s, fill);
    EXPECT_EQ(s.OutputFile, fill.OutputFile);
    EXPECT_EQ(s.OutputExtHint, ".ipod.mp4");
    EXPECT_TRUE(s.ChosenVideoFilters.isEmpty());
    EXPECT_TRUE(s.ChosenVideoTag.isEmpty());
    EXPECT_TRUE(s.TVStandard.isEmpty());
}

TEST(Presets, IndexWithoutRowLeavesListsEmptyAndOutputFileAlone)
{
    // With no preset row, the last argument comes back unchanged as the output file, and the media
    // kind stays video.
    const TPresetFill fill = FillPresets(0, "/v/clip.avi", "/out", "/out/previous.avi");
    EXPECT_FALSE(fill.HasPreset);
    EXPECT_EQ(fill.OutputFile, "/out/previous.avi");
    EXPECT_EQ(fill.MediaKind, MediaKindVideo);
    for (const TListChoice &list : fill.Preset.Lists)
        EXPECT_TRUE(list.Items.isEmpty());
}

TEST(Presets, EncoderChangeAdjustments)
{
    struct Case
    {
        int index;
        const char *encoder;
        // The change depends on the row as well as the encoder. Mjpeg changes the bit rates under
        // row 1 but nothing under row 12.
        const char *list; // "VB", "FS" or "" for no change
        int size;
        const char *selectedItem;
    };
    // clang-format off
    const Case cases[] = {
        {1, "Mjpeg 视频压缩器", "VB", 15, "3000 kbps(高质量)"},
        {3, "Divx 5 视频压缩器", "VB", 8, "528 kbps(中等质量)"},
        {2, "H264/AVC高清视频压缩器", "VB", 8, "528 kbps(中等质量)"},
        {12, "Mjpeg 视频压缩器", "", 0, ""},
        {100, "Divx 视频压缩器", "FS", 4, "176*144"},
        {101, "MPEG4视频压缩器", "FS", 4, "176*144"},
        {100, "XviD 视频压缩器2", "FS", 11, "176*144"},
        {101, "Divx 5 视频压缩器", "FS", 11, "176*144"},
        {100, "MPEG4 视频压缩器", "", 0, ""}, // the blank spelling matches neither group
        {100, "H264/AVC高清视频压缩器", "", 0, ""},
        {102, "Divx 视频压缩器", "", 0, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.encoder);
        const TEncoderAdjustment a = AdjustForEncoder(c.index, u8(c.encoder));
        const std::string list = c.list;
        EXPECT_EQ(a.VideoBitRate.has_value(), list == "VB");
        EXPECT_EQ(a.FrameSize.has_value(), list == "FS");
        // When no list is expected, FrameSize is picked; it is empty, so the item checks below are
        // skipped.
        const auto &changed = list == "VB" ? a.VideoBitRate : a.FrameSize;
        if (changed) {
            EXPECT_EQ(changed->Items.size(), c.size);
            EXPECT_EQ(changed->SelectedText(), u8(c.selectedItem));
        }
    }
    // Row 100 with a Divx encoder gets the 4-item frame-size list; this checks its last entry.
    EXPECT_EQ(AdjustForEncoder(100, u8("Divx 视频压缩器")).FrameSize->Items.last(), "740*567");
}
