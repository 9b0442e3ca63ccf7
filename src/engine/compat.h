// The one table of names and values of the older option vocabulary that FFmpeg 5.1 no longer
// knows, with their current equivalents. Names FFmpeg 5.1 knows pass unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One option in its current form. An optional option stands for a setting that the older
// libraries accepted on every codec and that now lives in the private options of some encoders
// only: where the object at hand does not know it, it is skipped without error.
struct TCompatOption
{
    std::string name;
    std::string value;
    bool optional = false;
};

// Flag words of the older codec options whose bits moved into private options. Their bits are
// kept here so that a relative value ("+a-b") starts from the same state as it used to, and the
// private options get the absolute result.
struct TLegacyCodecFlags
{
    std::uint32_t flags2;     // bits of LegacyFlags2Bit
    std::uint32_t partitions; // bits of LegacyPartitionBit
    TLegacyCodecFlags();
};

// Encoder names: an encoder FFmpeg 5.1 lacks is mapped to its current counterpart ("libfaac"
// becomes "aac"); "libopencore_amrnb" stays, the engine encodes AMR-NB itself.
std::string CompatEncoderName(const std::string &name);

// Bit-stream filter names of the older libraries ("dump_extradata" becomes "dump_extra").
std::string CompatBitstreamFilterName(const std::string &name);

// Rewrites one generic option into the options that have its effect today; a pair FFmpeg 5.1
// knows comes back unchanged as the only entry. `legacy` carries the flag words between calls.
std::vector<TCompatOption> CompatRewriteOption(const std::string &name, const std::string &value,
                                               TLegacyCodecFlags &legacy);

// Whether the generic codec option `name` counts for video only, although FFmpeg 5.1 also marks
// it for audio (the bit rate "b": audio has "ab").
bool CompatVideoOnlyOption(const std::string &name);

// av_opt_set with AV_OPT_SEARCH_CHILDREN-style `searchFlags`, except that "x264-params" entries
// are merged into the object's current ones instead of replacing them. Returns FFmpeg's code.
int CompatSetOption(void *obj, const std::string &name, const std::string &value, int searchFlags);
