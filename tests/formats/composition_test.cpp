/*
 * Tests how the options window turns a format's presets and the user's item choices into final
 * conversion settings. Each case goes through confirm, which follows the window's order of calls:
 * reset the settings, fill presets for a fixed source, apply the fill, preselect items, let the
 * case change them, then compose. The checks cover the mapping of encoder items to codecs, tags
 * and containers, volume scaling, AMR rates, disc targets, filter order and clip-range validation
 * with its errors. Separate tests cover a format without presets, a repeated confirmation, and the
 * duration and input-format helpers.
 */
#include "composition.h"
#include "valuelists.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Item texts and expectations are written as UTF-8 literals and compared as QString.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

QString outPath(const char *name)
{
    // QDir::separator is the native separator, so the expected output paths match what composition
    // builds on each platform.
    return QStringLiteral("/out") + QDir::separator() + u8(name);
}

// The options window shown for format index `index` and the source /v/clip.avi, then confirmed
// after `change` adjusted its items.
TComposeResult confirm(int index, const std::function<void(TChosenItems &)> &change = {})
{
    TFormatSettings settings;
    settings.FormatIndex = index;
    ResetFormatSettings(settings);
    // The presets depend on the format index, the source path, the output directory and the output
    // file currently in the settings.
    const TPresetFill fill = FillPresets(index, "/v/clip.avi", "/out", settings.OutputFile);
    ApplyPresetFill(settings, fill);
    TChosenItems items = PreselectedItems(fill);
    // An empty std::function would throw std::bad_function_call if called, so cases with no change
    // skip the call.
    if (change)
        change(items);
    return ComposeFormatSettings(settings, items, "/out");
}

} // namespace

TEST(Composition, Format300Defaults)
{
    const TComposeResult r = confirm(300);
    // On failure, the composition's own message is printed next to the assertion.
    ASSERT_TRUE(r.Ok()) << r.Message.toStdString();
    const TFormatSettings &s = r.Settings;
    EXPECT_EQ(s.Channels, "2");
    EXPECT_EQ(s.SampleRate, "48000");
    EXPECT_EQ(s.ChosenAudioBitRate, 128000);
    EXPECT_EQ(s.ChosenFrameSize, "320*240");
    EXPECT_EQ(s.ChosenFrameRate, "25");
    EXPECT_EQ(s.Aspect, "4:3");
    EXPECT_EQ(s.ChosenVideoBitRate, 600000);
    EXPECT_TRUE(s.ChosenVideoCodec.isEmpty()); // "MPEG4视频压缩器" names no encoder
    EXPECT_EQ(s.ChosenAudioCodec, "libfaac");
    EXPECT_EQ(s.Volume, "256");
    EXPECT_EQ(s.AudioOnly, 0);
    EXPECT_EQ(s.ClipMode, "NoSelect");
    EXPECT_EQ(s.ClipStart, 0);
    EXPECT_EQ(s.OutputFile, outPath("clip.mp4"));
    // The hint keeps a double extension while the output file itself ends only in .mp4.
    EXPECT_EQ(s.OutputExtHint, ".ipod.mp4");
    EXPECT_TRUE(s.ChosenTarget.isEmpty());
}

