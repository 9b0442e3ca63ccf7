// Shaping decoded pictures for a video encoder that is opened once: cropping and scaling, or the
// video filter graph, built for the pictures as they come. A source whose pictures differ from
// its header (a Theora picture offset, an unknown pixel format until the first picture) or
// change size or format mid-stream (joined clips, adaptive streams, a programme change in a TV
// capture) keeps one output size: only the input side is rebuilt, never the encoder.
#include "customffmpeg.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "rotation.h"
#include "runstate.h"

#include <memory>
#include <utility>

namespace {

int addFilter(AVFilterGraph *graph, AVFilterContext **last, const char *name,
              const std::string &args)
{
    AVFilterContext *filter = nullptr;
    int ret = ff::avfilter_graph_create_filter(&filter, ff::avfilter_get_by_name(name), name,
                                               args.c_str(), nullptr, graph);
    if (ret >= 0)
        ret = ff::avfilter_link(*last, 0, filter, 0);
    if (ret >= 0)
        *last = filter;
    return ret;
}

std::string scaleArgs(int width, int height, int swsFlags)
{
    return Fmt("%d:%d:flags=0x%X", width, height, unsigned(swsFlags)).toStdString();
}

// The buffer source for pictures of the given shape and the sink, which accepts only the
// encoder's pixel format.
int addGraphEnds(TOutputStream &ost, const TPictureShape &in)
{
    const AVRational sar = in.Sar.num > 0 && in.Sar.den > 0 ? in.Sar : AVRational{1, 1};
    const std::string srcArgs =
        Fmt("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", in.Width, in.Height,
            int(in.Format), AV_TIME_BASE, sar.num, sar.den)
            .toStdString();
    int ret =
        ff::avfilter_graph_create_filter(&ost.FilterSource, ff::avfilter_get_by_name("buffer"),
                                         "src", srcArgs.c_str(), nullptr, ost.Graph.get());
    if (ret < 0)
        return ret;
    ret = ff::avfilter_graph_create_filter(&ost.FilterSink, ff::avfilter_get_by_name("buffersink"),
                                           "out", nullptr, nullptr, ost.Graph.get());
    if (ret < 0)
        return ret;
    const AVPixelFormat format = ost.Encoder->pix_fmt;
    return ff::av_opt_set_bin(ost.FilterSink, "pix_fmts",
                              reinterpret_cast<const std::uint8_t *>(&format), sizeof format,
                              AV_OPT_SEARCH_CHILDREN);
}

// The picture steps (deinterlace, turn, tone mapping) after the source; `last` ends up at the
// chain's end.
int addPictureSteps(TOutputStream &ost, AVFilterContext **last)
{
    if (ost.PictureSteps.empty())
        return 0;
    AVFilterContext *tail = nullptr;
    int ret = ff::avfilter_graph_create_filter(&tail, ff::avfilter_get_by_name("null"), "steps",
                                               nullptr, nullptr, ost.Graph.get());
    if (ret < 0)
        return ret;
    TFilterInOutPtr outputs(ff::avfilter_inout_alloc());
    TFilterInOutPtr inputs(ff::avfilter_inout_alloc());
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = *last;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = tail;
    AVFilterInOut *inList = inputs.release();
    AVFilterInOut *outList = outputs.release();
    ret = ff::avfilter_graph_parse_ptr(ost.Graph.get(), ost.PictureSteps.c_str(), &inList, &outList,
                                       nullptr);
    const TFilterInOutPtr leftInputs(inList);
    const TFilterInOutPtr leftOutputs(outList);
    if (ret >= 0)
        *last = tail;
    return ret;
}

// The picture's size as seen, after the turn that shows it upright.
void seenSize(const TOutputStream &ost, int &width, int &height)
{
    if (RotationSwapsSize(ost.Rotation))
        std::swap(width, height);
}

// Crop by the stream's bands, then scale to the size the filter text was first given.
int addCropAndScale(TOutputStream &ost, AVFilterContext **last, int swsFlags,
                    const TPictureShape &in)
{
    int seenWidth = in.Width, seenHeight = in.Height;
    seenSize(ost, seenWidth, seenHeight);
    const int croppedWidth = seenWidth - ost.LeftBand - ost.RightBand;
    const int croppedHeight = seenHeight - ost.TopBand - ost.BottomBand;
    int ret = 0;
    if (ost.Cropping && (ret = addFilter(ost.Graph.get(), last, "crop",
                                         Fmt("w=%d:h=%d:x=%d:y=%d", croppedWidth, croppedHeight,
                                             ost.LeftBand, ost.TopBand)
                                             .toStdString())) < 0)
        return ret;
    if ((ost.GraphTextWidth != croppedWidth || ost.GraphTextHeight != croppedHeight) &&
        (ret = addFilter(ost.Graph.get(), last, "scale",
                         scaleArgs(ost.GraphTextWidth, ost.GraphTextHeight, swsFlags))) < 0)
        return ret;
    ost.Graph->scale_sws_opts =
        ff::av_strdup(Fmt("flags=0x%X", unsigned(swsFlags)).toUtf8().constData());
    return 0;
}

// Picture subtitles laid over the picture as it is after scaling: their canvas, which covers
// the film's frame, is brought to that size first.
int addSubtitleOverlay(TOutputStream &ost, AVFilterContext **last, int swsFlags)
{
    AVFilterGraph *graph = ost.Graph.get();
    const std::string srcArgs =
        Fmt("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1", ost.SubtitleWidth,
            ost.SubtitleHeight, int(AV_PIX_FMT_RGB32), AV_TIME_BASE)
            .toStdString();
    int ret =
        ff::avfilter_graph_create_filter(&ost.SubtitleSource, ff::avfilter_get_by_name("buffer"),
                                         "subtitles", srcArgs.c_str(), nullptr, graph);
    if (ret < 0)
        return ret;
    AVFilterContext *pictures = ost.SubtitleSource;
    if (ost.SubtitleWidth != ost.GraphTextWidth || ost.SubtitleHeight != ost.GraphTextHeight) {
        AVFilterContext *scale = nullptr;
        const std::string args = scaleArgs(ost.GraphTextWidth, ost.GraphTextHeight, swsFlags);
        if ((ret = ff::avfilter_graph_create_filter(&scale, ff::avfilter_get_by_name("scale"),
                                                    "subtitlescale", args.c_str(), nullptr,
                                                    graph)) < 0 ||
            (ret = ff::avfilter_link(pictures, 0, scale, 0)) < 0)
            return ret;
        pictures = scale;
    }
    // "auto" blends in the picture's own format, so that 10-bit pictures stay 10-bit.
    AVFilterContext *overlay = nullptr;
    if ((ret = ff::avfilter_graph_create_filter(&overlay, ff::avfilter_get_by_name("overlay"),
                                                "burn", "format=auto", nullptr, graph)) < 0 ||
        (ret = ff::avfilter_link(*last, 0, overlay, 0)) < 0 ||
        (ret = ff::avfilter_link(pictures, 0, overlay, 1)) < 0)
        return ret;
    *last = overlay;
    return 0;
}

// The user's filter text between `last` and the sink. A later build (fixed output) also scales
// after the text, so that the encoder's size holds whatever the text makes of pictures of
// another size.
int addFilterText(TOutputStream &ost, const std::string &text, int swsFlags, bool fixedOutput,
                  AVFilterContext *last)
{
    AVFilterContext *tail = ost.FilterSink;
    int ret = 0;
    if (fixedOutput) {
        AVFilterContext *scale = nullptr;
        const std::string args = scaleArgs(ost.Encoder->width, ost.Encoder->height, swsFlags);
        if ((ret =
                 ff::avfilter_graph_create_filter(&scale, ff::avfilter_get_by_name("scale"), "fit",
                                                  args.c_str(), nullptr, ost.Graph.get())) < 0 ||
            (ret = ff::avfilter_link(scale, 0, ost.FilterSink, 0)) < 0)
            return ret;
        tail = scale;
    }
    TFilterInOutPtr outputs(ff::avfilter_inout_alloc());
    TFilterInOutPtr inputs(ff::avfilter_inout_alloc());
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = last;
    outputs->pad_idx = 0;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = tail;
    inputs->pad_idx = 0;
    AVFilterInOut *inList = inputs.release();
    AVFilterInOut *outList = outputs.release();
    ret = ff::avfilter_graph_parse_ptr(ost.Graph.get(), text.c_str(), &inList, &outList, nullptr);
    // What the parser left unconnected is still ours.
    const TFilterInOutPtr leftInputs(inList);
    const TFilterInOutPtr leftOutputs(outList);
    return ret;
}

// The crop bands requested at set-up measure the source's size then; pictures of another size
// keep them in proportion, on even lines so that subsampled chroma stays aligned.
void fitBands(TOutputStream &ost, const TOptionState &opt, int width, int height)
{
    int originalWidth = ost.OriginalWidth, originalHeight = ost.OriginalHeight;
    seenSize(ost, width, height);
    seenSize(ost, originalWidth, originalHeight);
    if ((width == originalWidth && height == originalHeight) || originalWidth <= 0 ||
        originalHeight <= 0) {
        ost.TopBand = opt.frameTopBand;
        ost.BottomBand = opt.frameBottomBand;
        ost.LeftBand = opt.frameLeftBand;
        ost.RightBand = opt.frameRightBand;
        return;
    }
    auto scaled = [](int band, int size, int original) {
        return int(std::int64_t(band) * size / original) & ~1;
    };
    ost.TopBand = scaled(opt.frameTopBand, height, originalHeight);
    ost.BottomBand = scaled(opt.frameBottomBand, height, originalHeight);
    ost.LeftBand = scaled(opt.frameLeftBand, width, originalWidth);
    ost.RightBand = scaled(opt.frameRightBand, width, originalWidth);
}

} // namespace

