/*
 * Tests preset handling: built-in x264 presets applied through "vpre", name lookup with an encoder
 * prefix, preset files through "fpre", the errors a bad preset file gives, and the "target"
 * tables. Each case starts from ResetOptions so earlier settings do not leak into it. It then
 * applies option pairs and reads the result back from the option state, the per-media holder codec
 * contexts, the log or the error text.
 */
#include "builtinpresets.h"
#include "options_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

// Adds a temporary directory for the preset files that the tests write.
class Presets : public OptionsFixture
{
protected:
    // Writes content to a file in m_dir and returns its full path. If the open fails, the test
    // records a failure, but the path is still returned.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // Lives as long as the fixture, so each test's preset files are removed with it.
    QTemporaryDir m_dir;
};

TEST_F(Presets, EveryBuiltinPresetGivesTheIntendedX264Settings)
{
    // Settings read back from what the encoder wrote, for the presets whose entries differ most.
    // x264 always keeps intra 4x4 analysis, and drops B-frames (with their partitions) at qp 0.
    // clang-format off
    const std::map<std::string, std::vector<std::string>> expected = {
        {"libx264-default", {"cabac=1", "ref=3", "deblock=1:0:0", "analyse=0x3:0x113", "me=hex", "subme=7", "mixed_ref=1", "me_range=16", "chroma_me=1", "trellis=1", "8x8dct=1", "fast_pskip=1", "bframes=3", "b_pyramid=0", "b_adapt=1", "direct=1", "weightb=1", "weightp=2", "keyint=250", "keyint_min=25", "scenecut=40", "qpmin=10", "qpmax=51", "qpstep=4", "ip_ratio=1.41", "qcomp=0.60", "mbtree=1"}},
        {"libx264-baseline", {"cabac=0", "bframes=0", "8x8dct=0", "weightp=0"}},
        {"libx264-medium", {"b_pyramid=2", "subme=7", "mixed_ref=1"}},
        {"libx264-fastfirstpass", {"analyse=0x1:0", "me=dia", "subme=2", "mixed_ref=0", "8x8dct=0", "b_pyramid=0", "weightb=0", "direct=3", "trellis=0"}},
        {"libx264-hq", {"me=umh", "subme=8", "ref=4", "b_adapt=2", "direct=3"}},
        {"libx264-max", {"me=tesa", "subme=10", "me_range=24", "trellis=2", "fast_pskip=0", "ref=16", "analyse=0x3:0x133"}},
        {"libx264-ultrafast", {"cabac=0", "deblock=0:0:0", "analyse=0x1:0", "me=dia", "subme=0", "bframes=0", "ref=1", "scenecut=0", "mbtree=0", "weightp=0"}},
        {"libx264-superfast", {"analyse=0x3:0x3", "mbtree=0", "b_pyramid=2", "mixed_ref=0"}},
        {"libx264-lossless_ultrafast", {"qp=0", "cabac=0"}},
        {"libx264-lossless_max", {"qp=0", "me=esa", "analyse=0x3:0x33"}},
        {"libx264-main", {"8x8dct=0"}},
        {"libx264-ipod320", {"cabac=0", "bframes=0", "vbv_maxrate=768", "vbv_bufsize=3000"}},
    };
    // clang-format on
    ASSERT_EQ(std::size(kBuiltinPresets), 36u);
    // Every built-in preset is applied to freshly reset options with libx264 as the video codec.
    // This way each preset is measured alone rather than on top of the one before.
    for (const TBuiltinPreset &preset : kBuiltinPresets) {
        const std::string name(preset.name);
        m_task.ResetOptions();
        apply({{"vcodec", "libx264"}});
        ASSERT_NO_THROW(m_task.ApplyPreset("vpre", name)) << name;
        const std::string settings = X264SettingsAfterCopy(opt());
        // Any '<' in the settings read back fails the preset, including presets without an entry
        // in the expected map.
        ASSERT_EQ(settings.find('<'), std::string::npos) << name << settings;
        const auto it = expected.find(name);
        // Only 12 of the 36 presets have expected entries; the rest get just the check above.
        if (it == expected.end())
            continue;
        // The space on both sides keeps an entry from matching inside a longer one: " ref=1 " does
        // not match "mixed_ref=1" or "ref=16".
        for (const std::string &setting : it->second)
            EXPECT_NE(settings.find(" " + setting + " "), std::string::npos)
                << name << ": " << setting << " not in" << settings;
    }
}

