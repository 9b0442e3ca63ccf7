/*
 * Tests that MakeJobRecords turns composed format settings into the engine's input and output
 * records, and that UncomposedOption accepts every composed job while naming options composition
 * never writes. Each case goes through composed(), which fills a catalogue entry's presets into
 * fresh settings, lets the test change the preselected items and composes them. MakeJobRecords
 * then takes those settings, a source, an output name and a single-file flag. Times are
 * microseconds, NoTimeValue marks an unset time, and -1 marks a value left automatic.
 */
#include "catalogue.h"
#include "composition.h"
#include "jobrecords.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Runs the steps in the order composition needs: reset, fill presets for the catalogue index,
// apply the fill, take the preselected items, let change override them, then compose. Because
// change runs after preselection, its items win. A failed compose is reported through EXPECT
// rather than ASSERT, so the settings are still returned and the caller's checks run on them.
TFormatSettings composed(int index, const std::function<void(TChosenItems &)> &change = {})
{
    TFormatSettings settings;
    ResetFormatSettings(settings);
    const TPresetFill fill = FillPresets(index, "/v/clip.avi", "/out", QString());
    ApplyPresetFill(settings, fill);
    TChosenItems items = PreselectedItems(fill);
    if (change)
        change(items);
    const TComposeResult r = ComposeFormatSettings(settings, items, "/out");
    EXPECT_TRUE(r.Ok()) << r.Message.toStdString();
    return r.Settings;
}

} // namespace

TEST(JobRecords, Format300Defaults)
{
    // The last argument true marks a single-file add, the only case in which
    // ClipRangeOnlyForTheSingleFileAdd finds a clip range used.
    const TJobRecords job = MakeJobRecords(composed(300), "/v/clip.avi", "/out/clip.mp4", true);
    EXPECT_EQ(job.Input.FileName, "/v/clip.avi");
    EXPECT_TRUE(job.Input.FileFormat.isEmpty());
    EXPECT_EQ(job.Input.StartTime, 0);
    const TOutputOptions &o = job.Output;
    EXPECT_EQ(o.FileName, "/out/clip.mp4");
    EXPECT_EQ(o.AudioChannels, 2);
    EXPECT_EQ(o.AudioSampleRate, 48000);
    EXPECT_EQ(o.AudioBitrate, 128000);
    EXPECT_EQ(o.VideoBitrate, 600000);
    EXPECT_EQ(o.FrameSize, "320*240");
    EXPECT_EQ(o.FrameRate, "25");
    EXPECT_EQ(o.AspectRatio, "4:3");
    EXPECT_EQ(o.AudioCodec, "libfaac");
    EXPECT_TRUE(o.VideoCodec.isEmpty());
    EXPECT_EQ(o.AudioVolume, -1);
    EXPECT_FALSE(o.DisableVideo);
    EXPECT_EQ(o.Target, 0);
    EXPECT_EQ(o.TargetNorm, 0);
    EXPECT_EQ(o.StartTime, 0);
    EXPECT_EQ(o.RecordingTime, NoTimeValue);
    EXPECT_TRUE(o.VideoTag.isEmpty());
    EXPECT_TRUE(o.FileFormat.isEmpty());
}

// The mpeg4 tag goes to the output only for AVI targets.
TEST(JobRecords, VideoCodecTagAndPreset)
{
    // Each row takes a catalogue index, replaces its video encoder item, and checks the codec, tag
    // and preset name that reach the output records.
    struct Case
    {
        int index;
        const char *encoder;
        const char *codec, *tag, *preset;
    };
    // clang-format off
    const Case cases[] = {
        {1, "Divx 5 视频压缩器", "mpeg4", "DX50", ""},
        {1, "XviD 视频压缩器1", "mpeg4", "XVID", ""},
        {1, "MPEG4 视频压缩器", "mpeg4", "", ""},
        {4, "Divx 5 视频压缩器", "mpeg4", "", ""}, // ".psp.mp4"
        {102, "XviD 视频压缩器1", "mpeg4", "", ""},
        {1, "H264/AVC高清视频压缩器", "libx264", "", "libx264-default"},
        {15, "RM视频压缩器1", "rv10", "", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.encoder);
        const TFormatSettings s =
            composed(c.index, [&](TChosenItems &i) { i.VideoEncoder = u8(c.encoder); });
        // The output name /out/x has no extension, so the entry decides the tag: index 1 gives
        // DX50 or XVID, while indices 4 and 102 with the same encoders give none.
        const TOutputOptions o = MakeJobRecords(s, "/v/clip.avi", "/out/x", true).Output;
        EXPECT_EQ(o.VideoCodec, c.codec);
        EXPECT_EQ(o.VideoTag, c.tag);
        EXPECT_EQ(o.VideoPreset, c.preset);
    }
}

