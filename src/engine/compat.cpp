/*
 * Translates option names and values of the older FFmpeg option vocabulary into what the linked
 * libraries accept. CompatRewriteOption is the entry point: it turns one name and value into zero
 * or more options, using the renaming tables, rewriting the flags, flags2 and partitions words
 * token by token, and converting a few values. TLegacyCodecFlags carries the flags2 bits and
 * partition bits across calls, so a later signed value such as "+psy" builds on what earlier calls
 * with the same object set. CompatSetOption then applies an option, merging x264-params with what
 * is already set.
 */
#include "compat.h"

#include "ffapi.h"
#include "ffholders.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

struct TNamePair
{
    std::string_view oldName;
    std::string_view newName;
};

// Encoders that FFmpeg 5.1 no longer carries (or this build lacks), by what serves them today.
// clang-format off
constexpr TNamePair kEncoderNames[] = {
    {"libfaac", "aac"},
    {"libvo_aacenc", "aac"},
    {"libaacplus", "aac"},
    {"libfdk_aac", "aac"},
};
// clang-format on

// clang-format off
constexpr TNamePair kBitstreamFilterNames[] = {
    {"dump_extradata", "dump_extra"},
    {"remove_extradata", "remove_extra"},
    {"mjpega_dump_header", "mjpegadump"},
    {"imx_dump_header", "imxdump"},
    {"mp3_header_decompress", "mp3decomp"},
};
// clang-format on

// Codec options that were generic and are now private options of some encoders under a new
// name (or the same one). They are optional: an encoder without them ignored them before too.
// clang-format off
constexpr TNamePair kMovedOptions[] = {
    {"coder", "coder"},
    {"sc_threshold", "sc_threshold"},
    {"b_strategy", "b_strategy"},
    {"crf", "crf"},
    {"crf_max", "crf_max"},
    {"chromaoffset", "chromaoffset"},
    {"directpred", "direct-pred"},
    {"wpredp", "wpredp"},
    {"rc_lookahead", "rc-lookahead"},
    {"aq_mode", "aq-mode"},
    {"aq_strength", "aq-strength"},
    {"psy_rd", "psy-rd"},
    {"complexityblur", "cplxblur"},
    {"intra_refresh", "intra-refresh"},
    {"nr", "noise_reduction"},
    {"qns", "quantizer_noise_shaping"},
    {"mpeg_quant", "mpeg_quant"},
    {"rc_eq", "rc_eq"},
    {"lmin", "lmin"},
    {"lmax", "lmax"},
    {"border_mask", "border_mask"},
    {"ps", "ps"},
    {"b_sensitivity", "b_sensitivity"},
    {"brd_scale", "brd_scale"},
    {"rc_buf_aggressivity", "rc_buf_aggressivity"},
    {"rc_qsquish", "qsquish"},
    {"qsquish", "qsquish"},
    {"rc_qmod_amp", "rc_qmod_amp"},
    {"rc_qmod_freq", "rc_qmod_freq"},
    {"rc_init_cplx", "rc_init_cplx"},
    {"skip_threshold", "skip_threshold"},
    {"skip_factor", "skip_factor"},
    {"skip_exp", "skip_exp"},
    {"skip_cmp", "skip_cmp"},
    {"mepc", "mepc"},
    {"mepre", "mepre"},
    {"luma_elim_threshold", "luma_elim_threshold"},
    {"chroma_elim_threshold", "chroma_elim_threshold"},
    {"lpc_coeff_precision", "lpc_coeff_precision"},
    {"min_prediction_order", "min_prediction_order"},
    {"max_prediction_order", "max_prediction_order"},
    {"prediction_order_method", "prediction_order_method"},
    {"muxrate", "muxrate"},
};
// clang-format on

// Options that are gone without a successor; setting them has no effect, as it had none on
// most codecs before.
constexpr std::string_view kDroppedOptions[] = {
    "me_threshold",      "mb_threshold", "ibias",        "pbias",       "inter_threshold",
    "dtg_active_format", "antialias",    "deblockalpha", "deblockbeta", "psy_trellis",
};