TEST_F(Presets, LookupByNameEncoderPrefixAndFile)
{
    // The upper-case name still finds the lower-case built-in. subme 7 of libx264-default shows up
    // as me_subpel_quality 7.
    apply({{"vpre", "LIBX264-DEFAULT"}});
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->me_subpel_quality, 7);

    m_task.ResetOptions();
    // "hq" gets the pending video codec name as its prefix and resolves to libx264-hq, which has
    // subme 8.
    apply({{"vcodec", "libx264"}, {"vpre", "hq"}});
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->me_subpel_quality, 8);

    // No video encoder pending: the subtitle encoder's name is the prefix.
    m_task.ResetOptions();
    apply({{"scodec", "libx264"}, {"vpre", "max"}});
    // Resolves to libx264-max, so subme 10.
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->me_subpel_quality, 10);

    m_task.ResetOptions();
    // With no codec given, "hq" gets no prefix and is not found. The message quotes the name as it
    // was given.
    EXPECT_EQ(errorOf("vpre", "hq"), "Preset \"hq\" not found");
    EXPECT_EQ(errorOf("apre", "libx264-nosuch"), "Preset \"libx264-nosuch\" not found");
    // An empty preset name and an empty option name both pass without an error.
    EXPECT_NO_THROW(m_task.ApplyPreset("vpre", ""));
    EXPECT_NO_THROW(m_task.ApplyPreset("", "hq"));

    // The file name has non-ASCII characters and a space. The content has CRLF line ends, a blank
    // line, padding around the lines and spaces around '='. The three checks below show that all
    // of these are accepted.
    const QString file = writeFile(QStringLiteral("预设 one.ffpreset"),
                                   "  b=500000\r\n\r\n  vcodec=mpeg4 \r\ng = 12\n");
    const std::string path = file.toStdString();
    apply({{"fpre", path}});
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->bit_rate, 500000);
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->gop_size, 12);
    // A "vcodec" line in a preset file sets the codec name, as the option would.
    EXPECT_EQ(opt().videoCodecName, "mpeg4");
    // A built-in name given to "fpre" is still a file name.
    EXPECT_EQ(errorOf("fpre", "libx264-hq"), "Preset \"libx264-hq\" not found");
}

TEST_F(Presets, PresetErrors)
{
    struct Case
    {
        QByteArray content;
        std::string message; // %F stands for the file name
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"b=500000\nb500000\n", "%F: Invalid syntax: \"b500000\""},
        {"=5\n", "%F: Invalid syntax: \"=5\""},
        {"g=\n", "%F: Invalid syntax: \"g=\""},
        {"frobnicate=1\n", "%F: Invalid option or argument: \"frobnicate=1\", parsed as " "\"frobnicate\" = \"1\""},
        {"g=many\n", "%F: Invalid option or argument: \"g=many\", parsed as \"g\" = \"many\""},
    };
    // clang-format on
    int n = 0;
    // Each case writes its own file, named 0, 1, 2 and so on. Options are not reset between cases.
    for (const Case &c : cases) {
        const std::string path = writeFile(QString::number(n++), c.content).toStdString();
        std::string message = c.message;
        // Every expected message starts with "%F", so the two characters at position 0 are
        // replaced by the file's path.
        message.replace(0, 2, path);
        EXPECT_EQ(errorOf("fpre", path), message);
    }
    // Settings made before the failing line stay.
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->bit_rate, 500000);
}