TEST(Composition, VideoEncoderItems)
{
    struct Case
    {
        int index;
        const char *item;
        const char *codec;
        const char *tag;
        const char *container;
    };
    // clang-format off
    const Case cases[] = {
        {1, "Divx 5 视频压缩器", "mpeg4", "DX50", ""},
        {1, "XviD 视频压缩器1", "mpeg4", "XVID", ""},
        {1, "XviD 视频压缩器2", "libxvid", "", ""},
        {1, "MPEG4 视频压缩器", "mpeg4", "", ""},
        {1, "Divx 视频压缩器", "msmpeg4", "", ""},
        {1, "Mjpeg 视频压缩器", "mjpeg", "", ""},
        {1, "H264/AVC高清视频压缩器", "libx264", "", ""},
        {15, "RM视频压缩器2", "rv20", "", ""},
        {18, "MPEG视频压缩器", "mpeg1video", "", ""},
        {316, "MPEG2视频压缩器", "mpeg2video", "", ""},
        {22, "WMV视频压缩器", "wmv2", "", ""},
        {23, "ASF视频压缩器", "msmpeg4", "", "asf"},
        {17, "QuickTime视频压缩器", "", "", "mov"},
        {13, "FLASH格式视频压缩器", "", "", ""},
        {300, "MPEG4视频压缩器", "", "", ""},
        {200, "该格式无视频", "", "", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        const TComposeResult r =
            confirm(c.index, [&](TChosenItems &i) { i.VideoEncoder = u8(c.item); });
        ASSERT_TRUE(r.Ok());
        // An expectation of "" compares equal to a null QString, so the fields these cases leave
        // unset pass.
        EXPECT_EQ(r.Settings.ChosenVideoCodec, u8(c.codec));
        EXPECT_EQ(r.Settings.ChosenVideoTag, u8(c.tag));
        EXPECT_EQ(r.Settings.OutputFormat, u8(c.container));
    }
}

TEST(Composition, AudioEncoderItems)
{
    struct Case
    {
        const char *item;
        const char *codec;
    };
    // clang-format off
    const Case cases[] = {
        {"MP3音频编码器", "libmp3lame"},
        {"Flac音频编码器", "flac"},
        {"AAC音频编码器", "libfaac"},
        {"AC3音频编码器", "ac3"},
        {"自动音频编码器", "AUTO"},
        {"WMV音频编码器", "wmav2"},
        {"WMA音频编码器", "wmav2"},
        {"ASF音频编码器1", "wmav2"},
        {"ASF音频编码器2", "wmav1"},
        {"OGG音频编码器", "libvorbis"},
        {"AMR音频编码器", "libopencore_amrnb"},
        {"AWB音频编码器", "libopencore_amrnb"},
        {"WAVE音频编码器", ""},
        {"RM音频编码器", ""},
        {"MP2音频编码器", ""},
        {"无", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        const TComposeResult r = confirm(1, [&](TChosenItems &i) { i.AudioEncoder = u8(c.item); });
        // All items are tried on format 1. "AUTO" is expected literally, and the WAVE, RM, MP2 and
        // 无 items leave the codec empty.
        EXPECT_EQ(r.Settings.ChosenAudioCodec, u8(c.codec));
    }
}

// Every volume item against 256 × its factor, derived from the item's own words.
TEST(Composition, VolumeItemsAre256TimesTheirFactor)
{
    // The expected factor is parsed from each item's text. mid(4) skips the four-character prefix
    // and chopped(1) drops the one-character unit. An item that matches no branch keeps factor 1,
    // giving 256.
    for (const QString &item : ValueList("VO1")) {
        SCOPED_TRACE(item.toStdString());
        double factor = 1.0;
        if (item == u8("无声音"))
            factor = 0.0;
        else if (item.startsWith(u8("音量降低")))
            factor = 1.0 - item.mid(4).chopped(1).toDouble() / 100.0;
        else if (item.endsWith(u8("倍")))
            factor = 1.0 + item.mid(4).chopped(1).toDouble();
        else if (item.startsWith(u8("音量增加")))
            factor = 1.0 + item.mid(4).chopped(1).toDouble() / 100.0;
        const TComposeResult r = confirm(300, [&](TChosenItems &i) { i.Volume = item; });
        // std::lround rounds halves away from zero, so a fractional product such as 256 × 0.75 =
        // 192 or one ending in .5 gets a single expected integer.
        EXPECT_EQ(r.Settings.Volume, QString::number(std::lround(256.0 * factor)));
    }
}

TEST(Composition, AmrRatesAndAudioOnly)
{
    // Expected bits per second for the eight AMR rate items, in list order; the item "12.2" maps
    // to 12200.
    const int expected[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    const QStringList rates = ValueList("AB5");
    ASSERT_EQ(rates.size(), int(std::size(expected)));
    for (int i = 0; i < rates.size(); ++i) {
        const TComposeResult r = confirm(209, [&](TChosenItems &c) { c.AudioBitRate = rates[i]; });
        EXPECT_EQ(r.Settings.ChosenAudioBitRate, expected[i]) << rates[i].toStdString();
    }
    const TComposeResult r = confirm(209, [](TChosenItems &c) { c.AudioBitRate = "12.2"; });
    // Format 209 composes to audio only: 8000 Hz mono, the video bit rate left at BitRateNotSet,
    // and no frame size or aspect.
    EXPECT_EQ(r.Settings.SampleRate, "8000");
    EXPECT_EQ(r.Settings.Channels, "1");
    EXPECT_EQ(r.Settings.AudioOnly, 1);
    EXPECT_EQ(r.Settings.ChosenVideoBitRate, BitRateNotSet);
    EXPECT_TRUE(r.Settings.ChosenFrameSize.isEmpty());
    EXPECT_TRUE(r.Settings.Aspect.isEmpty());
}

TEST(Composition, DiscEncoderResetsTheVideoChoices)
{
    // Format 19 with a DVD encoder item: the target and TV standard come from the item, and the
    // stream choices made before it are cleared.
    const TComposeResult r = confirm(19, [](TChosenItems &i) {
        i.VideoEncoder = u8("NTSC_DVD视频压缩器");
        i.Volume = u8("音量增加1倍");
        i.HorizontalFlip = true;
    });
    ASSERT_TRUE(r.Ok());
    const TFormatSettings &s = r.Settings;
    EXPECT_EQ(s.ChosenTarget, "dvd");
    EXPECT_EQ(s.TVStandard, "NTSC");
    for (const QString *cleared :
         {&s.Channels, &s.SampleRate, &s.ChosenFrameSize, &s.ChosenFrameRate, &s.Aspect,
          &s.ChosenVideoCodec, &s.ChosenVideoTag, &s.OutputFormat})
        EXPECT_TRUE(cleared->isEmpty());
    EXPECT_EQ(s.ChosenVideoBitRate, BitRateNotSet);
    EXPECT_EQ(s.ChosenAudioBitRate, BitRateNotSet);
    EXPECT_EQ(s.ChosenAudioCodec, "libmp3lame"); // chosen after the reset
    EXPECT_EQ(s.Volume, "512");                  // also chosen after the reset
    // The picture effects still produce their filter after the reset.
    EXPECT_EQ(s.ChosenVideoFilters, "hflip");
    // The TV standard is appended to the output name, and the extension becomes .mpg.
    EXPECT_EQ(s.OutputFile, outPath("clip_NTSC.mpg"));

    // Format 21 with its preselected items composes a PAL VCD in the same way.
    const TComposeResult vcd = confirm(21);
    EXPECT_EQ(vcd.Settings.ChosenTarget, "vcd");
    EXPECT_EQ(vcd.Settings.TVStandard, "PAL");
    EXPECT_EQ(vcd.Settings.OutputFile, outPath("clip_PAL.mpg"));
}

TEST(Composition, PictureEffectsInFixedOrder)
{
    struct Case
    {
        bool h, v, n;
        const char *filters;
    };
    // clang-format off
    const Case cases[] = {
        {false, false, false, ""},
        {false, true, true, "vflip,negate"},
        {true, false, true, "hflip,negate"},
        {true, true, true, "hflip,vflip,negate"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Filters are always joined in the order hflip, vflip, negate, whichever subset is on, and
        // none at all gives an empty string.
        const TComposeResult r = confirm(1, [&](TChosenItems &i) {
            i.HorizontalFlip = c.h;
            i.VerticalFlip = c.v;
            i.Negative = c.n;
        });
        EXPECT_EQ(r.Settings.ChosenVideoFilters, c.filters);
    }
}

TEST(Composition, ClipRange)
{
    // Start and stop are hour, minute and second texts. Clip start and length come back in
    // milliseconds, or -1 when refused: 10 s to 60 s gives start 10000 and length 50000. Empty
    // fields count as zero, and a stop equal to the duration is allowed while one second more is
    // refused. Start equal to stop is refused. Minutes above 59 are accepted: 0:75:0 is 4500 s,
    // and a stop of 1:16:0 is 4560 s, giving length 60000. An empty duration or non-digit text is
    // a conversion error.
    struct Case
    {
        std::array<const char *, 3> start;
        std::array<const char *, 3> stop;
        const char *duration;
        TComposeError error;
        qint64 clipStart, clipLength;
    };
    // clang-format off
    const Case cases[] = {
        {{"00", "00", "10"}, {"00", "01", "00"}, "90", ceNone, 10000, 50000},
        {{"", "", ""}, {"00", "01", "30"}, "90", ceNone, 0, 90000}, // stop = duration
        {{"0", "0", "0"}, {"00", "01", "31"}, "90", ceStopAfterDuration, -1, -1},
        {{"00", "01", "00"}, {"00", "00", "60"}, "90", ceStopNotAfterStart, -1, -1},
        {{"00", "01", "10"}, {"00", "01", "00"}, "90", ceStopNotAfterStart, -1, -1},
        {{"0", "75", "0"}, {"1", "16", "0"}, "4560", ceNone, 4500000, 60000}, // 75 minutes
        {{"00", "00", "00"}, {"00", "00", "05"}, "", ceConversion, -1, -1}, // no duration read
        {{"00", "ab", "00"}, {"00", "00", "05"}, "90", ceConversion, -1, -1}, // pasted text
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stop[1] << ":" << c.stop[2] << " of " << c.duration);
        const TComposeResult r = confirm(300, [&](TChosenItems &i) {
            i.ClipEnabled = true;
            for (int k = 0; k < 3; ++k) {
                i.ClipStart[k] = c.start[k];
                i.ClipStop[k] = c.stop[k];
            }
            i.DurationText = c.duration;
        });
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.Settings.ClipStart, c.clipStart);
        EXPECT_EQ(r.Settings.ClipLength, c.clipLength);
        // The clip mode is set to ClipModeSelect only when the range is accepted; otherwise it
        // stays empty.
        EXPECT_EQ(r.Settings.ClipMode, c.error == ceNone ? ClipModeSelect : QString());
        if (c.error == ceStopAfterDuration) {
            EXPECT_EQ(r.Message, u8("截取时间设置错误，不允许停止时间大于时间长度！"));
        }
        if (c.error == ceStopNotAfterStart) {
            EXPECT_EQ(r.Message, u8("截取时间设置错误，不允许起始时间大于等于停止时间！"));
        }
        EXPECT_EQ(r.Settings.ChosenVideoBitRate, 600000); // steps 1-13 run before the clip check
    }
}

// A format index without a preset leaves every list empty: the audio bit rate cannot be read and
// the composition stops there, naming the text.
TEST(Composition, EmptyListsStopAtTheAudioBitRate)
{
    const TComposeResult r = confirm(0);
    EXPECT_EQ(r.Error, ceConversion);
    EXPECT_EQ(r.Message, "'' is not a valid integer value");
    EXPECT_EQ(r.Settings.ChosenVideoBitRate, -1); // step 7 was not reached
    // No clip mode is set, because composition stops at the audio bit rate before reaching the
    // clip step.
    EXPECT_TRUE(r.Settings.ClipMode.isEmpty());
}

// Confirming again after a refused clip range composes the same settings as the first time.
TEST(Composition, SecondConfirmationAfterARefusedClipRepeatsNothing)
{
    TFormatSettings settings;
    ResetFormatSettings(settings);
    // The output file is passed empty, so the presets choose one.
    const TPresetFill fill = FillPresets(19, "/v/clip.avi", "/out", QString());
    ApplyPresetFill(settings, fill);
    TChosenItems items = PreselectedItems(fill);
    items.VerticalFlip = true;
    items.Negative = true;
    items.ClipEnabled = true;
    // A stop of 99 s against a duration of 10 s is refused with ceStopAfterDuration.
    items.ClipStop[2] = "99";
    items.DurationText = "10";
    const TComposeResult first = ComposeFormatSettings(settings, items, "/out");
    EXPECT_EQ(first.Error, ceStopAfterDuration);
    items.ClipStop[2] = "05";
    // The settings returned by the refused attempt are fed back in. The filters must come out
    // once, which shows they are rebuilt from the items rather than appended to the earlier value.
    const TComposeResult second = ComposeFormatSettings(first.Settings, items, "/out");
    ASSERT_TRUE(second.Ok());
    EXPECT_EQ(second.Settings.ChosenVideoFilters, "vflip,negate");
}

TEST(Composition, DurationForTheClipEdits)
{
    struct Case
    {
        // The duration text is whole seconds, truncated: 205040000 µs is 205 s, shown as 00:03:25.
        // 3599999999 µs stays at 00:59:59, and hours may exceed two digits, as in 100.
        qint64 us;
        const char *text, *h, *m, *s;
    };
    // clang-format off
    const Case cases[] = {
        {0, "0", "00", "00", "00"},
        {205040000, "205", "00", "03", "25"},
        {3599999999, "3599", "00", "59", "59"},
        {3600000000, "3600", "01", "00", "00"},
        {360000000000, "360000", "100", "00", "00"},
    };
    // clang-format on
    for (const Case &c : cases) {
        const auto d = ClipDurationFromMicroseconds(c.us);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->DurationText, c.text);
        EXPECT_EQ(d->Hours, c.h);
        EXPECT_EQ(d->Minutes, c.m);
        EXPECT_EQ(d->Seconds, c.s);
    }
    // The smallest qint64 yields no duration.
    EXPECT_FALSE(ClipDurationFromMicroseconds(std::numeric_limits<qint64>::min()).has_value());
}

TEST(Composition, InputFormatForDatSources)
{
    // Only a final .dat suffix, in any case, selects the mpeg input format; a suffix after it, or
    // a bare name "dat" with no dot, gives an empty string.
    EXPECT_EQ(InputFormatForSource("/v/a.dat"), "mpeg");
    EXPECT_EQ(InputFormatForSource("/v/A.DAT"), "mpeg");
    EXPECT_EQ(InputFormatForSource("/v/a.dat.avi"), "");
    EXPECT_EQ(InputFormatForSource("/v/dat"), "");
}
