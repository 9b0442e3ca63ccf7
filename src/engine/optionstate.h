// The option state of one conversion context: every setting that the option vocabulary can make,
// pending until the next input file, output file or stream is created, plus the generic option
// holders through which FFmpeg's own option tables are reached.
#pragma once

#include "compat.h"
#include "ffapi.h"
#include "ffholders.h"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TFrameHookModules;

// Streams per file that per-stream settings address ("streamid", "itsscale"), and the limit of
// the stream-id table of an output file.
constexpr int MaxStreams = 20;

// "map": input file and stream, and the stream it is synchronised to.
struct TStreamMap
{
    int fileIndex = 0;
    int streamIndex = 0;
    int syncFileIndex = 0;
    int syncStreamIndex = 0;
};

// "map_meta_data": output file `outFile` takes the metadata of input file `inFile`.
struct TMetaDataMap
{
    int outFile = 0;
    int inFile = 0;
};

struct TMetadataEntry
{
    std::string key;
    std::string value;
};

using TQuantMatrix = std::array<std::uint16_t, 64>;

// Objects of FFmpeg's option system that hold generic option values until a real codec, container
// or scaler context exists. The codec holders are indexed by AVMediaType (video, audio, data,
// subtitle, attachment). A holder is re-created for a named encoder or container once one is
// chosen, so that its private options can be set too; values set before are carried over.
struct TGenericOptionHolders
{
    std::array<TCodecContextPtr, AVMEDIA_TYPE_NB> codec;
    TFormatContextPtr format;
    TSwsContextPtr sws;
    // Names set so far, in their current FFmpeg spelling, each once, in the order first set.
    std::vector<std::string> names;
    // Older flag words whose bits became private options (compat.h).
    TLegacyCodecFlags legacy;
    // Private options that no holder knew when they were set (no encoder or container chosen
    // yet): name and value, given to the first holder or real context that has them.
    std::vector<std::pair<std::string, std::string>> deferred;
};

// What the options say of the next stream of one media kind: "vn"/"an"/"sn",
// "vcodec"/"acodec"/"scodec", "vtag", "vlang", "vbsf" and their kin.
struct TStreamKindOptions
{
    bool disable = false;
    std::string codecName; // pending encoder (or, for an input, decoder), empty = none
    bool streamCopy = false;
    std::uint32_t codecTag = 0;
    std::string language;
    // Bit-stream filter chain: current FFmpeg filter names, handed to the next stream of the kind.
    std::vector<std::string> bitstreamFilters;
};

struct TOptionValues
{
    // Per-stream settings of video, audio and subtitle streams, indexed by AVMediaType.
    std::array<TStreamKindOptions, AVMEDIA_TYPE_NB> kinds;

    // File level
    std::string formatName;                 // pending container format, "f"
    std::int64_t recordingTime = INT64_MAX; // "t", microseconds; INT64_MAX = unlimited
    std::int64_t startTime = 0;             // "ss", microseconds
    std::int64_t inputTsOffset = 0;         // "itsoffset", microseconds
    std::int64_t recordingTimestamp = 0;    // "timestamp", seconds since 1970
    std::int64_t limitFileSize = 0;         // "fs", bytes; 0 = none
    // "itsscale": row i belongs to input file i (0.0 = no scaling); the option writes the row of
    // the next input to be opened.
    std::vector<std::array<double, MaxStreams>> inputTsScale;
    std::vector<TMetadataEntry> metadata; // pending for the next output
    std::vector<TStreamMap> streamMaps;
    std::vector<TMetaDataMap> metaDataMaps;
    std::array<int, MaxStreams> streamIds{}; // "streamid", per output stream number
    bool loopInput = false;
    int loopOutput = -1;      // -1 = no loop written
    float muxPreload = 0.5f;  // seconds
    float muxMaxDelay = 0.7f; // seconds
    // "vframes", "aframes", "dframes": frames to write per media type (AVMediaType index).
    std::array<int, AVMEDIA_TYPE_NB> maxFrames{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX};

    // Video
    int frameWidth = 0;
    int frameHeight = 0;
    float frameAspectRatio = 0.0f; // display aspect ratio, 0 = not set
    AVPixelFormat framePixFmt = AV_PIX_FMT_NONE;
    bool framePixFmtChosen = false; // by the "pix_fmt" option, not taken from the input
    int frameTopBand = 0;
    int frameBottomBand = 0;
    int frameLeftBand = 0;
    int frameRightBand = 0;
    AVRational frameRate{0, 0}; // 0/0 = not set
    float videoQScale = 0.0f;   // "qscale", 0 = not set
    std::optional<TQuantMatrix> intraMatrix;
    std::optional<TQuantMatrix> interMatrix;
    std::string videoRcOverride;
    int videoDiscard = 0; // "vdt" (AVDiscard)
    bool sameQuality = false;
    bool doDeinterlace = false;
    // Interlaced sources are deinterlaced in the filter graph for a progressive output.
    bool autoDeinterlace = true;
    int topFieldFirst = -1;
    int meThreshold = 0;
    int intraDcPrecision = 8;
    bool intraOnly = false;
    std::string vfilters;
    bool qpHist = false;
    bool forceFps = false;
    int videoGlobalHeader = 0; // "vglobal": bit 0 global, bit 1 local headers
    int videoChannel = 0;      // "vc"
    std::string videoStandard; // "tvstd"