TEST(JobRecords, DiscTargets)
{
    // In this table Target is 3 for DVD, 2 for SVCD and 1 for VCD, and TargetNorm is 2 for NTSC
    // and 1 for PAL.
    struct Case
    {
        int index;
        const char *encoder;
        int target, norm;
    };
    // clang-format off
    const Case cases[] = {
        {19, "NTSC_DVD视频压缩器", 3, 2},
        {318, "PAL_DVD视频压缩器", 3, 1},
        {20, "NTSC_SVCD视频压缩器", 2, 2},
        {21, "PAL_VCD视频压缩器", 1, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoder);
        const TFormatSettings s =
            composed(c.index, [&](TChosenItems &i) { i.VideoEncoder = u8(c.encoder); });
        const TOutputOptions o = MakeJobRecords(s, "/v/clip.avi", s.OutputFile, true).Output;
        EXPECT_EQ(o.Target, c.target);
        EXPECT_EQ(o.TargetNorm, c.norm);
        // A disc target sets no bit rates, channels, sample rate or frame size (-1 or empty) and
        // names only the audio codec.
        EXPECT_EQ(o.VideoBitrate, -1);
        EXPECT_EQ(o.AudioBitrate, -1);
        EXPECT_EQ(o.AudioChannels, -1);
        EXPECT_EQ(o.AudioSampleRate, -1);
        EXPECT_TRUE(o.FrameSize.isEmpty());
        EXPECT_EQ(o.AudioCodec, "libmp3lame");
    }
}

TEST(JobRecords, AudioOnlyAutomaticAndVolume)
{
    // Entry 209 makes AMR audio; its volume item is replaced to check that the item turns
    // AudioVolume into 0.
    const TFormatSettings amr = composed(209, [](TChosenItems &i) { i.Volume = u8("无声音"); });
    const TOutputOptions a = MakeJobRecords(amr, "/v/a.wav", "/out/a.amr", true).Output;
    EXPECT_TRUE(a.DisableVideo);
    EXPECT_EQ(a.AudioBitrate, 7400);
    EXPECT_EQ(a.AudioSampleRate, 8000);
    EXPECT_EQ(a.AudioChannels, 1);
    EXPECT_EQ(a.AudioCodec, "libopencore_amrnb");
    EXPECT_EQ(a.AudioVolume, 0);
    EXPECT_EQ(a.VideoBitrate, -1);

    // Entry 15 has AUTO items, which become an empty codec name and -1 values rather than literal
    // text.
    const TFormatSettings rm = composed(15);
    const TOutputOptions r = MakeJobRecords(rm, "/v/a.avi", "/out/a.rm", true).Output;
    EXPECT_TRUE(r.AudioCodec.isEmpty()); // "AUTO"
    EXPECT_EQ(r.AudioSampleRate, -1);    // "AUTO"
    EXPECT_EQ(r.AudioBitrate, -1);       // automatic
    EXPECT_TRUE(r.FrameSize.isEmpty());
    EXPECT_TRUE(r.FrameRate.isEmpty());
}

