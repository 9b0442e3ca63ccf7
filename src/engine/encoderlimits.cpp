// Limits of FFmpeg 5.1's encoders and containers that their own tables do not list, as rows of
// data, and the nearest accepted value to a request. Sources: the checks in libavcodec's
// encoder initialisation (mpegvideo_enc.c, mpeg4videoenc.c, mpegaudioenc.c, wmaenc.c, ac3enc.c),
// the muxers' header writers (flvenc.c, swfenc.c) and measurements of libvorbis 1.3 on this
// platform (its managed bit-rate mode refuses rates outside a band per sample rate and channel
// count).
#include "encoderlimits.h"

#include "enginelog.h"
#include "ffmpeglogger.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// An adjustment said on behalf of the task whose output is being set up.
void logWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    EngineLog(QString(), llWarning, QString::vasprintf(format, args));
    va_end(args);
}

// ---------------------------------------------------------------------------------------------
// Picture sizes

struct TSize
{
    int W, H;
};

struct TVideoSizeRule
{
    const char *Encoder; // encoder name (FFmpeg's), or null to match by codec id
    AVCodecID Codec;     // codec id when Encoder is null
    int WidthMultiple;   // 0 = as the pixel format's chroma subsampling requires
    int HeightMultiple;  // 0 = as the pixel format's chroma subsampling requires
    int MaxWidth, MaxHeight;
    int MaxMacroblocks;                 // 16x16 blocks per picture, INT_MAX = no limit
    std::initializer_list<TSize> Sizes; // the only sizes allowed, empty = any
    int MinWidth = 1, MinHeight = 1;    // smaller pictures are enlarged to these
};

// clang-format off
const TVideoSizeRule VideoSizeRules[] = {
    // libx264 with 4:2:0 or 4:2:2 pictures: "width/height not divisible by 2".
    {"libx264", AV_CODEC_ID_NONE,       0,  0, INT_MAX, INT_MAX, INT_MAX, {}},
    // libx265 with 4:2:0 pictures refuses odd sizes, and pictures under 16x16 (measured with
    // x265 3.5: 8x8 and 64x8 fail to open, 16x16 opens).
    {"libx265", AV_CODEC_ID_NONE,       0,  0, INT_MAX, INT_MAX, INT_MAX, {}, 16, 16},
    // SVT-AV1 "bad parameter" for odd sizes and for either side under 64 (measured, 1.4).
    {"libsvtav1", AV_CODEC_ID_NONE,     2,  2, INT_MAX, INT_MAX, INT_MAX, {}, 64, 64},
    // libxvid refuses odd sizes when it opens.
    {"libxvid", AV_CODEC_ID_NONE,       2,  2, INT_MAX, INT_MAX, INT_MAX, {}},
    // "width must be multiple of 2".
    {nullptr,   AV_CODEC_ID_WMV1,       2,  1, INT_MAX, INT_MAX, INT_MAX, {}},
    {nullptr,   AV_CODEC_ID_WMV2,       2,  1, INT_MAX, INT_MAX, INT_MAX, {}},
    // "width and height must be a multiple of 16"; fewer than 4096 macroblocks (refused only
    // when the first picture is encoded).
    {nullptr,   AV_CODEC_ID_RV10,      16, 16, INT_MAX, INT_MAX, 4095,    {}},
    // "w/h must be a multiple of 4".
    {nullptr,   AV_CODEC_ID_RV20,       4,  4, INT_MAX, INT_MAX, INT_MAX, {}},
    // H.263 baseline: five picture formats only ("Try H.263+").
    {nullptr,   AV_CODEC_ID_H263,       4,  4, 2048,    1152,    INT_MAX,
     {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}}},
    // "H.263 does not support resolutions above 2048x1152", multiples of 4.
    {nullptr,   AV_CODEC_ID_H263P,      4,  4, 2048,    1152,    INT_MAX, {}},
    // "MPEG-1 does not support resolutions above 4095x4095", and MPEG-2 above 16383x16383.
    {nullptr,   AV_CODEC_ID_MPEG1VIDEO, 1,  1, 4095,    4095,    INT_MAX, {}},
    {nullptr,   AV_CODEC_ID_MPEG2VIDEO, 1,  1, 16383,   16383,   INT_MAX, {}},
    // "dimensions too large for MPEG-4".
    {nullptr,   AV_CODEC_ID_MPEG4,      1,  1, 8191,    8191,    INT_MAX, {}},
    // "FLV does not support resolutions above 65535x65535".
    {nullptr,   AV_CODEC_ID_FLV1,       1,  1, 65535,   65535,   INT_MAX, {}},
};
// clang-format on

