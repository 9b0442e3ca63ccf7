// Picture subtitles (DVD, Blu-ray) burnt into the picture. Each decoded subtitle is drawn on a
// transparent canvas of the track's frame; with every picture of the film the graph's second
// source gets the canvas due at that picture's time, so that the overlay after scaling never
// waits for a subtitle that may not come, and a subtitle decoded ahead of its pictures shows
// only from its own start.
#include "customffmpeg.h"

#include "ffapi.h"
#include "ffmpegloader.h"
#include "inputfile.h"
#include "runstate.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// A transparent canvas; its pixels are 32-bit ARGB in the machine's byte order, as the
// palettes of decoded subtitles are.
TFramePtr newCanvas(int width, int height)
{
    TFramePtr canvas(ff::av_frame_alloc());
    if (!canvas)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    canvas->format = AV_PIX_FMT_RGB32;
    canvas->width = width;
    canvas->height = height;
    canvas->sample_aspect_ratio = AVRational{1, 1};
    if (ff::av_frame_get_buffer(canvas.get(), 0) < 0)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    std::memset(canvas->data[0], 0, std::size_t(canvas->linesize[0]) * std::size_t(height));
    return canvas;
}

// Draws one palette picture onto the canvas; what lies outside the canvas is cut off.
void drawRect(AVFrame &canvas, const AVSubtitleRect &rect)
{
    if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1] || rect.w <= 0 ||
        rect.h <= 0)
        return;
    const auto *palette = reinterpret_cast<const std::uint32_t *>(rect.data[1]);
    const int left = std::max(0, rect.x), top = std::max(0, rect.y);
    const int right = std::min(canvas.width, rect.x + rect.w);
    const int bottom = std::min(canvas.height, rect.y + rect.h);
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t *src = rect.data[0] + std::ptrdiff_t(y - rect.y) * rect.linesize[0];
        auto *dst = reinterpret_cast<std::uint32_t *>(canvas.data[0] +
                                                      std::ptrdiff_t(y) * canvas.linesize[0]);
        for (int x = left; x < right; ++x) {
            const int index = src[x - rect.x];
            if (index < rect.nb_colors)
                dst[x] = palette[index];
        }
    }
}

} // namespace

void TCustomFFmpeg::PrepareBurntSubtitles(TOutputStream &ost)
{
    TInputStream &track = *ost.BurntSubtitles;
    track.Discard = false;
    track.DecodingNeeded = true;
    // DVD subtitles name their canvas in the track's header, which the decoder reads as it
    // opens; Blu-ray subtitles and tracks without a header are drawn on the film's own frame.
    {
        TCodecLockGuard guard;
        if (!track.DecoderOpen)
            OpenDecoder(track);
    }
    const AVCodecContext *dec = track.Decoder.get();
    const AVCodecContext *video = ost.Source->Decoder.get();
    const bool known = dec->width > 0 && dec->height > 0;
    ost.SubtitleWidth = known ? dec->width : video->width;
    ost.SubtitleHeight = known ? dec->height : video->height;
    ost.SubtitlesDue.clear();
    ost.SubtitleShown = TSubtitlePicture();
}

void TCustomFFmpeg::QueueBurntSubtitle(TOutputStream &ost, const AVSubtitle &sub,
                                       std::int64_t packetDuration)
{
    const std::int64_t pts =
        sub.pts != AV_NOPTS_VALUE ? sub.pts : ost.BurntSubtitles->CurrentTimestamp;
    TSubtitlePicture due;
    due.Start = pts + std::int64_t(sub.start_display_time) * 1000;
    // Without an end of its own a subtitle lasts its packet, or until the next one.
    if (sub.end_display_time != UINT32_MAX && sub.end_display_time > sub.start_display_time)
        due.End = pts + std::int64_t(sub.end_display_time) * 1000;
    else if (packetDuration > 0)
        due.End = pts + packetDuration;
    if (sub.num_rects > 0) {
        due.Picture = newCanvas(ost.SubtitleWidth, ost.SubtitleHeight);
        for (unsigned i = 0; i < sub.num_rects; ++i)
            if (sub.rects[i])
                drawRect(*due.Picture, *sub.rects[i]);
    }
    ost.SubtitlesDue.push_back(std::move(due));
}

void TCustomFFmpeg::FeedBurntSubtitle(TOutputStream &ost, std::int64_t pts)
{
    while (!ost.SubtitlesDue.empty() && ost.SubtitlesDue.front().Start <= pts) {
        ost.SubtitleShown = std::move(ost.SubtitlesDue.front());
        ost.SubtitlesDue.pop_front();
    }
    if (ost.SubtitleShown.Picture && pts >= ost.SubtitleShown.End)
        ost.SubtitleShown.Picture.reset();
    if (!ost.SubtitleShown.Picture && !ost.SubtitleBlank)
        ost.SubtitleBlank = newCanvas(ost.SubtitleWidth, ost.SubtitleHeight);
    AVFrame *canvas =
        ost.SubtitleShown.Picture ? ost.SubtitleShown.Picture.get() : ost.SubtitleBlank.get();
    canvas->pts = pts;
    if (ff::av_buffersrc_add_frame_flags(ost.SubtitleSource, canvas, AV_BUFFERSRC_FLAG_KEEP_REF) <
        0)
        throw FFmpegException(QStringLiteral("Error while feeding the filter graph"));
}