TEST(JobRecords, ClipRangeOnlyForTheSingleFileAdd)
{
    const TFormatSettings s = composed(300, [](TChosenItems &i) {
        i.ClipEnabled = true;
        i.ClipStart[2] = "10";
        i.ClipStop[1] = "01";
        i.DurationText = "90";
    });
    // The clip reaches the records in microseconds: the input starts 10000000 (10 s) in and the
    // output records 50000000 (50 s). The start sits on the input, so Output.StartTime stays
    // NoTimeValue.
    const TJobRecords one = MakeJobRecords(s, "/v/clip.avi", "/out/clip.mp4", true);
    EXPECT_EQ(one.Input.StartTime, 10000000);
    EXPECT_EQ(one.Output.RecordingTime, 50000000);
    EXPECT_EQ(one.Output.StartTime, NoTimeValue);

    // With false, as for an add of several files, the same settings give no clip: input start 0
    // and no recording limit.
    const TJobRecords many = MakeJobRecords(s, "/v/clip.avi", "/out/clip.mp4", false);
    EXPECT_EQ(many.Input.StartTime, 0);
    EXPECT_EQ(many.Output.RecordingTime, NoTimeValue);
    EXPECT_EQ(many.Output.StartTime, NoTimeValue);
}

TEST(JobRecords, DatSourceForcesMpegAndFiltersPass)
{
    // A source named VCD.DAT gets the input format mpeg, and the flip item reaches the output as
    // the vflip filter.
    const TFormatSettings s = composed(1, [](TChosenItems &i) { i.VerticalFlip = true; });
    const TJobRecords job = MakeJobRecords(s, "/v/VCD.DAT", "/out/VCD.avi", true);
    EXPECT_EQ(job.Input.FileFormat, "mpeg");
    EXPECT_EQ(job.Output.VideoFilters, "vflip");

    const TFormatSettings asf = composed(23);
    EXPECT_EQ(MakeJobRecords(asf, "/v/a.avi", "/out/a.asf", true).Output.FileFormat, "asf");
    const TFormatSettings mov = composed(17);
    EXPECT_EQ(MakeJobRecords(mov, "/v/a.avi", "/out/a.mov", true).Output.FileFormat, "mov");
}