bool matches(const char *name, AVCodecID id, const AVCodec *encoder)
{
    return name ? std::strcmp(encoder->name, name) == 0 : encoder->id == id;
}

// The multiple of `m` nearest to `v` (ties: the smaller), at least `m`.
int nearestMultiple(int v, int m)
{
    if (m <= 1)
        return std::max(v, 1);
    const int down = v / m * m;
    const int up = down + m;
    const int best = v - down <= up - v ? down : up;
    return std::max(best, m);
}

int floorMultiple(int v, int m)
{
    return std::max(m, m <= 1 ? v : v / m * m);
}

} // namespace

void FitVideoSize(const AVCodec *encoder, AVPixelFormat pixFmt, int &width, int &height)
{
    if (!encoder || width <= 0 || height <= 0)
        return;
    const int askedW = width, askedH = height;
    for (const TVideoSizeRule &r : VideoSizeRules) {
        if (!matches(r.Encoder, r.Codec, encoder))
            continue;
        int mw = r.WidthMultiple, mh = r.HeightMultiple;
        if (!mw || !mh) {
            const AVPixFmtDescriptor *d =
                ff::av_pix_fmt_desc_get(pixFmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : pixFmt);
            if (!mw)
                mw = d ? 1 << d->log2_chroma_w : 2;
            if (!mh)
                mh = d ? 1 << d->log2_chroma_h : 2;
        }
        if (r.Sizes.size()) {
            // The listed size nearest to the request (sum of squared differences).
            const TSize *best = nullptr;
            long long bestDistance = 0;
            for (const TSize &s : r.Sizes) {
                const long long dw = s.W - width, dh = s.H - height;
                const long long distance = dw * dw + dh * dh;
                if (!best || distance < bestDistance) {
                    best = &s;
                    bestDistance = distance;
                }
            }
            width = best->W;
            height = best->H;
            break;
        }
        // Too large: shrink keeping the shape, then align.
        double scale = std::min({1.0, double(r.MaxWidth) / width, double(r.MaxHeight) / height});
        if (r.MaxMacroblocks != INT_MAX) {
            const double blocks = std::ceil(width / 16.0) * std::ceil(height / 16.0);
            if (blocks > r.MaxMacroblocks)
                scale = std::min(scale, std::sqrt(r.MaxMacroblocks / blocks));
        }
        if (scale < 1.0) {
            width = nearestMultiple(int(width * scale), mw);
            height = nearestMultiple(int(height * scale), mh);
            width = std::min(width, floorMultiple(r.MaxWidth, mw));
            height = std::min(height, floorMultiple(r.MaxHeight, mh));
        } else {
            width = nearestMultiple(width, mw);
            height = nearestMultiple(height, mh);
            if (width > r.MaxWidth)
                width = floorMultiple(r.MaxWidth, mw);
            if (height > r.MaxHeight)
                height = floorMultiple(r.MaxHeight, mh);
        }
        // A tiny picture is enlarged to the smallest size the encoder opens with.
        width = std::max(width, (r.MinWidth + mw - 1) / mw * mw);
        height = std::max(height, (r.MinHeight + mh - 1) / mh * mh);
        // Rounding may still leave one row of blocks too many.
        while (r.MaxMacroblocks != INT_MAX &&
               ((width + 15) / 16) * ((height + 15) / 16) > r.MaxMacroblocks) {
            if (width >= height)
                width -= mw;
            else
                height -= mh;
        }
        break;
    }
    if (width != askedW || height != askedH)
        logWarning("Frame size %dx%d unsupported by encoder %s, using nearest "
                   "supported (%dx%d)",
                   askedW, askedH, encoder->name, width, height);
}