// Bits of the flags2 word kept in TLegacyCodecFlags; each Legacy2 token of kFlags2Tokens sets or
// clears one, and kLegacyBitOptions maps each to an x264 option. "bit_reservoir" and "reservoir"
// share one bit.
enum TLegacyFlags2Bit : std::uint32_t {
    lfBPyramid = 1u << 0,
    lfWPred = 1u << 1,
    lfMixedRefs = 1u << 2,
    lfDct8x8 = 1u << 3,
    lfFastPSkip = 1u << 4,
    lfMbTree = 1u << 5,
    lfPsy = 1u << 6,
    lfAud = 1u << 7,
    lfSsim = 1u << 8,
    lfIntraRefresh = 1u << 9,
    lfBitReservoir = 1u << 10,
};

// What a moved flag token becomes: a boolean private option, a token of a current flags option,
// or a bit of the legacy flags2 word that is written out as a whole.
enum class TTokenKind { Keep, Bool, FlagOf, Legacy2, Drop };

// Keep tokens stay in the rewritten word and do not by themselves cause a rewrite; Drop tokens
// vanish without any replacement option.
struct TFlagToken
{
    std::string_view token;
    TTokenKind kind;
    std::string_view target; // option name (Bool) or "option:token" (FlagOf)
    std::uint32_t bit;       // Legacy2
};

// clang-format off
constexpr TFlagToken kFlagsTokens[] = {
    {"mv0", TTokenKind::FlagOf, "mpv_flags:mv0", 0},
    {"qprd", TTokenKind::FlagOf, "mpv_flags:qp_rd", 0},
    {"cbp", TTokenKind::FlagOf, "mpv_flags:cbp_rd", 0},
    {"naq", TTokenKind::FlagOf, "mpv_flags:naq", 0},
    {"part", TTokenKind::Bool, "data_partitioning", 0},
    {"alt", TTokenKind::Bool, "alternate_scan", 0},
    {"umv", TTokenKind::Bool, "umv", 0},
    {"aiv", TTokenKind::Bool, "aiv", 0},
    {"slice", TTokenKind::Bool, "structured_slices", 0},
    {"obmc", TTokenKind::Bool, "obmc", 0},
    {"scan_offset", TTokenKind::Bool, "scan_offset", 0},
    {"gmc", TTokenKind::Bool, "gmc", 0},
    {"emu_edge", TTokenKind::Drop, "", 0},
    {"input_preserved", TTokenKind::Drop, "", 0},
    {"extern_huff", TTokenKind::Drop, "", 0},
};
// clang-format on

// clang-format off
constexpr TFlagToken kFlags2Tokens[] = {
    {"bpyramid", TTokenKind::Legacy2, "", lfBPyramid},
    {"wpred", TTokenKind::Legacy2, "", lfWPred},
    {"mixed_refs", TTokenKind::Legacy2, "", lfMixedRefs},
    {"dct8x8", TTokenKind::Legacy2, "", lfDct8x8},
    {"fastpskip", TTokenKind::Legacy2, "", lfFastPSkip},
    {"mbtree", TTokenKind::Legacy2, "", lfMbTree},
    {"psy", TTokenKind::Legacy2, "", lfPsy},
    {"aud", TTokenKind::Legacy2, "", lfAud},
    {"ssim", TTokenKind::Legacy2, "", lfSsim},
    {"intra_refresh", TTokenKind::Legacy2, "", lfIntraRefresh},
    {"bit_reservoir", TTokenKind::Legacy2, "", lfBitReservoir},
    {"reservoir", TTokenKind::Legacy2, "", lfBitReservoir},
    {"skiprd", TTokenKind::FlagOf, "mpv_flags:skip_rd", 0},
    {"sgop", TTokenKind::FlagOf, "mpv_flags:strict_gop", 0},
    {"ivlc", TTokenKind::Bool, "intra_vlc", 0},
    {"non_linear_q", TTokenKind::Bool, "non_linear_quant", 0},
    {"drop_frame_timecode", TTokenKind::Bool, "drop_frame_timecode", 0},
    {"brdo", TTokenKind::Drop, "", 0},
    {"noout", TTokenKind::Keep, "", 0},
};
// clang-format on