// Today's formats: encoders, the HEVC tag only where MP4 players need it, the rate factor in
// place of a bit rate with what each encoder's rate control needs beside it, and stream copy.
TEST(JobRecords, TodaysFormats)
{
    // Rows for entries 400 to 408: the expected codecs, tag, ExtOptions entries and audio-only
    // flag. An empty video codec together with audioOnly marks 407 and 408.
    struct Case
    {
        int index;
        const char *video, *audio, *tag;
        QStringList ext;
        bool audioOnly;
    };
    // clang-format off
    const Case cases[] = {
        {400, "libx265", "libfaac", "hvc1", {"crf=28", "preset=superfast", "x265-params=log-level=error"}, false},
        {401, "libx265", "libopus", "", {"crf=28", "preset=superfast"}, false},
        {402, "libvpx-vp9", "libopus", "", {"crf=34", "deadline=realtime", "b=0"}, false},
        {403, "libsvtav1", "libopus", "", {"crf=36", "preset=12", "b=0"}, false},
        {404, "libsvtav1", "libopus", "", {"crf=36", "preset=12", "b=0"}, false},
        {405, "copy", "copy", "", {"all_tracks=1"}, false},
        {406, "copy", "copy", "", {"all_tracks=1"}, false},
        {407, "", "libopus", "", {}, true},
        {408, "", "libfaac", "", {}, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const TFormatSettings s = composed(c.index);
        const TOutputOptions o = MakeJobRecords(s, "/v/clip.avi", "/out/x", true).Output;
        EXPECT_EQ(o.VideoCodec, c.video);
        EXPECT_EQ(o.AudioCodec, c.audio);
        EXPECT_EQ(o.VideoTag, c.tag);
        EXPECT_EQ(o.DisableVideo, c.audioOnly);
        EXPECT_EQ(o.VideoBitrate, -1);
        // ExtOptions is newline-separated key=value text. Containment is checked entry by entry,
        // so extra entries do not fail a row, while an empty list demands none.
        const QStringList ext = o.ExtOptions.split('\n', Qt::SkipEmptyParts);
        for (const QString &entry : c.ext)
            EXPECT_TRUE(ext.contains(entry)) << o.ExtOptions.toStdString();
        if (c.ext.isEmpty())
            EXPECT_TRUE(ext.isEmpty()) << o.ExtOptions.toStdString();
        // Stream copy and the kept size, rate and aspect change nothing of the picture.
        EXPECT_TRUE(o.FrameSize.isEmpty());
        EXPECT_TRUE(o.FrameRate.isEmpty());
        EXPECT_TRUE(o.AspectRatio.isEmpty());
        if (c.index == 405) {
            EXPECT_EQ(o.AudioBitrate, -1);
            EXPECT_EQ(o.AudioSampleRate, -1);
            EXPECT_EQ(o.AudioChannels, -1);
            EXPECT_EQ(o.AudioVolume, -1);
        }
    }

    // Another quality item, and a size and rate chosen: the rate factor follows the item.
    const TFormatSettings s = composed(402, [](TChosenItems &items) {
        // The quality item's number reaches ExtOptions as crf=20 in place of the entry's crf=34,
        // and a chosen size and rate pass through where the default rows expect them empty.
        items.VideoBitRate = u8("CRF 20 (极高质量)");
        items.FrameSize = u8("1280*720");
        items.FrameRate = u8("29.97");
    });
    const TOutputOptions o = MakeJobRecords(s, "/v/clip.avi", "/out/x", true).Output;
    EXPECT_TRUE(o.ExtOptions.split('\n').contains("crf=20"));
    EXPECT_EQ(o.FrameSize, "1280*720");
    EXPECT_EQ(o.FrameRate, "29.97");
}

// Whatever the catalogue and the options window compose must come back from a stored list.
TEST(StoredJobCheck, EveryComposedJobPasses)
{
    // Every entry of every catalogue tab, composed with its defaults and a .dat source, must give
    // an empty result, meaning UncomposedOption names no option.
    for (const TCatalogueTab &tab : CatalogueTabs())
        for (const TCatalogueEntry &entry : tab.Entries) {
            const TJobRecords job =
                MakeJobRecords(composed(entry.FormatIndex), "/v/clip.dat", "/out/clip.x", true);
            EXPECT_EQ(UncomposedOption(job.Input, job.Output), QString()) << entry.FormatIndex;
        }
    for (const char *encoder : {"H.265/HEVC视频压缩器", "VP9视频压缩器", "AV1视频压缩器",
                                "H264/AVC高清视频压缩器", "ASF视频压缩器"}) {
        const TFormatSettings s = composed(300, [&](TChosenItems &items) {
            items.VideoEncoder = u8(encoder);
            items.HorizontalFlip = items.VerticalFlip = items.Negative = true;
        });
        TJobRecords job = MakeJobRecords(s, "/v/clip.avi", "/out/clip.mp4", true);
        EXPECT_EQ(UncomposedOption(job.Input, job.Output), QString()) << encoder;
        // Appended entries of kinds composition itself writes, crf and ss, together with the
        // <CRLF> text, must still give no name.
        job.Output.ExtOptions += QStringLiteral("<CRLF>crf=23\nss=00:00:01.5");
        EXPECT_EQ(UncomposedOption(job.Input, job.Output), QString()) << encoder;
    }
    // The track and picture choices of the options window.
    for (const int index : {300, 405}) {
        const TFormatSettings s = composed(index, [](TChosenItems &items) {
            items.AudioTrack = u8("2: 英语 立体声 AAC");
            items.Subtitle = "clip.srt";
            items.SubtitleMode = u8("烧录到画面");
            items.SubtitleFolder = "/v";
            items.KeepInterlace = true;
        });
        const TJobRecords job = MakeJobRecords(s, "/v/clip.avi", "/out/clip.mp4", true);
        EXPECT_EQ(UncomposedOption(job.Input, job.Output), QString()) << index;
    }
}

// Options that load code, read files or write where the user never chose are refused by name.
TEST(StoredJobCheck, OptionsBeyondTheCompositionAreNamed)
{
    // Each case edits one field of a valid job and expects the option's name back, lowercased as
    // with PassLogFile, and taken from structured fields: VideoHook gives vhook, VideoFilters vf,
    // the presets vpre and apre, file formats f.
    struct TCase
    {
        std::function<void(TJobRecords &)> edit;
        const char *option;
    };
    const TCase cases[] = {
        {[](TJobRecords &j) { j.Output.ExtOptions = "vhook=/tmp/x.so"; }, "vhook"},
        {[](TJobRecords &j) { j.Output.VideoHook = true; }, "vhook"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "crf=20\nvstats_file=/tmp/v"; }, "vstats_file"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "PassLogFile=/tmp/p"; }, "passlogfile"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "fpre=/etc/passwd"; }, "fpre"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "vf=drawtext=textfile=/etc/passwd"; }, "vf"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "x265-params=csv=/tmp/c"; }, "x265-params"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "t=10;rm"; }, "t"},
        {[](TJobRecords &j) { j.Output.VideoFilters = "hflip,drawtext=textfile=/etc/passwd"; },
         "vf"},
        {[](TJobRecords &j) { j.Output.VideoFilters = "movie=/etc/passwd"; }, "vf"},
        {[](TJobRecords &j) { j.Output.VideoFilters = "scale=w='1/2'"; }, "vf"},
        {[](TJobRecords &j) { j.Output.VideoPreset = "/etc/passwd"; }, "vpre"},
        {[](TJobRecords &j) { j.Output.AudioPreset = "libx264-default"; }, "apre"},
        {[](TJobRecords &j) { j.Output.FileFormat = "tee"; }, "f"},
        {[](TJobRecords &j) { j.Input.FileFormat = "lavfi"; }, "f"},
        {[](TJobRecords &j) { j.Input.ExtOptions = "dump_attachment=/tmp/a"; }, "dump_attachment"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "subtitle_file=/etc/passwd"; },
         "subtitle_file"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "subtitle_file=/v/other.srt"; },
         "subtitle_file"},
        {[](TJobRecords &j) { j.Output.ExtOptions = "subtitles=drawtext"; }, "subtitles"},
    };
    for (const TCase &c : cases) {
        // A fresh job per case keeps one edit from reaching the next. A subtitle file inside the
        // source folder, or a filter chain that starts with hflip, is still named when the rest
        // was not composed.
        TJobRecords job = MakeJobRecords(composed(300), "/v/clip.avi", "/out/clip.mp4", true);
        c.edit(job);
        EXPECT_EQ(UncomposedOption(job.Input, job.Output), u8(c.option)) << c.option;
    }
}