// ---------------------------------------------------------------------------------------------
// Frame rates

namespace {

struct TTimeBaseRule
{
    AVCodecID Codec;
    int MaxDenominator; // of the encoder time base 1/rate
};

// "timebase %d/%d not supported by MPEG 4 standard, the maximum admitted value for the timebase
// denominator is 65535".
// clang-format off
const TTimeBaseRule TimeBaseRules[] = {
    {AV_CODEC_ID_MPEG4, 65535},
};
// clang-format on

} // namespace

AVRational FitFrameRate(const AVCodec *encoder, AVRational rate, bool forceFps)
{
    if (!encoder || rate.num <= 0 || rate.den <= 0)
        return rate;
    const AVRational asked = rate;
    if (encoder->supported_framerates && !forceFps)
        rate = encoder->supported_framerates[ff::av_find_nearest_q_idx(
            rate, encoder->supported_framerates)];
    for (const TTimeBaseRule &r : TimeBaseRules)
        if (encoder->id == r.Codec && rate.num > r.MaxDenominator)
            ff::av_reduce(&rate.num, &rate.den, rate.num, rate.den, r.MaxDenominator);
    if (rate.num != asked.num || rate.den != asked.den)
        logWarning("Frame rate %d/%d unsupported by encoder %s, using nearest "
                   "supported (%d/%d)",
                   asked.num, asked.den, encoder->name, rate.num, rate.den);
    return rate;
}

// ---------------------------------------------------------------------------------------------
// Channel layouts