bool EndFilterSources(TOutputStream &ost)
{
    // Burnt subtitles end first: the overlay then has no reason to wait for them.
    return (!ost.SubtitleSource ||
            ff::av_buffersrc_add_frame_flags(ost.SubtitleSource, nullptr, 0) >= 0) &&
           ff::av_buffersrc_add_frame_flags(ost.FilterSource, nullptr, 0) >= 0;
}

int BuildVideoFilterGraph(TOutputStream &ost, const std::string &text, int swsFlags,
                          const TPictureShape &in)
{
    AVCodecContext *enc = ost.Encoder.get();
    // Once the encoder is open its size is fixed: whatever the pictures are now, the graph ends
    // at that size.
    const bool fixedOutput = ost.EncoderOpen;
    ost.Graph.reset(ff::avfilter_graph_alloc());
    if (!ost.Graph)
        return AVERROR(ENOMEM);
    int ret = addGraphEnds(ost, in);
    if (ret < 0)
        return ret;
    if (!fixedOutput) {
        ost.GraphTextWidth = enc->width;
        ost.GraphTextHeight = enc->height;
    }
    AVFilterContext *last = ost.FilterSource;
    if ((ret = addPictureSteps(ost, &last)) < 0 ||
        (ret = addCropAndScale(ost, &last, swsFlags, in)) < 0 ||
        (ost.BurntSubtitles && (ret = addSubtitleOverlay(ost, &last, swsFlags)) < 0))
        return ret;
    ret = text.empty() ? ff::avfilter_link(last, 0, ost.FilterSink, 0)
                       : addFilterText(ost, text, swsFlags, fixedOutput, last);
    if (ret < 0 || (ret = ff::avfilter_graph_config(ost.Graph.get(), nullptr)) < 0)
        return ret;
    const int width = ff::av_buffersink_get_w(ost.FilterSink);
    const int height = ff::av_buffersink_get_h(ost.FilterSink);
    if (fixedOutput)
        return width == enc->width && height == enc->height ? 0 : AVERROR(EINVAL);
    enc->width = width;
    enc->height = height;
    const AVRational outSar = ff::av_buffersink_get_sample_aspect_ratio(ost.FilterSink);
    if (outSar.num)
        enc->sample_aspect_ratio = outSar;
    return 0;
}