// The legacy flags2 bits that are private options of x264 today, written out together after any
// change so that a bit the older default had off stays off (FFmpeg 5.1 starts x264 from its
// "medium" preset, which has most of them on).
struct TLegacyBitOption
{
    std::uint32_t bit;
    std::string_view option;
    std::string_view onValue;
    std::string_view offValue;
    // When true, the option is written after every flags2 change, from the accumulated bit, even
    // if the value did not name it; otherwise it is written only when one of its tokens appears.
    bool always;
};

// clang-format off
constexpr TLegacyBitOption kLegacyBitOptions[] = {
    {lfMixedRefs, "mixed-refs", "1", "0", true},
    {lfWPred, "weightb", "1", "0", true},
    {lfDct8x8, "8x8dct", "1", "0", true},
    {lfFastPSkip, "fast-pskip", "1", "0", true},
    {lfBPyramid, "b-pyramid", "normal", "none", true},
    {lfMbTree, "mbtree", "1", "0", true},
    {lfPsy, "psy", "1", "0", false},
    {lfAud, "aud", "1", "0", false},
    {lfSsim, "ssim", "1", "0", false},
    {lfIntraRefresh, "intra-refresh", "1", "0", false},
    {lfBitReservoir, "reservoir", "1", "0", false},
};
// clang-format on

// Macroblock partitions of the older "partitions" flag option and x264's names for them.
struct TPartition
{
    std::string_view token;
    std::string_view x264Name;
};
// clang-format off
constexpr TPartition kPartitions[] = {
    {"parti8x8", "i8x8"},
    {"parti4x4", "i4x4"},
    {"partp8x8", "p8x8"},
    {"partp4x4", "p4x4"},
    {"partb8x8", "b8x8"},
};
// clang-format on

// Old motion-estimation method names: x264's method and the MPEG-family encoders' one.
struct TMeMethod
{
    std::string_view oldName;
    std::string_view x264Name;
    std::string_view mpegName;
};
// clang-format off
constexpr TMeMethod kMeMethods[] = {
    {"zero", "hex", "zero"},
    {"full", "esa", "epzs"},
    {"epzs", "dia", "epzs"},
    {"esa", "esa", "epzs"},
    {"tesa", "tesa", "epzs"},
    {"dia", "dia", "epzs"},
    {"log", "hex", "epzs"},
    {"phods", "hex", "epzs"},
    {"x1", "hex", "xone"},
    {"hex", "hex", "epzs"},
    {"umh", "umh", "epzs"},
    {"iter", "hex", "epzs"},
};
// clang-format on

struct TToken
{
    char sign; // '+', '-' or 0 for none
    std::string name;
};

// Splits a flag word at each '+' or '-', each sign going with the name after it: "mv0+naq-umv"
// gives {0,"mv0"}, {'+',"naq"}, {'-',"umv"}; an empty value gives no tokens.
std::vector<TToken> splitFlagTokens(const std::string &value)
{
    std::vector<TToken> tokens;
    std::size_t i = 0;
    while (i < value.size()) {
        TToken t{0, {}};
        if (value[i] == '+' || value[i] == '-')
            t.sign = value[i++];
        std::size_t end = value.find_first_of("+-", i);
        if (end == std::string::npos)
            end = value.size();
        t.name = value.substr(i, end - i);
        i = end;
        if (!t.name.empty() || t.sign)
            tokens.push_back(t);
    }
    return tokens;
}

// Linear search by the token field; the result points into the table itself, so rewritePartitions
// can subtract the table start to get the entry's index.
template<typename T, std::size_t N> const T *findToken(const T (&table)[N], std::string_view token)
{
    for (const T &entry : table)
        if (entry.token == token)
            return &entry;
    return nullptr;
}

// Inverse of splitFlagTokens: signs and names are concatenated in order, so {0,"loop"},
// {'+',"naq"} gives "loop+naq".
std::string joinTokens(const std::vector<TToken> &tokens)
{
    std::string out;
    for (const TToken &t : tokens) {
        if (t.sign)
            out += t.sign;
        out += t.name;
    }
    return out;
}

