/*
 * Tests how generic name/value options set on a task are resolved to the video, audio, format and
 * scaler option holders, how refused values are logged rather than raised, and how remembered
 * values reach real codec and format contexts filtered by option flags. The last test checks the
 * compatibility layer that renames legacy encoders and filters and rewrites legacy options into
 * current ones. Each test starts from the state OptionsFixture sets up, and the holders it reads
 * through opt() and holder() are the ones m_task writes into.
 */
#include "compat.h"
#include "options_support.h"

// Adds nothing to OptionsFixture; it only gives these tests their own suite name.
class GenericOptions : public OptionsFixture
{
};

TEST_F(GenericOptions, LookupOrderAndPrefixRetry)
{
    // Blanks around the name and value are dropped, since gop_size later reads 100.
    EXPECT_TRUE(m_task.SetGenericOption(" g ", " 100 "));
    EXPECT_TRUE(m_task.SetGenericOption("ab", "128000"));
    EXPECT_TRUE(m_task.SetGenericOption("b", "800000"));
    EXPECT_TRUE(m_task.SetGenericOption("packetsize", "2324"));
    EXPECT_TRUE(m_task.SetGenericOption("sws_flags", "bilinear"));
    // A "v" or "a" prefix that matches no option is retried without it, for that medium only:
    // video qmin becomes 5 while audio keeps its 2, and the name is recorded as "qmin".
    EXPECT_TRUE(m_task.SetGenericOption("vqmin", "5"));
    EXPECT_TRUE(m_task.SetGenericOption("aflags", "+qscale"));

    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->gop_size, 100);
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->bit_rate, 800000);
    // "b" is the video bit rate; audio keeps its own "ab".
    EXPECT_EQ(holder(AVMEDIA_TYPE_AUDIO)->bit_rate, 128000);
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->qmin, 5);
    EXPECT_EQ(holder(AVMEDIA_TYPE_AUDIO)->qmin, 2);
    EXPECT_TRUE(holder(AVMEDIA_TYPE_AUDIO)->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_FALSE(holder(AVMEDIA_TYPE_VIDEO)->flags & AV_CODEC_FLAG_QSCALE);
    // Options no codec has, such as packetsize and sws_flags, land in the format and scaler
    // holders instead.
    EXPECT_EQ(opt().holders.format->packet_size, 2324u);
    EXPECT_EQ(intOption(opt().holders.sws.get(), "sws_flags"), SWS_BILINEAR);
    // The names are recorded in the order they were set, after any prefix was stripped.
    EXPECT_EQ(opt().holders.names, (std::vector<std::string>{"g", "ab", "b", "packetsize",
                                                             "sws_flags", "qmin", "flags"}));
}

TEST_F(GenericOptions, RefusedAndUnknownValuesAreLoggedNotRaised)
{
    // A value the option cannot parse returns false and is reported at error level.
    EXPECT_FALSE(m_task.SetGenericOption("g", "many"));
    EXPECT_TRUE(logged(llError, "Invalid value \"many\" for option \"g\""));
    EXPECT_FALSE(m_task.SetGenericOption("frobnicate", "1"));
    // An empty name or a blank value is refused too, and none of the refusals records a name.
    EXPECT_FALSE(m_task.SetGenericOption("", "1"));
    EXPECT_FALSE(m_task.SetGenericOption("g", "  "));
    EXPECT_TRUE(opt().holders.names.empty());
    // ApplyOption takes the same bad input without throwing.
    EXPECT_NO_THROW(m_task.ApplyOption("g", "many"));
    EXPECT_NO_THROW(m_task.ApplyOption("frobnicate", "1"));
}

TEST_F(GenericOptions, DebugFlagRaisesTheLogLevel)
{
    DefaultLogger()->SetLogLevel(llInfo);
    // Setting "debug" to any flag here lifts the logger from llInfo to llDebug.
    EXPECT_TRUE(m_task.SetGenericOption("debug", "pict"));
    EXPECT_EQ(DefaultLogger()->LogLevel(), llDebug);
}