namespace {

struct TChannelRule
{
    AVCodecID Codec;
    int MaxChannels;
};

// Encoders that list no layouts but refuse more channels: "too many channels".
// clang-format off
const TChannelRule ChannelRules[] = {
    {AV_CODEC_ID_WMAV1, 2},
    {AV_CODEC_ID_WMAV2, 2},
};
// clang-format on

QString layoutName(const AVChannelLayout &layout)
{
    char text[128] = "";
    ff::av_channel_layout_describe(&layout, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

void FitChannelLayout(const AVCodec *encoder, AVChannelLayout &layout)
{
    if (!encoder)
        return;
    const int want = layout.nb_channels;
    const QString asked = layoutName(layout);
    const AVChannelLayout *pick = nullptr;
    if (encoder->ch_layouts && encoder->ch_layouts[0].nb_channels) {
        for (const AVChannelLayout *l = encoder->ch_layouts; l->nb_channels; ++l)
            if (ff::av_channel_layout_compare(l, &layout) == 0)
                return; // listed as asked
        // Same count first, then the most channels below, then the fewest above.
        auto better = [want](const AVChannelLayout *a, const AVChannelLayout *b) {
            if (!b)
                return true;
            const int da = a->nb_channels - want, db = b->nb_channels - want;
            if ((da <= 0) != (db <= 0))
                return da <= 0;
            return da <= 0 ? da > db : da < db;
        };
        for (const AVChannelLayout *l = encoder->ch_layouts; l->nb_channels; ++l)
            if (better(l, pick) && !(pick && l->nb_channels == pick->nb_channels))
                pick = l;
        ff::av_channel_layout_uninit(&layout);
        ff::av_channel_layout_copy(&layout, pick);
    } else {
        for (const TChannelRule &r : ChannelRules)
            if (encoder->id == r.Codec && want > r.MaxChannels) {
                ff::av_channel_layout_uninit(&layout);
                ff::av_channel_layout_default(&layout, r.MaxChannels);
            }
    }
    if (layout.nb_channels != want || (pick && layoutName(layout) != asked))
        logWarning("Channel layout %s unsupported by encoder %s, using nearest "
                   "supported (%s)",
                   asked.toLatin1().constData(), encoder->name,
                   layoutName(layout).toLatin1().constData());
}

// ---------------------------------------------------------------------------------------------
// Sample rates

namespace {

struct TContainerRateRule
{
    const char *Format; // muxer name
    AVCodecID Codec;    // AV_CODEC_ID_NONE = every codec not excepted below
    std::initializer_list<AVCodecID> Except;
    std::initializer_list<int> Rates;
};

// clang-format off
const TContainerRateRule ContainerRateRules[] = {
    // flvenc.c: "FLV does not support sample rate %d, choose from (44100, 22050, 11025)"; MP3 at
    // 48 kHz is stored with the 44.1 kHz flag; AAC, Speex and Nellymoser carry their own rate.
    {"flv", AV_CODEC_ID_MP3,  {}, {11025, 22050, 44100, 48000}},
    {"flv", AV_CODEC_ID_NONE,
     {AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_SPEEX, AV_CODEC_ID_NELLYMOSER},
     {11025, 22050, 44100}},
    // swfenc.c: "swf does not support that sample rate, choose from (44100, 22050, 11025)".
    {"swf", AV_CODEC_ID_NONE, {}, {11025, 22050, 44100}},
};
// clang-format on

struct TEncoderRateRule
{
    AVCodecID Codec;
    int MaxRate;
};

// "sample rate is too high: %d > 48kHz".
// clang-format off
const TEncoderRateRule EncoderRateRules[] = {
    {AV_CODEC_ID_WMAV1, 48000},
    {AV_CODEC_ID_WMAV2, 48000},
};
// clang-format on

} // namespace

int FitSampleRate(const AVCodec *encoder, const AVOutputFormat *format, int rate)
{
    if (!encoder || rate <= 0)
        return rate;
    // Candidates: the encoder's list, narrowed by the container's rule.
    std::vector<int> allowed;
    if (encoder->supported_samplerates)
        for (const int *r = encoder->supported_samplerates; *r; ++r)
            allowed.push_back(*r);
    if (format)
        for (const TContainerRateRule &c : ContainerRateRules) {
            if (std::strcmp(format->name, c.Format) != 0)
                continue;
            if (c.Codec != AV_CODEC_ID_NONE
                    ? encoder->id != c.Codec
                    : std::find(c.Except.begin(), c.Except.end(), encoder->id) != c.Except.end())
                continue;
            std::vector<int> narrowed;
            for (int r : c.Rates)
                if (allowed.empty() ||
                    std::find(allowed.begin(), allowed.end(), r) != allowed.end())
                    narrowed.push_back(r);
            if (!narrowed.empty())
                allowed = narrowed;
            break;
        }
    int best = rate;
    if (!allowed.empty()) {
        best = allowed[0];
        for (int r : allowed)
            if (std::abs(r - rate) < std::abs(best - rate))
                best = r;
    }
    for (const TEncoderRateRule &r : EncoderRateRules)
        if (encoder->id == r.Codec && best > r.MaxRate)
            best = r.MaxRate;
    if (best != rate)
        logWarning("Requested sampling rate unsupported using closest supported (%d)", best);
    return best;
}

// ---------------------------------------------------------------------------------------------
// Bit rates

namespace {

// MPEG audio layer II (mpegaudiotab / ff_mpa_bitrate_tab): kbit/s for MPEG-1 rates
// (32, 44.1, 48 kHz) and for the half rates of MPEG-2 (16, 22.05, 24 kHz).
const int Mp2Mpeg1Rates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
const int Mp2Mpeg2Rates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// AC-3 (ff_ac3_bitrate_tab), kbit/s.
const int Ac3Rates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                        192, 224, 256, 320, 384, 448, 512, 576, 640};

struct TBitRateBand
{
    int UpToSampleRate;
    int Min[3], Max[3]; // kbit/s for 1, 2 and 6 channels
};

// libvorbis managed bit rates accepted per sample-rate band, measured with a margin of about
// 1 kbit/s on each side.
// clang-format off
const TBitRateBand VorbisBands[] = {
    {8000, {9, 14, 50}, {40, 82, 250}},
    {11025, {14, 17, 74}, {48, 98, 298}},
    {16000, {17, 26, 98}, {98, 198, 598}},
    {24000, {17, 32, 98}, {88, 178, 538}},
    {32000, {32, 38, 182}, {188, 378, 998}},
    {INT_MAX, {34, 47, 86}, {238, 498, 998}},
};
// clang-format on

struct TBitRateRule
{
    AVCodecID Codec;
    int MinKbps;             // 0 = none
    int MinKbpsMultichannel; // more than 2 channels, 0 = as MinKbps
};

// "bitrate too low: got %d, need 24000 or higher"; AC-3 with more than two channels fails its
// bit allocation below about 48 kbit/s on simple signals.
// clang-format off
const TBitRateRule BitRateRules[] = {
    {AV_CODEC_ID_WMAV1, 24, 0},
    {AV_CODEC_ID_WMAV2, 24, 0},
    {AV_CODEC_ID_AC3, 0, 96},
};
// clang-format on

int nearestOf(const int *table, std::size_t n, int kbps)
{
    int best = table[0];
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(table[i] - kbps) < std::abs(best - kbps))
            best = table[i];
    return best;
}

} // namespace

std::int64_t FitAudioBitRate(const AVCodec *encoder, int sampleRate, int channels,
                             std::int64_t bitRate)
{
    if (!encoder || bitRate <= 0)
        return bitRate;
    const std::int64_t asked = bitRate;
    // Work in kbit/s where the codec counts in kbit/s.
    const int kbps = int(std::min<std::int64_t>(bitRate / 1000, INT_MAX));
    switch (encoder->id) {
    case AV_CODEC_ID_MP2:
        if (sampleRate >= 32000)
            bitRate = 1000LL * nearestOf(Mp2Mpeg1Rates, std::size(Mp2Mpeg1Rates), kbps);
        else
            bitRate = 1000LL * nearestOf(Mp2Mpeg2Rates, std::size(Mp2Mpeg2Rates), kbps);
        break;
    case AV_CODEC_ID_AC3:
        bitRate = 1000LL * nearestOf(Ac3Rates, std::size(Ac3Rates), kbps);
        break;
    case AV_CODEC_ID_VORBIS: {
        const TBitRateBand *band = &VorbisBands[0];
        for (const TBitRateBand &b : VorbisBands)
            if (sampleRate <= b.UpToSampleRate) {
                band = &b;
                break;
            }
        int lo, hi;
        if (channels <= 2) {
            lo = band->Min[channels <= 1 ? 0 : 1];
            hi = band->Max[channels <= 1 ? 0 : 1];
        } else {
            // Other counts: the six-channel band in proportion.
            lo = band->Min[2] * channels / 6 + 1;
            hi = band->Max[2] * channels / 6 - 1;
        }
        bitRate = 1000LL * std::clamp(kbps, lo, std::max(lo, hi));
        if (bitRate / 1000 == kbps)
            bitRate = asked; // inside the band: keep the exact request
        break;
    }
    default:
        break;
    }
    for (const TBitRateRule &r : BitRateRules) {
        if (encoder->id != r.Codec)
            continue;
        const int min = channels > 2 && r.MinKbpsMultichannel ? r.MinKbpsMultichannel : r.MinKbps;
        if (min && bitRate < 1000LL * min)
            bitRate = 1000LL * min;
    }
    if (bitRate != asked)
        logWarning("Bit rate %lld unsupported by encoder %s, using nearest supported "
                   "(%lld)",
                   static_cast<long long>(asked), encoder->name, static_cast<long long>(bitRate));
    return bitRate;
}
