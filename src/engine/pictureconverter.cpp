#include "pictureconverter.h"

#include "ffapi.h"
#include "ffrecords.h"

#include <cstring>
#include <string>

bool TPictureConverter::ToRGB(const AVFrame *frame)
{
    // The cached call frees the old context itself when it makes a new one.
    m_toRGB.reset(ff::sws_getCachedContext(
        m_toRGB.release(), frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
        frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_toRGB)
        return false;
    if (!m_picture.Resize(frame->width, frame->height))
        return false;
    if (!m_rows.Resize(frame->width, frame->height, 3))
        return false;
    ff::sws_scale(m_toRGB.get(), frame->data, frame->linesize, 0, frame->height, m_rows.Planes(),
                  m_rows.LineSizes());
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(m_picture.ScanLine(y), m_rows.Data() + std::size_t(y) * m_rows.LineSize(),
                    std::size_t(frame->width) * 3);
    return true;
}

bool TPictureConverter::FromRGB(AVFrame *frame)
{
    // A handler may have resized the picture: the scaler brings it back to the frame's size.
    const int width = m_picture.Width();
    const int height = m_picture.Height();
    if (m_picture.IsNull())
        return false;
    m_fromRGB.reset(ff::sws_getCachedContext(
        m_fromRGB.release(), width, height, AV_PIX_FMT_BGR24, frame->width, frame->height,
        AVPixelFormat(frame->format), SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_fromRGB)
        return false;
    if (!m_rows.Resize(width, height, 3))
        return false;
    for (int y = 0; y < height; ++y)
        std::memcpy(m_rows.Data() + std::size_t(y) * m_rows.LineSize(), m_picture.ScanLine(y),
                    std::size_t(width) * 3);
    ff::sws_scale(m_fromRGB.get(), m_rows.Planes(), m_rows.LineSizes(), 0, height, frame->data,
                  frame->linesize);
    return true;
}

AVFrame *TPicturePreprocessor::Buffer(const AVFrame *frame)
{
    if (!m_buffer)
        m_buffer.reset(ff::av_frame_alloc());
    if (!m_buffer)
        return nullptr;
    // The encoder may still hold the last picture (look-ahead): then a fresh one is taken
    // rather than copying into it.
    if (m_buffer->format != frame->format || m_buffer->width != frame->width ||
        m_buffer->height != frame->height || !ff::av_frame_is_writable(m_buffer.get())) {
        ff::av_frame_unref(m_buffer.get());
        m_buffer->format = frame->format;
        m_buffer->width = frame->width;
        m_buffer->height = frame->height;
        if (ff::av_frame_get_buffer(m_buffer.get(), 0) < 0) {
            ff::av_frame_unref(m_buffer.get());
            return nullptr;
        }
    }
    return m_buffer.get();
}

bool TPicturePreprocessor::Replace(AVFrame *frame, const AVFrame *buffer)
{
    // A fresh frame each time: copying properties into a reused one would pile up side data.
    const TFramePtr ref(ff::av_frame_alloc());
    if (!ref || ff::av_frame_ref(ref.get(), buffer) < 0 ||
        ff::av_frame_copy_props(ref.get(), frame) < 0)
        return false;
    ff::av_frame_unref(frame);
    ff::av_frame_move_ref(frame, ref.get());
    return true;
}

void TPicturePreprocessor::freeDeinterlacer()
{
    m_source = nullptr;
    m_sink = nullptr;
    m_graph.reset();
    m_deinterlaced.reset();
}

bool TPicturePreprocessor::buildDeinterlacer(const AVFrame *frame)
{
    const bool same =
        m_width == frame->width && m_height == frame->height && m_format == frame->format;
    if (same && m_graph)
        return true;
    if (same && m_graphFailed)
        return false;
    freeDeinterlacer();
    m_width = frame->width;
    m_height = frame->height;
    m_format = frame->format;
    m_graphFailed = true;

    const AVFilter *postproc = ff::avfilter_get_by_name("pp");
    m_graph.reset(ff::avfilter_graph_alloc());
    m_deinterlaced.reset(ff::av_frame_alloc());
    if (!postproc || !m_graph || !m_deinterlaced)
        return false;
    const AVRational sar =
        frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : AVRational{1, 1};
    const std::string args =
        "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
        ":pix_fmt=" + std::to_string(frame->format) + ":time_base=1/" +
        std::to_string(AV_TIME_BASE) + ":pixel_aspect=" + std::to_string(sar.num) + "/" +
        std::to_string(sar.den);
    AVFilterContext *filter = nullptr;
    // The sink takes only the decoded format: a format the filter cannot work on is converted
    // there and back by the graph.
    const AVPixelFormat format = AVPixelFormat(frame->format);
    if (ff::avfilter_graph_create_filter(&m_source, ff::avfilter_get_by_name("buffer"), "src",
                                         args.c_str(), nullptr, m_graph.get()) < 0 ||
        ff::avfilter_graph_create_filter(&filter, postproc, "deinterlace", "fd", nullptr,
                                         m_graph.get()) < 0 ||
        ff::avfilter_graph_create_filter(&m_sink, ff::avfilter_get_by_name("buffersink"), "out",
                                         nullptr, nullptr, m_graph.get()) < 0 ||
        ff::av_opt_set_bin(m_sink, "pix_fmts", reinterpret_cast<const uint8_t *>(&format),
                           sizeof format, AV_OPT_SEARCH_CHILDREN) < 0 ||
        ff::avfilter_link(m_source, 0, filter, 0) < 0 ||
        ff::avfilter_link(filter, 0, m_sink, 0) < 0 ||
        ff::avfilter_graph_config(m_graph.get(), nullptr) < 0) {
        freeDeinterlacer();
        return false;
    }
    m_graphFailed = false;
    return true;
}

bool TPicturePreprocessor::Deinterlace(const AVFrame *frame, AVFrame *into)
{
    if (!buildDeinterlacer(frame))
        return false;
    // KEEP_REF: the source takes its own reference, the decoded picture stays as it is.
    int ret = ff::av_buffersrc_add_frame_flags(m_source, const_cast<AVFrame *>(frame),
                                               AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret >= 0)
        ret = ff::av_buffersink_get_frame(m_sink, m_deinterlaced.get());
    if (ret < 0) {
        // A graph that failed once is in an unknown state; the next picture builds a new one.
        freeDeinterlacer();
        m_width = m_height = 0;
        m_format = -1;
        return false;
    }
    ret = ff::av_frame_copy(into, m_deinterlaced.get());
    ff::av_frame_unref(m_deinterlaced.get());
    return ret >= 0;
}

QString FormatPreviewCaption(qint64 pts)
{
    if (pts == NoTimeValue || pts < 0)
        return QStringLiteral("N/A");
    const qint64 ms = pts / 1000;
    return QString::asprintf("%.2d:%.2d:%.2d.%.3d", int(ms / 3600000), int(ms / 60000 % 60),
                             int(ms / 1000 % 60), int(ms % 1000));
}
