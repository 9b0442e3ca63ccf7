/*
 * Checks the option table of TCustomFFmpeg against exact expectations: the defaults after a reset,
 * the exact text of each rejection, the state each accepted value leaves, the log lines some
 * options write, and the frame size and rate parsers on their own. Most table tests reset the task
 * before each case, apply a list of name/value pairs through the fixture, then compare the option
 * state or the captured log. Cases are kept as data rows, so adding a case means adding one row.
 */
#include "ffmpegloader.h"
#include "framesize.h"
#include "options_support.h"

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <functional>

namespace {

// Builds count comma-separated integers starting at 16, e.g. matrixText(3) is "16,17,18". With 64
// the last entry is 79, which the matrix case checks.
std::string matrixText(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(16 + i);
    return text;
}

} // namespace

class OptionTable : public OptionsFixture
{
};

// SetUp has already reset the task, so opt() holds exactly what ResetOptions produces. Every
// holder must exist and no generic option names may be recorded yet.
TEST_F(OptionTable, ResetGivesTheDocumentedDefaults)
{
    const TOptionState &o = opt();
    EXPECT_EQ(o.recordingTime, INT64_MAX);
    EXPECT_EQ(o.startTime, 0);
    EXPECT_EQ(o.loopOutput, -1);
    EXPECT_FLOAT_EQ(o.muxPreload, 0.5f);
    EXPECT_FLOAT_EQ(o.muxMaxDelay, 0.7f);
    EXPECT_EQ(o.framePixFmt, AV_PIX_FMT_NONE);
    EXPECT_EQ(o.frameRate.num, 0);
    EXPECT_EQ(o.frameRate.den, 0);
    EXPECT_EQ(o.topFieldFirst, -1);
    EXPECT_EQ(o.intraDcPrecision, 8);
    EXPECT_EQ(o.audioSampleRate, 44100);
    EXPECT_EQ(o.audioChannels, 2);
    EXPECT_FLOAT_EQ(o.audioQScale, -99999.0f);
    EXPECT_EQ(o.audioSampleFmt, AV_SAMPLE_FMT_NONE);
    EXPECT_EQ(o.audioVolume, 256);
    EXPECT_EQ(o.videoSyncMethod, -1);
    EXPECT_FLOAT_EQ(o.audioDriftThreshold, 0.1f);
    EXPECT_FLOAT_EQ(o.dtsDeltaThreshold, 10.0f);
    EXPECT_EQ(o.verbose, 1);
    EXPECT_EQ(o.threadCount, 1);
    EXPECT_EQ(o.swsFlags, 4);
    EXPECT_EQ(o.videoBufferSize, 262144);
    for (int type = 0; type < AVMEDIA_TYPE_NB; ++type)
        EXPECT_NE(o.holders.codec[type], nullptr);
    EXPECT_NE(o.holders.format, nullptr);
    EXPECT_NE(o.holders.sws, nullptr);
    EXPECT_TRUE(o.holders.names.empty());
}