// Rewrites a "flags" or "flags2" value whose tokens partly moved elsewhere. Returns false when
// no token moved (the value then passes unchanged).
template<std::size_t N>
bool rewriteFlagWord(const std::string &name, const std::string &value,
                     const TFlagToken (&table)[N], TLegacyCodecFlags &legacy,
                     std::vector<TCompatOption> &out)
{
    const std::vector<TToken> tokens = splitFlagTokens(value);
    bool moved = false;
    bool loopToken = false;
    // A first pass decides whether any token leaves the word: an entry other than Keep, or "loop".
    // If none does, the caller passes the value on as it was.
    for (const TToken &t : tokens) {
        const TFlagToken *entry = findToken(table, t.name);
        if ((entry && entry->kind != TTokenKind::Keep) || t.name == "loop")
            moved = true;
    }
    if (!moved)
        return false;

    // A value starting with an unsigned token replaces the whole word, so the legacy bits start
    // from zero; a value of only signed tokens adjusts the bits that earlier calls left in
    // legacy.flags2.
    const bool absolute = !tokens.empty() && tokens.front().sign == 0;
    std::vector<TToken> kept;
    std::vector<TCompatOption> extra;
    bool legacyTouched = false;
    std::uint32_t legacyBits = absolute ? 0 : legacy.flags2;
    for (const TToken &t : tokens) {
        const bool on = t.sign != '-';
        const TFlagToken *entry = findToken(table, t.name);
        if (t.name == "loop") {
            // x264 ignores the loop-filter flag today; its deblocking is switched directly.
            loopToken = true;
            // The token stays in the rewritten word as well, and an x264-params option is added;
            // CompatSetOption merges it with x264-params set earlier instead of replacing them.
            kept.push_back(t);
            extra.push_back({"x264-params", on ? "no-deblock=0" : "no-deblock=1", true});
            continue;
        }
        if (!entry || entry->kind == TTokenKind::Keep) {
            kept.push_back(t);
            continue;
        }
        switch (entry->kind) {
        case TTokenKind::Bool:
            extra.push_back({std::string(entry->target), on ? "1" : "0", true});
            break;
        case TTokenKind::FlagOf: {
            const std::string_view target = entry->target;
            const std::size_t colon = target.find(':');
            // A target "mpv_flags:qp_rd" becomes option mpv_flags with value "+qp_rd", or "-qp_rd"
            // for a '-' token, so it adds to or removes from that flag option.
            extra.push_back({std::string(target.substr(0, colon)),
                             std::string(on ? "+" : "-") + std::string(target.substr(colon + 1)),
                             true});
            break;
        }
        case TTokenKind::Legacy2:
            legacyTouched = true;
            legacyBits = on ? (legacyBits | entry->bit) : (legacyBits & ~entry->bit);
            break;
        case TTokenKind::Drop:
        case TTokenKind::Keep:
            break;
        }
    }
    (void)loopToken;
    // The word is written when tokens remain or the value was absolute; an absolute value whose
    // tokens all moved becomes "0", clearing the word. Clearing the first kept sign keeps the
    // result absolute: "mv0+loop" gives flags "loop".
    if (!kept.empty() || absolute) {
        if (absolute && !kept.empty())
            kept.front().sign = 0;
        out.push_back({name, kept.empty() ? "0" : joinTokens(kept), false});
    }
    // Worked case: "-psy+bpyramid" on the default flags2 (fast-pskip, psy, mbtree, reservoir)
    // leaves fast-pskip, mbtree, reservoir and b-pyramid set; the six always rows are written
    // (mixed-refs 0, weightb 0, 8x8dct 0, fast-pskip 1, b-pyramid normal, mbtree 1) plus psy 0,
    // while aud, ssim, intra-refresh and reservoir are left out.
    if (legacyTouched) {
        legacy.flags2 = legacyBits;
        for (const TLegacyBitOption &b : kLegacyBitOptions) {
            const bool mentioned = std::any_of(tokens.begin(), tokens.end(), [&](const TToken &t) {
                const TFlagToken *entry = findToken(table, t.name);
                return entry && entry->kind == TTokenKind::Legacy2 && entry->bit == b.bit;
            });
            if (b.always || mentioned)
                out.push_back({std::string(b.option),
                               std::string((legacyBits & b.bit) ? b.onValue : b.offValue), true});
        }
    }
    // Order of the result: the rewritten word, then the x264 options of the legacy bits, then the
    // options collected per token, in token order.
    out.insert(out.end(), extra.begin(), extra.end());
    return true;
}