// Each target must set frame size, frame rate, rate control, audio and muxer values from its table
// row.
TEST_F(Presets, TargetTables)
{
    struct Case
    {
        std::string target;
        int width, height, rateNum, rateDen, gop;
        std::int64_t bitRate, maxRate, minRate, bufSize, audioBitRate;
        int sampleRate, packetSize;
        std::int64_t muxRate;
        float preload;
        const char *videoCodec;
        const char *audioCodec;
        const char *format;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"pal-vcd", 352, 288, 25, 1, 15, 1150000, 1150000, 1150000, 327680, 224000, 44100, 2324, 1411200, 0.44f, "mpeg1video", "mp2", "vcd"},
        {"ntsc-vcd", 352, 240, 30000, 1001, 18, 1150000, 1150000, 1150000, 327680, 224000, 44100, 2324, 1411200, 0.44f, "mpeg1video", "mp2", "vcd"},
        {"pal-svcd", 480, 576, 25, 1, 15, 2040000, 2516000, 0, 1835008, 224000, 44100, 2324, 0, 0.5f, "mpeg2video", "mp2", "svcd"},
        {"film-svcd", 480, 480, 24000, 1001, 18, 2040000, 2516000, 0, 1835008, 224000, 44100, 2324, 0, 0.5f, "mpeg2video", "mp2", "svcd"},
        {"pal-dvd", 720, 576, 25, 1, 15, 6000000, 9000000, 0, 1835008, 448000, 48000, 2048, 10080000, 0.5f, "mpeg2video", "ac3", "dvd"},
        {"ntsc-dvd", 720, 480, 30000, 1001, 18, 6000000, 9000000, 0, 1835008, 448000, 48000, 2048, 10080000, 0.5f, "mpeg2video", "ac3", "dvd"},
    };
    // clang-format on
    for (const Case &c : cases) {
        m_task.ResetOptions();
        m_log.clear();
        apply({{"target", c.target}});
        const TOptionState &o = opt();
        AVCodecContext *v = holder(AVMEDIA_TYPE_VIDEO);
        AVCodecContext *a = holder(AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(o.frameWidth, c.width) << c.target;
        EXPECT_EQ(o.frameHeight, c.height) << c.target;
        EXPECT_EQ(o.frameRate.num, c.rateNum) << c.target;
        EXPECT_EQ(o.frameRate.den, c.rateDen) << c.target;
        EXPECT_EQ(v->gop_size, c.gop) << c.target;
        EXPECT_EQ(v->bit_rate, c.bitRate) << c.target;
        EXPECT_EQ(v->rc_max_rate, c.maxRate) << c.target;
        EXPECT_EQ(v->rc_min_rate, c.minRate) << c.target;
        EXPECT_EQ(v->rc_buffer_size, c.bufSize) << c.target;
        EXPECT_EQ(a->bit_rate, c.audioBitRate) << c.target;
        EXPECT_EQ(o.audioSampleRate, c.sampleRate) << c.target;
        EXPECT_EQ(o.audioChannels, 2) << c.target;
        EXPECT_EQ(o.holders.format->packet_size, unsigned(c.packetSize)) << c.target;
        // A muxRate of 0 in the SVCD rows means muxrate is not checked for them.
        if (c.muxRate)
            EXPECT_EQ(intOption(o.holders.format.get(), "muxrate"), c.muxRate) << c.target;
        EXPECT_FLOAT_EQ(o.muxPreload, c.preload) << c.target;
        EXPECT_EQ(o.videoCodecName, c.videoCodec) << c.target;
        EXPECT_EQ(o.audioCodecName, c.audioCodec) << c.target;
        EXPECT_EQ(o.formatName, c.format) << c.target;
        // The norm is part of each target name, so nothing may be logged about assuming one.
        EXPECT_FALSE(loggedContaining("for target.")) << c.target;
    }
    // The SVCD scan offset reaches a real MPEG-2 encoder.
    m_task.ResetOptions();
    apply({{"target", "pal-svcd"}});
    // pal-svcd with no aspect given assumes 4:3 and logs this at info level.
    EXPECT_NEAR(opt().frameAspectRatio, 4.0f / 3.0f, 1e-5);
    EXPECT_TRUE(logged(llInfo, "Assuming 4:3 for aspect ratio"));
    AVCodecContext *enc =
        ff::avcodec_alloc_context3(ff::avcodec_find_encoder_by_name("mpeg2video"));
    // The generic options are copied into a real mpeg2video encoder context. This shows that
    // scan_offset 1 and the SVCD max rate reach the encoder.
    CopyGenericOptions(opt(), holder(AVMEDIA_TYPE_VIDEO), enc,
                       AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(intOption(enc, "scan_offset"), 1);
    EXPECT_EQ(enc->rc_max_rate, 2516000);
    ff::avcodec_free_context(&enc);
}

TEST_F(Presets, TargetNormDetectionAndChannels)
{
    struct Case
    {
        // Options applied before the target; the frame rate in them drives norm detection.
        Options before;
        std::string target, norm, fallback;
        int width;
        const char *assumed; // logged norm, or null
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{{"r", "30000/1001"}}, "dvd", "auto", "pal", 720 * 480, "NTSC"},
        {{{"r", "29.97"}}, "dvd", "auto", "pal", 720 * 480, "NTSC"},
        {{{"r", "24000/1001"}}, "dvd", "auto", "pal", 720 * 480, "NTSC"},
        {{{"r", "25"}}, "dvd", "auto", "ntsc", 720 * 576, "PAL"},
        {{{"r", "15"}}, "dvd", "auto", "pal", 720 * 576, "PAL"},
        {{{"r", "15"}}, "dvd", "auto", "ntsc", 720 * 480, "NTSC"},
        {{{"r", "15"}}, "dvd", "other", "film", 720 * 480, "NTSC"},
        {{{"r", "15"}, {"v", "0"}}, "dvd", "auto", "ntsc", 720 * 480, nullptr},
        {{}, "dvd", "pal", "ntsc", 720 * 576, nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        m_task.ResetOptions();
        m_log.clear();
        apply(c.before);
        // Traced from the rows: with norm "auto", a 30000/1001, 29.97 or 24000/1001 rate gives
        // NTSC and 25 gives PAL, whatever the fallback. Rate 15 matches neither, so the fallback
        // decides: "pal" gives 576 lines, "ntsc" 480. Norm "other" with fallback "film" also gives
        // 480 lines and logs NTSC. Norm "pal" is taken as given and nothing is logged.
        ASSERT_NO_THROW(m_task.ApplyTargetPreset(c.target, c.norm, c.fallback));
        // The frame area is compared, for example 720*480 = 345600 against 720*576 = 414720, so
        // one number tells the two norms apart.
        EXPECT_EQ(opt().frameWidth * opt().frameHeight, c.width) << c.norm << "/" << c.fallback;
        if (c.assumed)
            EXPECT_TRUE(logged(llVerbose, QStringLiteral("Assuming %1 for target.").arg(c.assumed)))
                << c.assumed;
        else
            EXPECT_FALSE(loggedContaining("for target."));
    }
    m_task.ResetOptions();
    apply({{"r", "15"}});
    // "bluray" is not a known target type, even with a detectable rate.
    EXPECT_EQ(errorOf("target", "bluray"), "Unknown target type");
    m_task.ResetOptions();
    // A norm prefix with nothing after it is an unknown type too.
    EXPECT_EQ(errorOf("target", "ntsc-"), "Unknown target type");

    struct ChannelCase
    {
        std::string target;
        int before;
        int after;
    };
    // Traced from the rows: VCD always ends with 2 channels. SVCD and DVD keep 6 channels but
    // raise 1 to 2. pal-dv lowers 6 to 2.
    for (const ChannelCase &c : std::vector<ChannelCase>{{"pal-vcd", 1, 2},
                                                         {"pal-vcd", 6, 2},
                                                         {"pal-svcd", 6, 6},
                                                         {"pal-svcd", 1, 2},
                                                         {"pal-dvd", 1, 2},
                                                         {"pal-dvd", 6, 6},
                                                         {"pal-dv", 6, 2}}) {
        m_task.ResetOptions();
        // Set straight on the option state so that the target sees an earlier channel count.
        opt().audioChannels = c.before;
        apply({{"target", c.target}});
        EXPECT_EQ(opt().audioChannels, c.after) << c.target << " " << c.before;
    }

    m_task.ResetOptions();
    // An aspect given before the target is kept. Without one, pal-dvd assumes 16:9 and logs it.
    apply({{"aspect", "2.35"}, {"target", "pal-dvd"}});
    EXPECT_FLOAT_EQ(opt().frameAspectRatio, 2.35f);
    m_task.ResetOptions();
    m_log.clear();
    apply({{"target", "pal-dvd"}});
    EXPECT_NEAR(opt().frameAspectRatio, 16.0f / 9.0f, 1e-5);
    EXPECT_TRUE(logged(llInfo, "Assuming 16:9 for aspect ratio"));
}

TEST_F(Presets, DvTargets)
{
    struct Case
    {
        std::string target;
        AVPixelFormat pixFmt;
        int height;
    };
    // Each DV target sets its pixel format and height.
    for (const Case &c : std::vector<Case>{{"pal-dv", AV_PIX_FMT_YUV420P, 576},
                                           {"ntsc-dv", AV_PIX_FMT_YUV411P, 480},
                                           {"pal-dv50", AV_PIX_FMT_YUV422P, 576},
                                           {"ntsc-dv50", AV_PIX_FMT_YUV422P, 480}}) {
        m_task.ResetOptions();
        // A video codec given before a DV target stays as given (mpeg4), and no aspect ratio is
        // assumed, so it stays 0.
        apply({{"vcodec", "mpeg4"}, {"target", c.target}});
        EXPECT_EQ(opt().framePixFmt, c.pixFmt) << c.target;
        EXPECT_EQ(opt().frameHeight, c.height) << c.target;
        EXPECT_EQ(opt().formatName, "dv") << c.target;
        EXPECT_EQ(opt().audioSampleRate, 48000) << c.target;
        EXPECT_EQ(opt().videoCodecName, "mpeg4") << c.target;
        EXPECT_FLOAT_EQ(opt().frameAspectRatio, 0.0f) << c.target;
    }
}
