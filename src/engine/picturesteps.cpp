// The steps a decoded picture takes before cropping and scaling, chosen once per output stream
// from what the source says of itself: deinterlacing, the display turn, tone mapping of HDR onto
// an SDR target; and what the encoder is told of the colours it receives. Each step is a piece of
// filter text of its own, so that later steps (after scaling) join the chain without touching
// these.
#include "customffmpeg.h"

#include "enginelog.h"
#include "ffapi.h"
#include "rotation.h"
#include "runstate.h"

#include <algorithm>
#include <cstring>

namespace {

bool filterExists(const char *name)
{
    return ff::avfilter_get_by_name(name) != nullptr;
}

void append(std::string &chain, const std::string &step)
{
    if (step.empty())
        return;
    if (!chain.empty())
        chain += ',';
    chain += step;
}

bool isHdrTransfer(AVColorTransferCharacteristic trc)
{
    return trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67;
}

int lumaDepth(AVPixelFormat format)
{
    const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(format);
    return desc ? desc->comp[0].depth : 8;
}

// Codecs that can carry interlaced pictures without their stream header saying so before the
// first picture: their pictures' own flags decide.
bool flagsInterlacePerPicture(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_DVVIDEO:
        return true;
    default:
        return false;
    }
}

} // namespace

bool KeepsHdr(const AVCodecContext *enc)
{
    const AVCodecID id = enc->codec_id;
    return (id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1) &&
           lumaDepth(enc->pix_fmt) >= 10;
}

std::string TCustomFFmpeg::DeinterlaceStep(const TOutputStream &ost) const
{
    const AVCodecContext *enc = ost.Encoder.get();
    if (!m_opt.autoDeinterlace || m_opt.doDeinterlace ||
        (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)))
        return {};
    const AVCodecParameters *par = ost.Source->Stream->codecpar;
    const AVFieldOrder order = par->field_order;
    const bool said = order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB ||
                      order == AV_FIELD_BT;
    if (!said && !(order == AV_FIELD_UNKNOWN && flagsInterlacePerPicture(par->codec_id)))
        return {};
    // One picture out per picture in, so that the frame rate and the timing stay the source's;
    // without a field order in the header only pictures flagged as interlaced are touched.
    const char *which = filterExists("bwdif") ? "bwdif" : filterExists("yadif") ? "yadif" : nullptr;
    if (!which) {
        Log(OutputStage(ost), llWarning,
            QStringLiteral("No deinterlacing filter in libavfilter; interlaced pictures kept"));
        return {};
    }
    return std::string(which) +
           "=mode=send_frame:parity=auto:deint=" + (said ? "all" : "interlaced");
}

std::string TCustomFFmpeg::StillPictureStep(const TOutputStream &ost) const
{
    const AVStream *st = ost.Source->Stream;
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return {};
    // A song's cover is one picture; the video lasts as long as the song, at the entry's rate.
    const AVFormatContext *ic = m_inputs[std::size_t(ost.Source->FileIndex)]->Context.get();
    const std::int64_t start = std::max<std::int64_t>(0, m_opt.startTime);
    std::int64_t length = ic->duration == AV_NOPTS_VALUE ? 0 : ic->duration - start;
    if (m_opt.recordingTime != INT64_MAX)
        length = std::min(length, m_opt.recordingTime);
    const AVRational rate = ost.Encoder->framerate;
    if (length <= 0 || rate.num <= 0 || rate.den <= 0)
        return {};
    const std::int64_t frameUs = ff::av_rescale(AV_TIME_BASE, rate.den, rate.num);
    return Fmt("loop=loop=-1:size=1,setpts=N*%lld+%lld,trim=end=%.6f",
               static_cast<long long>(frameUs), static_cast<long long>(start),
               double(start + length) / AV_TIME_BASE)
        .toStdString();
}

std::string TCustomFFmpeg::RotationStep(const TOutputStream &ost) const
{
    switch (ost.Rotation) {
    case 90:
        return "transpose=dir=clock";
    case 180:
        return "hflip,vflip";
    case 270:
        return "transpose=dir=cclock";
    default:
        return {};
    }
}