// Each row's message must equal the FFmpegException text exactly, punctuation and embedded
// newlines included, as in the two-line crop messages.
TEST_F(OptionTable, ErrorsAreRaisedWithTheirExactTexts)
{
    struct Case
    {
        // Pairs applied before the checked option, and required to succeed, for errors that depend
        // on earlier state.
        Options before;
        std::string name;
        std::string value;
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{}, "s", "640x", "Incorrect frame size"},
        {{}, "s", "abc", "Incorrect frame size"},
        {{}, "r", "abc", "Incorrect frame rate"},
        {{}, "r", "0", "Incorrect frame rate"},
        {{}, "aspect", "4:0", "Incorrect aspect ratio specification."},
        {{}, "aspect", "abc", "Incorrect aspect ratio specification."},
        {{}, "qscale", "0", "qscale must be > 0.0 and <= 255"},
        {{}, "qscale", "256", "qscale must be > 0.0 and <= 255"},
        {{}, "qscale", "-3", "qscale must be > 0.0 and <= 255"},
        {{}, "qscale", "x", "'x' is not a valid floating point value"},
        {{}, "vtag", "XVI", "video tag parameter must be 4 chars"},
        {{}, "atag", "mp4a5", "audio tag parameter must be 4 chars"},
        {{}, "stag", "", "subtitle tag parameter must be 4 chars"},
        {{}, "threads", "2", "TODO: option - threads"},
        {{}, "padtop", "10", "Please use vfilters=pad"},
        {{}, "padbottom", "", "Please use vfilters=pad"},
        {{}, "padleft", "1", "Please use vfilters=pad"},
        {{}, "padright", "1", "Please use vfilters=pad"},
        {{}, "padcolor", "000000", "Please use vfilters=pad"},
        {{}, "intra_matrix", matrixText(63), "Syntax error in matrix \"" + matrixText(63) + "\" at coeff 62"},
        {{}, "inter_matrix", "1", "Syntax error in matrix \"1\" at coeff 0"},
        {{}, "metadata", "title", "Missing ="},
        {{}, "pass", "3", "pass number can be only 1 or 2"},
        {{}, "pass", "0", "pass number can be only 1 or 2"},
        {{}, "pix_fmt", "yuv999", "Unknown pixel format requested: yuv999"},
        {{}, "itsscale", "20:1.5", "stream index over MAX_STREAMS(20)"},
        {{}, "itsscale", "-1:1.5", "stream index over MAX_STREAMS(20)"},
        {{}, "streamid", "5", "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\""},
        {{}, "streamid", ":3", "Invalid value \":3\" for option \"streamid\", required syntax is \"index:value\""},
        {{}, "streamid", "3:", "Invalid value \"3:\" for option \"streamid\", required syntax is \"index:value\""},
        {{}, "vbsf", "no_such_filter", "Unknown bitstream filter no_such_filter"},
        {{}, "absf", "no_such=1", "Unknown bitstream filter no_such"},
        {{}, "t", "1h", "Invalid duration specification for t: 1h"},
        {{}, "t", "0", "Clip length t=0 leaves nothing to convert"},
        {{}, "t", "-1.5", "Clip length t=-1.5 leaves nothing to convert"},
        {{}, "ss", "", "Invalid duration specification for ss: "},
        {{}, "timestamp", "yesterday", "Invalid date specification for timestamp: yesterday"},
        {{{"s", "320x240"}}, "croptop", "240", "Vertical crop dimensions are outside the range of the original image.\n" "Remember to crop first and scale second."},
        {{{"s", "320x240"}, {"cropbottom", "200"}}, "croptop", "40", "Vertical crop dimensions are outside the range of the original image.\n" "Remember to crop first and scale second."},
        {{{"s", "320x240"}}, "cropright", "320", "Horizontal crop dimensions are outside the range of the original image.\n" "Remember to crop first and scale second."},
        {{}, "cropleft", "1", "Horizontal crop dimensions are outside the range of the original image.\n" "Remember to crop first and scale second."},
        {{}, "target", "pal-cdrom", "Unknown target type"},
        {{}, "target", "dvd", "frame_rate is invalid."},
        {{}, "vhook", "/nonexistent/hook.so x", "Failed to add video hook function: /nonexistent/hook.so x"},
        {{}, "v", "loud", "'loud' is not a valid integer value"},
        {{}, "ar", "44.1", "'44.1' is not a valid integer value"},
        {{}, "fs", "1e9", "'1e9' is not a valid integer value"},
        {{}, "fpre", "/nonexistent/x.ffpreset", "Preset \"/nonexistent/x.ffpreset\" not found"},
        {{}, "newaudio", "", "At least one output file must be specified"},
        {{}, "newvideo", "", "At least one output file must be specified"},
        {{}, "newsubtitle", "", "At least one output file must be specified"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Each case starts from reset options, so no earlier case's size or crop leaks in. For
        // example, with size 320x240 and cropbottom 200, croptop 40 makes 240 cropped rows and is
        // rejected. cropleft 1 with no size set is rejected as well.
        m_task.ResetOptions();
        apply(c.before);
        // A 63-number matrix is rejected at coeff 62 and "1" at coeff 0, so the reported index
        // depends on how far parsing got.
        EXPECT_EQ(errorOf(c.name, c.value), c.message) << c.name << "=" << c.value;
    }
}