    // Tracks of the next output: "all_tracks" keeps every audio and subtitle track of the input;
    // "audio_track" is a 1-based number among the audio tracks or a language code;
    // "subtitles" is keep (where the container holds it), none or burn; "subtitle_track" a
    // 1-based number among the subtitle tracks (0: the default one); "subtitle_file" a subtitle
    // file taken instead of the embedded tracks.
    bool allTracks = false;
    std::string audioTrack;
    std::string subtitleMode = "keep";
    int subtitleTrack = 0;
    std::string subtitleFile;

    // Audio
    int audioSampleRate = 44100;
    std::uint64_t audioChannelLayout = 0; // channel mask, 0 = unknown
    int audioChannels = 2;
    float audioQScale = -99999.0f; // "aq", -99999 = not set
    AVSampleFormat audioSampleFmt = AV_SAMPLE_FMT_NONE;
    int audioVolume = 256; // 256 = unchanged

    // Timing and sync
    int videoSyncMethod = -1;
    int audioSyncMethod = 0;
    float audioDriftThreshold = 0.1f; // seconds
    bool copyTs = false;
    bool shortest = false;
    float dtsDeltaThreshold = 10.0f; // seconds
    bool inputSync = false;
    int programId = 0; // 0 = all programs
    int copyInitialNonKeyframes = 0;
    bool rateEmu = false; // "re"

    // Miscellaneous
    int doPass = 0; // 0 = single pass, 1 or 2
    std::string passLogFileName;
    bool doPsnr = false;
    std::string vstatsFileName;
    bool doPktDump = false;
    bool doHexDump = false;
    bool exitOnError = false;
    int verbose = 1;
    int threadCount = 1;
    bool usingVhook = false;
    // Modules added by "vhook"; loaded when the option is applied, so that a bad module name is
    // reported at once. Shared so that the running task can keep them after a reset.
    std::shared_ptr<TFrameHookModules> frameHooks;
    bool pgmyuvCompatibility = false;
    int swsFlags = SWS_BICUBIC;
    int videoBufferSize = 256 * 1024; // video encode buffer, bytes

    TGenericOptionHolders holders;
};

struct TOptionState : TOptionValues
{
    TOptionState() = default;
    TOptionState(const TOptionState &) = delete;
    TOptionState &operator=(const TOptionState &) = delete;

    // Back to the settings of a new state.
    void Reset() { static_cast<TOptionValues &>(*this) = TOptionValues(); }

    TStreamKindOptions &kind(AVMediaType type) { return kinds[std::size_t(type)]; }
    const TStreamKindOptions &kind(AVMediaType type) const { return kinds[std::size_t(type)]; }

    // Earlier names of per-kind settings, still read by name by callers.
    bool &videoDisable = kinds[AVMEDIA_TYPE_VIDEO].disable;
    bool &audioDisable = kinds[AVMEDIA_TYPE_AUDIO].disable;
    bool &subtitleDisable = kinds[AVMEDIA_TYPE_SUBTITLE].disable;
    std::string &videoCodecName = kinds[AVMEDIA_TYPE_VIDEO].codecName;
    std::string &audioCodecName = kinds[AVMEDIA_TYPE_AUDIO].codecName;
    bool &videoStreamCopy = kinds[AVMEDIA_TYPE_VIDEO].streamCopy;
    std::uint32_t &videoCodecTag = kinds[AVMEDIA_TYPE_VIDEO].codecTag;
    std::vector<std::string> &videoBitstreamFilters = kinds[AVMEDIA_TYPE_VIDEO].bitstreamFilters;
    std::vector<std::string> &audioBitstreamFilters = kinds[AVMEDIA_TYPE_AUDIO].bitstreamFilters;
};

// Copies every remembered generic option that carries all of `flags` (AV_OPT_FLAG_*) from a
// holder of `opt` (for example opt.holders.codec[AVMEDIA_TYPE_VIDEO].get()) into `target`, a real
// codec or format context, and then the deferred private options that the target has with those
// flags. Values the target does not know or refuses are skipped.
void CopyGenericOptions(const TOptionState &opt, void *holder, void *target, int flags);