std::string TCustomFFmpeg::ToneMapStep(const TOutputStream &ost) const
{
    if (!ost.ToneMap)
        return {};
    // Linear light in floating point, BT.2020 primaries squeezed into BT.709 there, the highlights
    // rolled off by the curve, then BT.709 again.
    const AVCodecParameters *par = ost.Source->Stream->codecpar;
    std::string in;
    if (par->color_trc == AVCOL_TRC_SMPTE2084)
        in = "tin=smpte2084:";
    else
        in = "tin=arib-std-b67:";
    if (par->color_primaries == AVCOL_PRI_UNSPECIFIED)
        in += "pin=bt2020:";
    if (par->color_space == AVCOL_SPC_UNSPECIFIED)
        in += "min=bt2020nc:";
    // The last conversion into the encoder's format is zscale's own, by the BT.709 matrix the
    // output is tagged with; the scaler would take BT.601.
    std::string step = "zscale=" + in + "t=linear:npl=100,format=gbrpf32le,zscale=p=bt709," +
                       "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv";
    if (const char *name = ff::av_get_pix_fmt_name(ost.Encoder->pix_fmt))
        step += std::string(",format=") + name;
    return step;
}

void TCustomFFmpeg::ChoosePictureSteps(TOutputStream &ost)
{
    const AVCodecParameters *par = ost.Source->Stream->codecpar;
    ost.Rotation = StreamRotation(ost.Source->Stream);
    ost.ToneMap = false;
    if (isHdrTransfer(par->color_trc) && !KeepsHdr(ost.Encoder.get())) {
        if (filterExists("zscale") && filterExists("tonemap"))
            ost.ToneMap = true;
        else
            Log(OutputStage(ost), llWarning,
                QStringLiteral("No zscale or tonemap filter in libavfilter; HDR pictures are "
                               "converted without tone mapping"));
    }
    std::string chain;
    append(chain, StillPictureStep(ost));
    append(chain, DeinterlaceStep(ost));
    append(chain, RotationStep(ost));
    append(chain, ToneMapStep(ost));
    ost.PictureSteps = chain;
}

void TCustomFFmpeg::SetColourTags(TOutputStream &ost) const
{
    AVCodecContext *enc = ost.Encoder.get();
    const AVCodecParameters *par = ost.Source->Stream->codecpar;
    const AVPixFmtDescriptor *out = ff::av_pix_fmt_desc_get(enc->pix_fmt);
    const bool fullRange = out && std::strncmp(out->name, "yuvj", 4) == 0;
    enc->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (ost.ToneMap) {
        enc->color_primaries = AVCOL_PRI_BT709;
        enc->color_trc = AVCOL_TRC_BT709;
        enc->colorspace = AVCOL_SPC_BT709;
        return;
    }
    const AVPixFmtDescriptor *in = ff::av_pix_fmt_desc_get(AVPixelFormat(par->format));
    const bool rgbSource = in && (in->flags & AV_PIX_FMT_FLAG_RGB);
    // Untagged pictures are read as players read them: BT.709 from HD up, else the SD standard
    // of their line count. The scaler turns RGB into YUV by BT.601.
    const bool hd = par->height >= 720 || par->width >= 1280;
    const bool pal = par->height == 576 || par->height == 288;
    const AVColorPrimaries sdPrimaries = pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
    enc->color_primaries = par->color_primaries != AVCOL_PRI_UNSPECIFIED ? par->color_primaries
                           : hd                                          ? AVCOL_PRI_BT709
                                                                         : sdPrimaries;
    enc->color_trc = par->color_trc != AVCOL_TRC_UNSPECIFIED ? par->color_trc
                     : hd                                    ? AVCOL_TRC_BT709
                                                             : AVCOL_TRC_SMPTE170M;
    if (rgbSource)
        enc->colorspace = AVCOL_SPC_SMPTE170M;
    else if (par->color_space != AVCOL_SPC_UNSPECIFIED && par->color_space != AVCOL_SPC_RGB)
        enc->colorspace = par->color_space;
    else
        enc->colorspace = hd ? AVCOL_SPC_BT709 : pal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    if (isHdrTransfer(par->color_trc)) {
        // Kept HDR: the mastering display and light levels go with it where the muxer writes them.
        for (const AVPacketSideDataType type :
             {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, AV_PKT_DATA_CONTENT_LIGHT_LEVEL}) {
            std::size_t size = 0;
            const std::uint8_t *data = ff::av_stream_get_side_data(ost.Source->Stream, type, &size);
            if (!data || ff::av_stream_get_side_data(ost.Stream, type, nullptr))
                continue;
            if (std::uint8_t *copy = ff::av_stream_new_side_data(ost.Stream, type, size))
                std::memcpy(copy, data, size);
        }
    }
}