void TCustomFFmpeg::MatchVideoInput(TOutputStream &ost, TInputStream &ist, const AVFrame *frame)
{
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const bool changed = frame->width != ost.InputWidth || frame->height != ost.InputHeight ||
                         format != ost.ResamplePixFmt;
    if (!changed && (ost.Graph || ost.ScalerReady))
        return;
    // This line keeps its designed form without the task's tag: readers find it by its start.
    if (changed)
        DefaultLogger()->LogFmt(
            nullptr, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
            ist.StreamIndex, frame->width, frame->height,
            format == AV_PIX_FMT_NONE ? "none" : ff::av_get_pix_fmt_name(format));
    // swscale and the buffer source abort the process on a format they do not know.
    if (frame->width <= 0 || frame->height <= 0 || !ff::av_pix_fmt_desc_get(format))
        throw FFmpegException(QStringLiteral("Cannot get resampling context"));

    fitBands(ost, m_opt, frame->width, frame->height);
    int seenWidth = frame->width, seenHeight = frame->height;
    seenSize(ost, seenWidth, seenHeight);
    const int width = seenWidth - ost.LeftBand - ost.RightBand;
    const int height = seenHeight - ost.TopBand - ost.BottomBand;
    if (width <= 0 || height <= 0)
        throw FFmpegException(QStringLiteral("Cannot get resampling context"));
    if (ost.Graph)
        RebuildFilterGraph(ost, ist, frame);
    else
        RebuildScaler(ost, width, height, format);
    ost.InputWidth = frame->width;
    ost.InputHeight = frame->height;
    ost.ResampleWidth = width;
    ost.ResampleHeight = height;
    ost.ResamplePixFmt = format;
}

