/*
 * Fuzzes the engine's option parser by feeding a TCustomFFmpeg task thousands of random name/value
 * pairs. Names and values come from fixed tables or from random byte strings. Options pile up in
 * the task between periodic resets, so each pair is applied on top of whatever state earlier pairs
 * left. Only an FFmpegException counts as an expected rejection. Any other std::exception is
 * reported together with the pair that raised it.
 */
#include "options_support.h"

#include <random>

namespace {

// Option names of the table, a few generic ones and some that exist nowhere.
const char *const kNames[] = {
    "f",
    "map",
    "map_meta_data",
    "t",
    "fs",
    "ss",
    "itsoffset",
    "itsscale",
    "timestamp",
    "metadata",
    "dframes",
    "dump",
    "hex",
    "re",
    "loop_input",
    "loop_output",
    "v",
    "target",
    "vsync",
    "async",
    "adrift_threshold",
    "vglobal",
    "copyts",
    "shortest",
    "dts_delta_threshold",
    "programid",
    "xerror",
    "copyinkf",
    "isync",
    "muxdelay",
    "muxpreload",
    "fpre",
    "b",
    "vb",
    "vframes",
    "r",
    "s",
    "aspect",
    "pix_fmt",
    "croptop",
    "cropbottom",
    "cropleft",
    "cropright",
    "padtop",
    "intra",
    "vn",
    "vdt",
    "qscale",
    "rc_override",
    "vcodec",
    "me_threshold",
    "sameq",
    "pass",
    "passlogfile",
    "deinterlace",
    "psnr",
    "vstats_file",
    "vfilters",
    "vf",
    "intra_matrix",
    "inter_matrix",
    "top",
    "dc",
    "vtag",
    "vlang",
    "qphist",
    "force_fps",
    "streamid",
    "vc",
    "tvstd",
    "vbsf",
    "vpre",
    "ab",
    "aframes",
    "aq",
    "ar",
    "ac",
    "an",
    "acodec",
    "atag",
    "vol",
    "alang",
    "sample_fmt",
    "absf",
    "apre",
    "sn",
    "scodec",
    "slang",
    "stag",
    "sbsf",
    "spre",
    "threads",
    "i",
    "flags",
    "flags2",
    "partitions",
    "me_method",
    "g",
    "cqp",
    "directpred",
    "packetsize",
    "muxrate",
    "sws_flags",
    "strict",
    "debug",
    "x264-params",
    "vqmin",
    "aflags",
    "",
    "=",
    "frobnicate",
    "V",
    "\xe4\xb8\xad",
};

// Values that have broken parsers before: empty, signs, separators at the ends, huge numbers,
// annotations, flag lists and bytes that are not text.
const char *const kValues[] = {
    "",
    "0",
    "1",
    "-1",
    "2",
    "256",
    "255.5",
    "1e308",
    "-1e308",
    "nan",
    "inf",
    "9223372036854775807",
    "-9223372036854775808",
    "99999999999999999999",
    "640x480",
    "480*272  (PSP)",
    "x",
    ":",
    "::",
    "0:",
    ":0",
    "19:1",
    "20:1",
    "0.0:1.1",
    "a=b",
    "=",
    "==",
    "+",
    "-",
    "+-+",
    "+mixed_refs-wpred",
    "+parti8x8-partp4x4",
    "copy",
    "libx264",
    "libfaac",
    "mpeg2video",
    "hq",
    "pal-dvd",
    "ntsc-vcd",
    "film-dv50",
    "dvd",
    "list",
    "yuv420p",
    "s16",
    "XVID",
    "00:00:01.5",
    "now",
    "1,2,3",
    "dump_extradata",
    "\xe4\xb8\xad\xe6\x96\x87",
    "\xff\xfe",
    "  25  ",
    "1/0",
    "30000/1001",
};

// Builds 0 to 12 bytes, each drawn from 1 to 255, so the text never holds a zero byte but may be
// empty or not valid text.
std::string randomText(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(1, 255);
    std::string text;
    for (int i = length(rng); i > 0; --i)
        text += char(byte(rng));
    return text;
}

} // namespace

class OptionFuzz : public OptionsFixture
{
};

// Every (name, value) either applies or raises FFmpegException; nothing else escapes and nothing
// crashes, whatever state earlier options left.
TEST_F(OptionFuzz, RandomOptionsNeverCrashOrThrowOtherErrors)
{
    // A fixed seed makes every run draw the same sequence of pairs, so a failure reproduces.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pickName(0, std::size(kNames) - 1);
    std::uniform_int_distribution<std::size_t> pickValue(0, std::size(kValues) - 1);
    // A ten-sided draw: comparing with 0 gives a 10% chance and comparing with below 2 gives a 20%
    // chance.
    std::uniform_int_distribution<int> coin(0, 9);
    // Quiet logging keeps twenty thousand rounds from flooding the output; the level is set back
    // to llInfo at the end.
    DefaultLogger()->SetLogLevel(llQuiet);
    for (int round = 0; round < 20000; ++round) {
        // Resetting every 40 rounds (rounds 0, 40, 80, ...) lets state build up over 40 pairs but
        // not over the whole run.
        if (round % 40 == 0)
            m_task.ResetOptions();
        const std::string name = coin(rng) == 0 ? randomText(rng) : kNames[pickName(rng)];
        // 20% of values are random bytes. In 10% of rounds a table value is then appended, giving
        // mixes such as "640x480nan".
        std::string value = coin(rng) < 2 ? randomText(rng) : kValues[pickValue(rng)];
        if (coin(rng) == 0)
            value += kValues[pickValue(rng)];
        // An FFmpegException is swallowed as a normal rejection. Other standard exceptions add a
        // failure naming the pair, but the loop keeps going.
        try {
            m_task.ApplyOption(name, value);
        } catch (const FFmpegException &) {
        } catch (const std::exception &e) {
            ADD_FAILURE() << name << "=" << value << ": " << e.what();
        }
    }
    DefaultLogger()->SetLogLevel(llInfo);
}