// Rewrites a "partitions" value made only of the older tokens into x264's comma list; any other
// token leaves the value to pass unchanged. Bits follow kPartitions' order and build on
// legacy.partitions unless the first token is unsigned: "partb8x8" gives "b8x8", then "+parti8x8"
// gives "i8x8,b8x8", and "-partb8x8-parti8x8" after that gives "none".
bool rewritePartitions(const std::string &value, TLegacyCodecFlags &legacy,
                       std::vector<TCompatOption> &out)
{
    const std::vector<TToken> tokens = splitFlagTokens(value);
    if (tokens.empty())
        return false;
    for (const TToken &t : tokens)
        if (!findToken(kPartitions, t.name))
            return false; // already x264's own syntax ("all", "i8x8,i4x4")
    std::uint32_t bits = tokens.front().sign == 0 ? 0 : legacy.partitions;
    for (const TToken &t : tokens) {
        const std::uint32_t bit = 1u << (findToken(kPartitions, t.name) - kPartitions);
        bits = t.sign == '-' ? (bits & ~bit) : (bits | bit);
    }
    legacy.partitions = bits;
    std::string list;
    for (std::size_t i = 0; i < std::size(kPartitions); ++i)
        if (bits & (1u << i)) {
            if (!list.empty())
                list += ',';
            list += kPartitions[i].x264Name;
        }
    out.push_back({"partitions", list.empty() ? "none" : list, true});
    return true;
}

// Returns an empty view when the name is not in the table; callers read empty as no rename, which
// holds because every newName in the tables is non-empty.
template<std::size_t N>
std::string_view lookupName(const TNamePair (&table)[N], std::string_view name)
{
    for (const TNamePair &p : table)
        if (p.oldName == name)
            return p.newName;
    return {};
}

// Seconds as a decimal text to microseconds as integer text.
std::string secondsToMicroseconds(const std::string &value)
{
    // strtod reads as much as it can: "0.7" gives "700000" and "1.5s" gives "1500000"; any
    // fraction of a microsecond is cut off, and text with no number at its start comes back
    // unchanged.
    char *end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (end == value.c_str())
        return value;
    return std::to_string(static_cast<long long>(seconds * 1000000.0));
}

} // namespace

// Starting bits: fast-pskip, psy, mbtree and reservoir on and no partitions, the base that a value
// of only signed tokens adjusts.
TLegacyCodecFlags::TLegacyCodecFlags()
    : flags2(lfFastPSkip | lfPsy | lfMbTree | lfBitReservoir)
    , partitions(0)
{
}

// A name missing from kEncoderNames comes back as it is; "libfdk_aac" becomes "aac".
std::string CompatEncoderName(const std::string &name)
{
    const std::string_view mapped = lookupName(kEncoderNames, name);
    return mapped.empty() ? name : std::string(mapped);
}

// The same lookup for bitstream filter names: "dump_extradata" becomes "dump_extra".
std::string CompatBitstreamFilterName(const std::string &name)
{
    const std::string_view mapped = lookupName(kBitstreamFilterNames, name);
    return mapped.empty() ? name : std::string(mapped);
}

bool CompatVideoOnlyOption(const std::string &name)
{
    return name == "b";
}