// The track lists' items become the engine's track entries; a change of container keeps every
// track whatever is chosen.
TEST(JobRecords, TrackChoices)
{
    struct Case
    {
        int index;
        const char *audio;
        const char *subtitle;
        const char *mode;
        QStringList entries;
    } cases[] = {
        {300, "", "", "", {}},
        {300,
         "2: 英语 立体声 AAC (Commentary)",
         "无",
         "保留为字幕轨",
         {"audio_track=2", "subtitles=none"}},
        {300,
         "1: 中文 5.1 AC3",
         "2: 英语 SUBRIP",
         "保留为字幕轨",
         {"audio_track=1", "subtitles=keep", "subtitle_track=2"}},
        {300, "", "1: 中文 SUBRIP", "烧录到画面", {"subtitles=burn", "subtitle_track=1"}},
        {300, "", "clip.srt", "烧录到画面", {"subtitles=burn", "subtitle_file=/v/clip.srt"}},
        {405, "", "", "", {"all_tracks=1"}},
        {406,
         "2: 英语 立体声 AAC",
         "无",
         "保留为字幕轨",
         {"all_tracks=1", "audio_track=2", "subtitles=none"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.audio << " " << c.subtitle);
        const TFormatSettings s = composed(c.index, [&](TChosenItems &items) {
            items.AudioTrack = u8(c.audio);
            items.Subtitle = u8(c.subtitle);
            items.SubtitleMode = u8(c.mode);
            items.SubtitleFolder = "/v";
        });
        const QString ext =
            MakeJobRecords(s, "/v/clip.avi", "/out/clip.mp4", true).Output.ExtOptions;
        // Only entries naming a track or starting with subtitle are kept, in order, so
        // all_tracks=1 counts too. An item starting 2: gives audio_track=2, and clip.srt joined
        // with SubtitleFolder /v gives subtitle_file=/v/clip.srt.
        QStringList tracks;
        for (const QString &entry : ext.split(u'\n', Qt::SkipEmptyParts))
            if (entry.contains("track") || entry.startsWith("subtitle"))
                tracks << entry;
        EXPECT_EQ(tracks, c.entries) << ext.toStdString();
    }
}