void TCustomFFmpeg::RebuildFilterGraph(TOutputStream &ost, TInputStream &ist, const AVFrame *frame)
{
    // Pictures still inside the old graph go out before it is replaced.
    if (EndFilterSources(ost))
        TakeFilteredPictures(ost, ist);
    ost.Graph.reset();
    ost.FilterSource = ost.FilterSink = ost.SubtitleSource = nullptr;
    TPictureShape shape;
    shape.Width = frame->width;
    shape.Height = frame->height;
    shape.Format = AVPixelFormat(frame->format);
    shape.Sar = frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio
                                               : ist.Decoder->sample_aspect_ratio;
    const int ret = BuildVideoFilterGraph(ost, m_opt.vfilters, m_opt.swsFlags, shape);
    if (ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        ff::av_strerror(ret, text, sizeof text);
        throw FFmpegException(QStringLiteral("Error opening filters: ") + QString::fromUtf8(text));
    }
}

void TCustomFFmpeg::RebuildScaler(TOutputStream &ost, int width, int height, AVPixelFormat format)
{
    AVCodecContext *enc = ost.Encoder.get();
    ost.Resize = width != enc->width || height != enc->height || format != enc->pix_fmt;
    if (ost.Resize) {
        if (!ost.Scaled) {
            ost.Scaled.reset(ff::av_frame_alloc());
            if (!ost.Scaled)
                throw FFmpegException(
                    QStringLiteral("Cannot allocate temp picture, check pix fmt"));
            ost.Scaled->format = enc->pix_fmt;
            ost.Scaled->width = enc->width;
            ost.Scaled->height = enc->height;
            if (ff::av_frame_get_buffer(ost.Scaled.get(), 0) < 0)
                throw FFmpegException(
                    QStringLiteral("Cannot allocate temp picture, check pix fmt"));
        }
        ost.Scaler.reset(ff::sws_getCachedContext(ost.Scaler.release(), width, height, format,
                                                  enc->width, enc->height, enc->pix_fmt,
                                                  m_opt.swsFlags, nullptr, nullptr, nullptr));
        if (!ost.Scaler)
            throw FFmpegException(QStringLiteral("Cannot get resampling context"));
    }
    ost.ScalerReady = true;
}