// An empty result drops the option; otherwise each entry is set in turn. Branches are tried in
// order, and a flags, flags2 or partitions value that needs no rewrite falls through them and
// passes unchanged at the last line.
std::vector<TCompatOption> CompatRewriteOption(const std::string &name, const std::string &value,
                                               TLegacyCodecFlags &legacy)
{
    std::vector<TCompatOption> out;
    if (name == "flags" && rewriteFlagWord(name, value, kFlagsTokens, legacy, out))
        return out;
    if (name == "flags2" && rewriteFlagWord(name, value, kFlags2Tokens, legacy, out))
        return out;
    if (name == "partitions" && rewritePartitions(value, legacy, out))
        return out;
    // A known old method gives both x264's me_method and the MPEG family's motion_est: "full"
    // becomes esa and epzs. An unknown value passes as it was.
    if (name == "me_method") {
        for (const TMeMethod &m : kMeMethods)
            if (m.oldName == value)
                return {{"me_method", std::string(m.x264Name), true},
                        {"motion_est", std::string(m.mpegName), true}};
        return {{name, value, false}};
    }
    if (name == "cqp") {
        // -1 was "not set"; x264's own qp option takes the quantiser.
        char *end = nullptr;
        // Only a whole negative integer such as "-1" is dropped; "-1x" or "abc" go on to qp as
        // written.
        const long q = std::strtol(value.c_str(), &end, 10);
        if (end != value.c_str() && *end == 0 && q < 0)
            return {};
        return {{"qp", value, true}};
    }
    if (name == "use_lpc") {
        // atoi gives 0 for unparsable text, so anything that is not a positive number means fixed;
        // 1 means levinson, and 2 or more means cholesky.
        const int v = std::atoi(value.c_str());
        return {{"lpc_type", v <= 0 ? "fixed" : (v == 1 ? "levinson" : "cholesky"), true}};
    }
    if (name == "strict" && value == "inofficial")
        return {{name, "unofficial", false}};
    // Seconds become microseconds: "0.7" gives max_delay 700000; muxpreload likewise becomes
    // preload.
    if (name == "muxdelay")
        return {{"max_delay", secondsToMicroseconds(value), false}};
    if (name == "muxpreload")
        return {{"preload", secondsToMicroseconds(value), true}};
    if (std::find(std::begin(kDroppedOptions), std::end(kDroppedOptions), name) !=
        std::end(kDroppedOptions))
        return {};
    // Moved options keep their value under the new name, so rc_lookahead becomes rc-lookahead, and
    // they are marked true like the other private targets above.
    const std::string_view moved = lookupName(kMovedOptions, name);
    if (!moved.empty())
        return {{std::string(moved), value, true}};
    return {{name, value, false}};
}

namespace {

// Splits "key=value" items at each ':'; a bare key gets "1", and a key seen again takes the later
// value in the first one's place: "a=1:b:a=2" gives a=2, b=1. Empty items, as from "::" or a
// trailing ':', are skipped, and an empty text gives no items.
std::vector<std::pair<std::string, std::string>> parseParams(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> list;
    std::size_t i = 0;
    while (i <= text.size() && !text.empty()) {
        std::size_t end = text.find(':', i);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(i, end - i);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            std::string key = item.substr(0, eq);
            std::string val = eq == std::string::npos ? "1" : item.substr(eq + 1);
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto &p) { return p.first == key; });
            if (it != list.end())
                it->second = val;
            else
                list.emplace_back(std::move(key), std::move(val));
        }
        i = end + 1;
    }
    return list;
}

} // namespace

// Any option other than x264-params is set directly. av_opt_set replaces a string option as a
// whole, so x264-params is merged instead: the current value is read, new items override keys
// already there or are appended, and the list is written back as key=value pairs. With current
// "no-deblock=1:ref=3" and value "no-deblock=0:bframes" the result is
// "no-deblock=0:ref=3:bframes=1".
int CompatSetOption(void *obj, const std::string &name, const std::string &value, int searchFlags)
{
    if (name != "x264-params")
        return ff::av_opt_set(obj, name.c_str(), value.c_str(), searchFlags);
    std::uint8_t *current = nullptr;
    std::string merged;
    // When reading fails or nothing is set, the merge starts from an empty list.
    const int ret = ff::av_opt_get(obj, name.c_str(), searchFlags, &current);
    const TAvMemoryPtr owned(current);
    if (ret >= 0 && current)
        merged = reinterpret_cast<const char *>(current);
    auto list = parseParams(merged);
    for (auto &p : parseParams(value)) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto &q) { return q.first == p.first; });
        if (it != list.end())
            it->second = p.second;
        else
            list.push_back(p);
    }
    std::string text;
    for (const auto &p : list) {
        if (!text.empty())
            text += ':';
        text += p.first + '=' + p.second;
    }
    return ff::av_opt_set(obj, name.c_str(), text.c_str(), searchFlags);
}