TEST_F(OptionTable, ValuesSetTheirState)
{
    struct Case
    {
        Options options;
        // Checked against the state after all of the row's pairs; `what` labels a failing row.
        std::function<bool(const TOptionState &)> holds;
        const char *what;
    };
    // Packs the four characters with 'X' in the lowest byte and 'D' in the highest, the layout
    // vtag is expected to store for "XVID".
    const std::uint32_t xvid = 'X' | ('V' << 8) | ('I' << 16) | (std::uint32_t('D') << 24);
    // clang-format off
    const std::vector<Case> cases = {
        {{{"an", "0"}}, [](auto &o) { return !o.audioDisable; }, "an 0 keeps audio"},
        {{{"an", ""}}, [](auto &o) { return o.audioDisable; }, "an empty disables audio"},
        {{{"vn", "1"}, {"sn", "yes"}}, [](auto &o) { return o.videoDisable && o.subtitleDisable; }, "vn, sn"},
        {{{"s", "vga"}}, [](auto &o) { return o.frameWidth == 640 && o.frameHeight == 480; }, "size abbreviation"},
        {{{"s", "480*272  (PSP 3.03或更高固件版本适用)"}}, [](auto &o) { return o.frameWidth == 480 && o.frameHeight == 272; }, "annotated size"},
        {{{"s", "320x240"}, {"s", ""}}, [](auto &o) { return o.frameWidth == 320 && o.frameHeight == 240; }, "empty size"},
        {{{"aspect", "16:9"}}, [](auto &o) { return std::fabs(o.frameAspectRatio - 16.0f / 9.0f) < 1e-4; }, "16:9"},
        {{{"aspect", "1.85"}}, [](auto &o) { return o.frameAspectRatio == 1.85f; }, "1.85"},
        {{{"qscale", "255"}}, [](auto &o) { return o.videoQScale == 255.0f; }, "qscale 255"},
        {{{"vtag", "XVID"}}, [=](auto &o) { return o.videoCodecTag == xvid; }, "vtag"},
        {{{"r", "29.97"}}, [](auto &o) { return o.frameRate.num == 2997 && o.frameRate.den == 100; }, "29.97"},
        {{{"r", "ntsc"}}, [](auto &o) { return o.frameRate.num == 30000 && o.frameRate.den == 1001; }, "ntsc"},
        {{{"r", "25"}, {"r", ""}}, [](auto &o) { return o.frameRate.num == 25; }, "empty rate"},
        {{{"f", "pgmyuv"}}, [](auto &o) { return o.formatName == "image2" && o.pgmyuvCompatibility; }, "pgmyuv"},
        {{{"f", "avi"}, {"f", ""}}, [](auto &o) { return o.formatName == "avi"; }, "empty f"},
        {{{"map", "0.1"}, {"map", "1:2:0.0"}}, [](auto &o) { return o.streamMaps.size() == 2 && o.streamMaps[0].fileIndex == 0 && o.streamMaps[0].streamIndex == 1 && o.streamMaps[0].syncFileIndex == 0 && o.streamMaps[0].syncStreamIndex == 1 && o.streamMaps[1].fileIndex == 1 && o.streamMaps[1].streamIndex == 2 && o.streamMaps[1].syncStreamIndex == 0; }, "map"},
        {{{"map_meta_data", "0:1"}}, [](auto &o) { return o.metaDataMaps.size() == 1 && o.metaDataMaps[0].outFile == 0 && o.metaDataMaps[0].inFile == 1; }, "map_meta_data"},
        {{{"metadata", "title=a=b"}}, [](auto &o) { return o.metadata.size() == 1 && o.metadata[0].key == "title" && o.metadata[0].value == "a=b"; }, "metadata"},
        {{{"t", "00:01:30"}}, [](auto &o) { return o.recordingTime == 90000000; }, "t"},
        {{{"ss", "90.5"}, {"itsoffset", "-00:00:05"}}, [](auto &o) { return o.startTime == 90500000 && o.inputTsOffset == -5000000; }, "ss"},
        {{{"itsscale", "1:2.5"}}, [](auto &o) { return o.inputTsScale.size() == 1 && o.inputTsScale[0][1] == 2.5; }, "itsscale"},
        {{{"streamid", "3:77"}, {"streamid", "25:1"}}, [](auto &o) { return o.streamIds[3] == 77; }, "streamid"},
        {{{"ar", "0"}, {"ac", "-1"}}, [](auto &o) { return o.audioSampleRate == 44100 && o.audioChannels == 2; }, "ar/ac not positive"},
        {{{"ar", "22050"}, {"ac", "6"}, {"vol", "512"}}, [](auto &o) { return o.audioSampleRate == 22050 && o.audioChannels == 6 && o.audioVolume == 512; }, "ar/ac/vol"},
        {{{"sample_fmt", "s16"}}, [](auto &o) { return o.audioSampleFmt == AV_SAMPLE_FMT_S16; }, "sample_fmt"},
        {{{"sample_fmt", "s16"}, {"sample_fmt", "bogus"}}, [](auto &o) { return o.audioSampleFmt == AV_SAMPLE_FMT_NONE; }, "unknown sample_fmt"},
        {{{"vcodec", "mpeg4"}, {"vcodec", "copy"}}, [](auto &o) { return o.videoStreamCopy && o.videoCodecName == "mpeg4"; }, "copy"},
        {{{"acodec", "libfaac"}}, [](auto &o) { const AVCodecContext *a = o.holders.codec[AVMEDIA_TYPE_AUDIO].get(); return o.audioCodecName == "libfaac" && a->codec && std::string(a->codec->name) == "aac"; }, "libfaac holder"},
        {{{"absf", "dump_extradata=k"}, {"vbsf", ""}, {"vbsf", "=x"}}, [](auto &o) { return o.audioBitstreamFilters == std::vector<std::string>{"dump_extra"} && o.videoBitstreamFilters.empty(); }, "bit-stream filters"},
        {{{"pix_fmt", "yuv422p"}}, [](auto &o) { return o.framePixFmt == AV_PIX_FMT_YUV422P; }, "pix_fmt"},
        {{{"intra_matrix", matrixText(64)}}, [](auto &o) { return o.intraMatrix && (*o.intraMatrix)[63] == 79; }, "matrix"},
        {{{"s", "320x240"}, {"croptop", "0"}, {"cropleft", "20"}}, [](auto &o) { return o.frameTopBand == 0 && o.frameLeftBand == 20 && o.frameWidth == 300 && o.frameHeight == 240; }, "crop"},
        {{{"copyts", "0"}, {"xerror", "0"}}, [](auto &o) { return o.copyTs && o.exitOnError; }, "value ignored"},
        {{{"vf", "scale=1:1"}, {"vfilters", ""}}, [](auto &o) { return o.vfilters == "scale=1:1"; }, "vfilters"},
        {{{"muxdelay", "1.5"}, {"muxpreload", "0.25"}}, [](auto &o) { return o.muxMaxDelay == 1.5f && o.muxPreload == 0.25f; }, "mux delays"},
        {{{"frobnicate", "1"}, {"FS", "7"}}, [](auto &o) { return o.holders.names.empty() && o.limitFileSize == 0; }, "unknown and differently-cased names are ignored"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Reset per case so each predicate sees only its own pairs.
        m_task.ResetOptions();
        apply(c.options);
        // Several rows apply a second value to show what it leaves behind. An empty size, rate,
        // format or vfilters value keeps the earlier one, vcodec copy keeps the name mpeg4, and an
        // unknown sample_fmt clears it to NONE. Durations come out in millionths of a second: t
        // 00:01:30 gives 90 × 1,000,000 = 90000000. Crop trims the frame, so width 320 minus
        // cropleft 20 gives 300.
        EXPECT_TRUE(c.holds(opt())) << c.what;
    }
}

TEST_F(OptionTable, DurationAndTimestampOptions)
{
    // "1:30" reads as minutes and seconds, i.e. 90 s, which ExpectedDuration reports as 90000000.
    apply({{"t", "1:30"}});
    EXPECT_EQ(m_task.ExpectedDuration(), 90000000);
    apply({{"timestamp", "now"}});
    // recordingTimestamp is compared in whole seconds since the epoch, with 5 seconds of slack for
    // the time between apply and this reading.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LE(std::llabs(opt().recordingTimestamp - now), 5);
}

TEST_F(OptionTable, LogLines)
{
    // Each of these names accepts any value and only logs "Do nothing: option - <name>".
    for (const char *name : {"L", "h", "version", "formats", "codecs", "bsfs", "protocols",
                             "filters", "i", "y", "benchmark"}) {
        apply({{name, "x"}});
        EXPECT_TRUE(logged(llInfo, QStringLiteral("Do nothing: option - ") + name)) << name;
    }
    apply({{"timelimit", "10"}});
    EXPECT_TRUE(logged(llWarning, "Warning: -timelimit not implemented on Windows"));
    apply({{"f", "pgmyuv"}});
    EXPECT_TRUE(logged(llInfo, "pgmyuv format is deprecated, use image2"));

    const QString low = "WARNING: The bitrate parameter is set too low. It takes bits/s as "
                        "argument, not kbits/s";
    // Each bitrate row starts with a cleared log and reset options. ab 64, b 999 and vb 800 warn,
    // while ab 64000 and vb 1000 do not.
    for (const auto &[name, value, warns] :
         std::vector<std::tuple<std::string, std::string, bool>>{{"ab", "64000", false},
                                                                 {"ab", "64", true},
                                                                 {"b", "999", true},
                                                                 {"vb", "1000", false},
                                                                 {"vb", "800", true}}) {
        m_log.clear();
        m_task.ResetOptions();
        apply({{name, value}});
        EXPECT_EQ(logged(llWarning, low), warns) << name << "=" << value;
    }
    // The last loop row was vb 800 and nothing has been reset since, so the video holder's "b"
    // still reads 800.
    EXPECT_EQ(intOption(holder(AVMEDIA_TYPE_VIDEO), "b"), 800);

    m_log.clear();
    // Options are not reset here, so the size applies on top of the loop's state. croptop 0 must
    // log nothing at all.
    apply({{"s", "320x240"}, {"croptop", "0"}});
    EXPECT_TRUE(m_log.empty());
    apply({{"croptop", "10"}});
    EXPECT_TRUE(logged(llWarning, "CropXXX is deprecated in favor of the crop avfilter"));
    // Cropping 10 rows from the 240 set above leaves 230.
    EXPECT_EQ(opt().frameHeight, 230);

    m_log.clear();
    // "list" logs the known formats (checked via yuv420p and fltp) instead of selecting one, so
    // framePixFmt stays NONE.
    apply({{"pix_fmt", "list"}, {"sample_fmt", "list"}});
    EXPECT_TRUE(loggedContaining("yuv420p"));
    EXPECT_TRUE(loggedContaining("fltp"));
    EXPECT_EQ(opt().framePixFmt, AV_PIX_FMT_NONE);
}

TEST_F(OptionTable, LoglevelSetsTheLoggerLevel)
{
    // loglevel changes the shared DefaultLogger level directly; TearDown puts llInfo back
    // afterwards.
    apply({{"loglevel", "error"}});
    EXPECT_EQ(DefaultLogger()->LogLevel(), llError);
    // A level name that is not recognized reports the integer-parse error text.
    EXPECT_EQ(errorOf("loglevel", "chatty"), "'chatty' is not a valid integer value");
}

// A plain TEST without the fixture, so it loads the libraries itself before calling the parsers.
TEST(FrameSizeParser, ReadsSizesAndRates)
{
    QString error;
    ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error));
    // Accepted sizes use x, X, ':' or '*' as separator, with leading blanks or trailing text
    // allowed. Missing, zero, negative or overflowing dimensions are rejected.
    struct SizeCase
    {
        const char *text;
        bool ok;
        int width;
        int height;
    };
    // clang-format off
    for (const SizeCase &c : std::vector<SizeCase>{
             {"vga", true, 640, 480},
             {"hd720", true, 1280, 720},
             {"640x480", true, 640, 480},
             {"640X480", true, 640, 480},
             {"320:240", true, 320, 240},
             {"  352x288", true, 352, 288},
             {"480*272  (PSP 3.03或更高固件版本适用)", true, 480, 272},
             {"720x480 ", true, 720, 480},
             {"640x", false, 0, 0},
             {"x480", false, 0, 0},
             {"0x480", false, 0, 0},
             {"-640x480", false, 0, 0},
             {"640", false, 0, 0},
             {"", false, 0, 0},
             {"abc", false, 0, 0},
             {"99999999999x1", false, 0, 0},
         }) {
        // clang-format on
        int w = -1;
        // w and h start at -1 and are compared only on success; what a failed parse leaves in them
        // is not checked.
        int h = -1;
        EXPECT_EQ(ParseFrameSize(c.text, &w, &h), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.width) << c.text;
            EXPECT_EQ(h, c.height) << c.text;
        }
    }
    // Decimal rates become exact fractions (29.97 gives 2997/100), and named rates such as ntsc
    // and film are accepted. Zero, negative and division-by-zero rates are rejected.
    struct RateCase
    {
        const char *text;
        bool ok;
        int num;
        int den;
    };
    // clang-format off
    for (const RateCase &c : std::vector<RateCase>{
             {"25", true, 25, 1},
             {"29.97", true, 2997, 100},
             {"30000/1001", true, 30000, 1001},
             {"15:1", true, 15, 1},
             {"ntsc", true, 30000, 1001},
             {"film", true, 24, 1},
             {"25 fps", true, 25, 1},
             {"0", false, 0, 0},
             {"-25", false, 0, 0},
             {"1/0", false, 0, 0},
             {"abc", false, 0, 0},
             {"", false, 0, 0},
         }) {
        // clang-format on
        AVRational q{-1, -1};
        EXPECT_EQ(ParseFrameRate(c.text, &q), c.ok) << c.text;
        // av_cmp_q compares by value, so an unreduced fraction of the same rate would also pass,
        // e.g. 50/2 equals 25/1.
        if (c.ok)
            EXPECT_EQ(av_cmp_q(q, AVRational{c.num, c.den}), 0)
                << c.text << " " << q.num << "/" << q.den;
    }
}
