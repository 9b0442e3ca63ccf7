// Picture subtitles (DVD, Blu-ray) burnt into the picture. Each decoded subtitle is drawn, when
// its time comes, on a transparent canvas of the track's frame; with every picture of the film the
// graph's second source gets the canvas due at that picture's time, so that the overlay after
// scaling never waits for a subtitle that may not come, and a subtitle decoded ahead of its
// pictures shows only from its own start.
#include "customffmpeg.h"

#include "ffapi.h"
#include "ffmpegloader.h"
#include "inputfile.h"
#include "runstate.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Subtitles decoded ahead of their pictures that are kept; the oldest give way beyond that.
constexpr std::size_t MaxSubtitlesDue = 256;

// A canvas larger than this on each side is taken for a damaged header: the film's frame is used.
constexpr int MaxCanvasSide = 8192;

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

// The part of a decoded palette picture that lies on the canvas; empty when none does.
TSubtitleBitmap cutToCanvas(const AVSubtitleRect &rect, int canvasWidth, int canvasHeight)
{
    TSubtitleBitmap bitmap;
    if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1] || rect.w <= 0 ||
        rect.h <= 0 || rect.nb_colors <= 0 || rect.linesize[0] < rect.w)
        return bitmap;
    const int left = std::max(0, rect.x), top = std::max(0, rect.y);
    const int right = int(std::min<std::int64_t>(canvasWidth, std::int64_t(rect.x) + rect.w));
    const int bottom = int(std::min<std::int64_t>(canvasHeight, std::int64_t(rect.y) + rect.h));
    if (right <= left || bottom <= top)
        return bitmap;
    bitmap.X = left;
    bitmap.Y = top;
    bitmap.Width = right - left;
    bitmap.Height = bottom - top;
    bitmap.Pixels.resize(std::size_t(bitmap.Width) * std::size_t(bitmap.Height));
    for (int y = 0; y < bitmap.Height; ++y)
        std::memcpy(bitmap.Pixels.data() + std::size_t(y) * std::size_t(bitmap.Width),
                    rect.data[0] + std::ptrdiff_t(top - rect.y + y) * rect.linesize[0] +
                        (left - rect.x),
                    std::size_t(bitmap.Width));
    const auto *palette = reinterpret_cast<const std::uint32_t *>(rect.data[1]);
    bitmap.Palette.assign(palette, palette + std::min(rect.nb_colors, 256));
    return bitmap;
}

void draw(AVFrame &canvas, const TSubtitleBitmap &bitmap)
{
    for (int y = 0; y < bitmap.Height; ++y) {
        const std::uint8_t *src = bitmap.Pixels.data() + std::size_t(y) * std::size_t(bitmap.Width);
        auto *dst = reinterpret_cast<std::uint32_t *>(
                        canvas.data[0] + std::ptrdiff_t(bitmap.Y + y) * canvas.linesize[0]) +
                    bitmap.X;
        for (int x = 0; x < bitmap.Width; ++x)
            if (src[x] < bitmap.Palette.size())
                dst[x] = bitmap.Palette[src[x]];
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
    const bool known = dec->width > 0 && dec->height > 0 && dec->width <= MaxCanvasSide &&
                       dec->height <= MaxCanvasSide;
    ost.SubtitleWidth = known ? dec->width : video->width;
    ost.SubtitleHeight = known ? dec->height : video->height;
    ost.SubtitlesDue.clear();
    ost.SubtitleShown.reset();
    ost.SubtitleShownEnd = INT64_MAX;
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
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        if (!sub.rects[i])
            continue;
        TSubtitleBitmap bitmap = cutToCanvas(*sub.rects[i], ost.SubtitleWidth, ost.SubtitleHeight);
        if (bitmap.Width > 0)
            due.Bitmaps.push_back(std::move(bitmap));
    }
    // Subtitles come with the pictures they belong to; a track far ahead of its film (or a film
    // that ended before it) must not gather them without bound.
    if (ost.SubtitlesDue.size() >= MaxSubtitlesDue)
        ost.SubtitlesDue.pop_front();
    ost.SubtitlesDue.push_back(std::move(due));
}

void TCustomFFmpeg::FeedBurntSubtitle(TOutputStream &ost, std::int64_t pts)
{
    bool changed = false;
    TSubtitlePicture shown;
    while (!ost.SubtitlesDue.empty() && ost.SubtitlesDue.front().Start <= pts) {
        shown = std::move(ost.SubtitlesDue.front());
        ost.SubtitlesDue.pop_front();
        changed = true;
    }
    if (changed) {
        ost.SubtitleShown.reset();
        ost.SubtitleShownEnd = shown.End;
        if (!shown.Bitmaps.empty()) {
            ost.SubtitleShown = newCanvas(ost.SubtitleWidth, ost.SubtitleHeight);
            for (const TSubtitleBitmap &bitmap : shown.Bitmaps)
                draw(*ost.SubtitleShown, bitmap);
        }
    }
    if (ost.SubtitleShown && pts >= ost.SubtitleShownEnd)
        ost.SubtitleShown.reset();
    if (!ost.SubtitleShown && !ost.SubtitleBlank)
        ost.SubtitleBlank = newCanvas(ost.SubtitleWidth, ost.SubtitleHeight);
    AVFrame *canvas = ost.SubtitleShown ? ost.SubtitleShown.get() : ost.SubtitleBlank.get();
    canvas->pts = pts;
    if (ff::av_buffersrc_add_frame_flags(ost.SubtitleSource, canvas, AV_BUFFERSRC_FLAG_KEEP_REF) <
        0)
        throw FFmpegException(QStringLiteral("Error while feeding the filter graph"));
}