TEST_F(GenericOptions, RememberedOptionsReachRealContextsByFlags)
{
    apply({{"g", "100"},
           {"ab", "96000"},
           {"vb", "700000"},
           {"packetsize", "2048"},
           {"f", "dvd"},
           {"muxrate", "10080000"},
           {"flags", "+gray"}});

    AVCodecContext *video = ff::avcodec_alloc_context3(ff::avcodec_find_encoder_by_name("mpeg4"));
    // Only options whose flags include those passed reach the context: video encoding takes g, vb
    // and the gray flag.
    CopyGenericOptions(opt(), holder(AVMEDIA_TYPE_VIDEO), video,
                       AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->gop_size, 100);
    EXPECT_EQ(video->bit_rate, 700000);
    EXPECT_TRUE(video->flags & AV_CODEC_FLAG_GRAY);
    ff::avcodec_free_context(&video);

    AVCodecContext *audio = ff::avcodec_alloc_context3(ff::avcodec_find_encoder_by_name("mp2"));
    CopyGenericOptions(opt(), holder(AVMEDIA_TYPE_AUDIO), audio,
                       AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(audio->bit_rate, 96000);
    // g is a video option, so the mp2 encoder does not get gop_size 100 from it.
    EXPECT_NE(audio->gop_size, 100);
    ff::avcodec_free_context(&audio);

    // Decoders take only options marked for decoding: a bit rate is not one.
    AVCodecContext *decoder = ff::avcodec_alloc_context3(ff::avcodec_find_decoder_by_name("mpeg4"));
    CopyGenericOptions(opt(), holder(AVMEDIA_TYPE_VIDEO), decoder,
                       AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    // The gray flag is marked for decoding as well, so the decoder gets it while the bit rate
    // stays out.
    EXPECT_NE(decoder->bit_rate, 700000);
    EXPECT_TRUE(decoder->flags & AV_CODEC_FLAG_GRAY);
    ff::avcodec_free_context(&decoder);

    AVFormatContext *output = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&output, nullptr, "dvd", nullptr), 0);
    // muxrate is private to the muxer, so it is read back through intOption rather than a field.
    CopyGenericOptions(opt(), opt().holders.format.get(), output, AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(output->packet_size, 2048u);
    EXPECT_EQ(intOption(output, "muxrate"), 10080000);
    ff::avformat_free_context(output);
}

TEST_F(GenericOptions, ValuesSurviveWhenAnEncoderIsChosenLater)
{
    // The flags value arrives after the encoder has changed twice; scan_offset belongs to
    // mpeg2video and is still set, and g keeps 33.
    apply({{"g", "33"},
           {"vcodec", "libx264"},
           {"crf", "18"},
           {"vcodec", "mpeg2video"},
           {"flags", "+scan_offset"}});
    EXPECT_EQ(holder(AVMEDIA_TYPE_VIDEO)->gop_size, 33);
    EXPECT_EQ(intOption(holder(AVMEDIA_TYPE_VIDEO), "scan_offset"), 1);

    // Private options set before any encoder or container is known wait for one that has them.
    m_task.ResetOptions();
    // sc_threshold precedes any encoder and muxrate any container, yet both appear once mpeg4 and
    // the vcd muxer exist.
    apply({{"sc_threshold", "30"}, {"muxrate", "1411200"}, {"vcodec", "mpeg4"}});
    EXPECT_EQ(intOption(holder(AVMEDIA_TYPE_VIDEO), "sc_threshold"), 30);
    AVFormatContext *output = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&output, nullptr, "vcd", nullptr), 0);
    CopyGenericOptions(opt(), opt().holders.format.get(), output, AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(intOption(output, "muxrate"), 1411200);
    ff::avformat_free_context(output);
}

TEST(Compat, NamesAndValues)
{
    // Legacy names map to current ones, and names with no mapping come back unchanged.
    EXPECT_EQ(CompatEncoderName("libfaac"), "aac");
    EXPECT_EQ(CompatEncoderName("libopencore_amrnb"), "libopencore_amrnb");
    EXPECT_EQ(CompatEncoderName("libx264"), "libx264");
    EXPECT_EQ(CompatBitstreamFilterName("mp3_header_decompress"), "mp3decomp");
    EXPECT_EQ(CompatBitstreamFilterName("h264_mp4toannexb"), "h264_mp4toannexb");

    struct Case
    {
        std::string name;
        std::string value;
        std::vector<std::string> expected; // "name=value" and "?" for optional
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"g", "250", {"g=250"}},
        {"flags2", "+fast", {"flags2=+fast"}},
        {"flags", "+mv4+scan_offset-naq", {"flags=+mv4", "?scan_offset=1", "?mpv_flags=-naq"}},
        {"flags", "-loop", {"flags=-loop", "?x264-params=no-deblock=1"}},
        {"flags2", "+bpyramid-mixed_refs+fast", {"flags2=+fast", "?mixed-refs=0", "?weightb=0", "?8x8dct=0", "?fast-pskip=1", "?b-pyramid=normal", "?mbtree=1"}},
        {"partitions", "-parti8x8+parti4x4+partp8x8-partp4x4", {"?partitions=i4x4,p8x8"}},
        {"partitions", "-parti8x8-parti4x4", {"?partitions=none"}},
        {"partitions", "all", {"partitions=all"}},
        {"me_method", "full", {"?me_method=esa", "?motion_est=epzs"}},
        {"me_method", "x1", {"?me_method=hex", "?motion_est=xone"}},
        {"directpred", "3", {"?direct-pred=3"}},
        {"cqp", "0", {"?qp=0"}},
        {"cqp", "-1", {}},
        {"me_threshold", "3", {}},
        {"strict", "inofficial", {"strict=unofficial"}},
        {"muxdelay", "0.7", {"max_delay=700000"}},
        {"muxpreload", "0.44", {"?preload=440000"}},
        {"muxrate", "1411200", {"?muxrate=1411200"}},
        {"use_lpc", "2", {"?lpc_type=cholesky"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A new one for each case, so no case sees what another left.
        TLegacyCodecFlags legacy;
        std::vector<std::string> got;
        // For example "muxdelay 0.7" (seconds) comes back as max_delay 700000 (microseconds),
        // while "cqp -1" and "me_threshold" yield nothing at all.
        for (const TCompatOption &o : CompatRewriteOption(c.name, c.value, legacy))
            got.push_back((o.optional ? "?" : "") + o.name + "=" + o.value);
        EXPECT_EQ(got, c.expected) << c.name << "=" << c.value;
    }
}
