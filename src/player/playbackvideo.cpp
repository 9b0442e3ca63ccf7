// The video and subtitle decoding threads and the picture queue.
#include "playback.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "ffplay.h"
#include "rotation.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double Now()
{
    return double(ff::av_gettime_relative()) / 1000000.0;
}

} // namespace

// Counts, for reordered PTS and packet DTS separately, how often a value failed to increase. The
// PTS is trusted only with strictly fewer faults than DTS or with DTS missing; on equal counts DTS
// wins. E.g. DTS 100, 200, 150 is one DTS fault, so a steadily rising PTS is chosen next.
std::int64_t TPtsGuess::Choose(std::int64_t reorderedPTS, std::int64_t packetDTS)
{
    if (packetDTS != PlayerNoTime) {
        if (lastDTS != PlayerNoTime && packetDTS <= lastDTS)
            ++dtsFaults;
        lastDTS = packetDTS;
    }
    if (reorderedPTS != PlayerNoTime) {
        if (lastPTS != PlayerNoTime && reorderedPTS <= lastPTS)
            ++ptsFaults;
        lastPTS = reorderedPTS;
    }
    if (reorderedPTS != PlayerNoTime && (ptsFaults < dtsFaults || packetDTS == PlayerNoTime))
        return reorderedPTS;
    if (packetDTS != PlayerNoTime)
        return packetDTS;
    // With neither, 0 results, which OutputPicture treats as unknown and replaces with its
    // prediction.
    return 0;
}

int PlaybackState::ShownWidth() const
{
    // The decoder's size as shown upright: when RotationSwapsSize says so, a 1920x1080 decoder
    // reports a width of 1080.
    return RotationSwapsSize(VideoRotation) ? videoDec->height : videoDec->width;
}

int PlaybackState::ShownHeight() const
{
    return RotationSwapsSize(VideoRotation) ? videoDec->width : videoDec->height;
}

namespace {

// Links `from` to `to` through the filters that turn the picture upright.
bool LinkTurn(AVFilterGraph *graph, AVFilterContext *from, AVFilterContext *to, int degrees)
{
    // Up to two filters, each a name and its options: 90 and 270 are one transpose each, 180 is a
    // horizontal then a vertical flip, and any other value leaves the table empty so from links
    // straight to to. Each filter is named after its type, which stays unique in the graph.
    const char *steps[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    if (degrees == 90)
        steps[0][0] = "transpose", steps[0][1] = "dir=clock";
    else if (degrees == 270)
        steps[0][0] = "transpose", steps[0][1] = "dir=cclock";
    else if (degrees == 180)
        steps[0][0] = "hflip", steps[1][0] = "vflip";
    AVFilterContext *last = from;
    for (const auto &step : steps) {
        if (!step[0])
            break;
        AVFilterContext *filter = nullptr;
        if (ff::avfilter_graph_create_filter(&filter, ff::avfilter_get_by_name(step[0]), step[0],
                                             step[1], nullptr, graph) < 0 ||
            ff::avfilter_link(last, 0, filter, 0) < 0)
            return false;
        last = filter;
    }
    return ff::avfilter_link(last, 0, to, 0) >= 0;
}

} // namespace

void PlaybackState::FreeVideoGraph()
{
    // Freeing the graph frees its filters, so the source and sink pointers are cleared too; format
    // -1 forces the next ConfigureVideoGraph to rebuild.
    m_graph.reset();
    m_bufferSrc = m_bufferSink = nullptr;
    m_graphWidth = m_graphHeight = 0;
    m_graphFormat = -1;
}

// Decoded pictures reach the queue as planar YUV 4:2:0 of the decoder's size; the graph is
// rebuilt whenever the decoder's size or format changes.
bool PlaybackState::ConfigureVideoGraph(const AVFrame *frame)
{
    if (m_graph && frame->width == m_graphWidth && frame->height == m_graphHeight &&
        frame->format == m_graphFormat)
        return true;
    FreeVideoGraph();
    m_graph.reset(ff::avfilter_graph_alloc());
    if (!m_graph)
        return false;
    m_graph->scale_sws_opts = ff::av_strdup("flags=4"); // bicubic
    AVStream *st = ic->streams[videoStream];
    // An unknown sample aspect ratio goes in as 0/1; a zero denominator is written as 1.
    const AVRational sar =
        frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray args =
        QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                          frame->width, frame->height, frame->format, st->time_base.num,
                          st->time_base.den, sar.num, sar.den ? sar.den : 1)
            .toLatin1();
    if (ff::avfilter_graph_create_filter(&m_bufferSrc, ff::avfilter_get_by_name("buffer"), "src",
                                         args.constData(), nullptr, m_graph.get()) < 0 ||
        ff::avfilter_graph_create_filter(&m_bufferSink, ff::avfilter_get_by_name("buffersink"),
                                         "out", nullptr, nullptr, m_graph.get()) < 0) {
        FreeVideoGraph();
        return false;
    }
    const int formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    // The sink takes only YUV420P, the format QueuePicture copies into the slots, so the graph
    // converts anything else; the rotation filters sit between source and sink.
    if (ff::av_opt_set_bin(m_bufferSink, "pix_fmts", reinterpret_cast<const uint8_t *>(formats),
                           sizeof(formats[0]), AV_OPT_SEARCH_CHILDREN) < 0 ||
        !LinkTurn(m_graph.get(), m_bufferSrc, m_bufferSink, VideoRotation) ||
        ff::avfilter_graph_config(m_graph.get(), nullptr) < 0) {
        FreeVideoGraph();
        return false;
    }
    m_graphWidth = frame->width;
    m_graphHeight = frame->height;
    m_graphFormat = frame->format;
    return true;
}

void PlaybackState::FlushVideo()
{
    // Runs on a flush packet. Zeroing ShowAt makes each queued picture due at once, and the wait
    // lets RefreshDisplay empty the queue, dropping them while SeekFlush is set, unless the queue
    // is aborted.
    ff::avcodec_flush_buffers(videoDec.get());
    m_videoDraining = m_videoDrained = false;
    {
        std::unique_lock<std::mutex> guard(pictqLock);
        for (PictureSlot &slot : pictq)
            slot.ShowAt = 0;
        pictqCond.wait(guard, [this] { return pictqSize == 0 || videoq.Aborted(); });
    }
    {
        std::lock_guard<std::mutex> guard(m_clockLock);
        m_shownPosition = -1;
        // The next delay falls back to the previous one.
        m_previousPicturePTS = double(AV_NOPTS_VALUE);
        // With the previous delay at 0, the first picture after the flush gets the display timer,
        // reset to now below, as its target.
        m_previousDelay = 0;
        m_displayTimer = Now();
    }
    m_ptsGuess.Reset();
    // A first picture at time 0 (a seek to the start) takes the predicted time; one from
    // before the seek would misplace it.
    PredictedVideoPTS = 0;
    DecodeSkipRatio = 1.0f;
    DecodeSkipCounter = 0;
    // VideoThread clears SeekFlush only once this is set, on the next filtered picture.
    FlushSeen = true;
}

// 1: a picture for the queue is in `frame`; 0: none this time (skipped, flushed, waiting for
// input); -1: the queue was aborted.
int PlaybackState::GetVideoFrame(AVFrame *frame)
{
    const TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return -1;
    int result = 0;
    // Each pass first asks the decoder for a frame; a packet is read only when none is ready, and
    // the loop ends with a frame, a flush or an abort.
    for (;;) {
        if (!m_videoDrained) {
            const int rc = ff::avcodec_receive_frame(videoDec.get(), frame);
            if (rc >= 0) {
                frame->pts = m_ptsGuess.Choose(frame->pts, frame->pkt_dts);
                // About one frame in DecodeSkipRatio is kept: at 1.5 the counter runs 1 (dropped),
                // 2 (kept, back to 0.5), 1.5 (kept, back to 0), keeping two of three. Below 1 at
                // least 1 is subtracted, so every frame is kept and nothing builds up.
                DecodeSkipCounter += 1;
                const float ratio = DecodeSkipRatio;
                if (DecodeSkipCounter >= ratio) {
                    DecodeSkipCounter -= std::max(ratio, 1.0f);
                    result = 1;
                } else {
                    ff::av_frame_unref(frame); // dropped to catch up
                }
                break;
            }
            // Any other failure, such as needing more input, falls through to read a packet.
            if (rc == AVERROR_EOF)
                m_videoDrained = true;
        }
        bool isFlush = false;
        if (videoq.Get(packet.get(), true, &isFlush) < 0) {
            result = -1;
            break;
        }
        if (isFlush) {
            FlushVideo();
            break;
        }
        if (packet->size == 0) {
            // End of input: drain the decoder, then let the end be reported.
            if (!m_videoDraining) {
                ff::avcodec_send_packet(videoDec.get(), nullptr);
                m_videoDraining = true;
            } else if (m_videoDrained && !EndReported) {
                owner->UpdatePosition(this);
            }
            continue;
        }
        // After a null packet the decoder takes input again only once flushed.
        if (m_videoDraining) {
            ff::avcodec_flush_buffers(videoDec.get());
            m_videoDraining = m_videoDrained = false;
        }
        const int rc = ff::avcodec_send_packet(videoDec.get(), packet.get());
        ff::av_packet_unref(packet.get());
        // Errors other than EAGAIN are logged, and decoding goes on with the next packet.
        if (rc < 0 && rc != AVERROR(EAGAIN))
            DefaultLogger()->LogFmt(owner, llVerbose, "video decoding error %d", rc);
    }
    return result;
}

// The target is the previous target plus a delay, not now plus a delay: timer 10.00 with delay
// 0.04 gives 10.04.
double PlaybackState::ComputeTargetTime(double pts)
{
    // Audio clock first: its lock is a leaf and the clock lock is taken afterwards.
    const double master = HasAudio() ? AudioClock() : 0;
    std::lock_guard<std::mutex> guard(m_clockLock);
    double delay = pts - m_previousPicturePTS;
    // A gap that is not positive or reaches NoSyncThreshold is not trusted, so the last good delay
    // is reused.
    if (delay <= 0 || delay >= NoSyncThreshold)
        delay = m_previousDelay;
    else
        m_previousDelay = delay;
    m_previousPicturePTS = pts;
    if (HasAudio()) {
        const double now = Now();
        // The video clock is worked out inline as in VideoClock, since that would take the clock
        // lock already held here.
        double videoClock;
        if (Paused)
            videoClock = m_shownPTS;
        else if (m_shownPTSDrift == 0)
            videoClock = double(StartTime) / 1000000.0;
        else
            videoClock = now + m_shownPTSDrift;
        const double diff = videoClock - master;
        // The threshold is at least one frame's delay. Video behind the master by more is shown
        // without delay; ahead by more, it waits two delays; beyond NoSyncThreshold nothing is
        // corrected.
        const double threshold = std::max(SyncThreshold, delay);
        if (std::fabs(diff) < NoSyncThreshold) {
            if (diff <= -threshold)
                delay = 0;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    m_displayTimer += delay;
    return m_displayTimer;
}

// Waits for a free slot and for the play loop, copies the picture in, and publishes it by setting
// ShowAt and the size last under the queue lock. Returns -1 on abort or allocation failure, 0
// otherwise, including for a picture too small to keep.
int PlaybackState::QueuePicture(AVFrame *frame, double pts, std::int64_t pos)
{
    {
        std::unique_lock<std::mutex> guard(pictqLock);
        // A full queue while no refresh is pending lowers the skip ratio by 5%, never below 0.95,
        // so fewer frames are skipped.
        if (pictqSize >= PictureSlotCount && !RefreshPending)
            DecodeSkipRatio = std::max(DecodeSkipRatio * 0.95f, 0.95f);
        pictqCond.wait(guard, [this] { return pictqSize < PictureSlotCount || videoq.Aborted(); });
        if (videoq.Aborted())
            return -1;
    }
    while (!PlayLoopRunning.Wait(10))
        if (videoq.Aborted())
            return -1;
    PictureSlot &slot = pictq[pictqWIndex];
    // Sizes are rounded down to even for the 4:2:0 chroma planes; a size that rounds to 0 is
    // skipped.
    const int width = EvenDown(frame->width), height = EvenDown(frame->height);
    if (width <= 0 || height <= 0)
        return 0;
    {
        std::lock_guard<std::mutex> guard(slot.overlayLock);
        // A slot whose buffers are still on screen gets fresh ones instead of being overwritten.
        if (!slot.overlay || slot.width != width || slot.height != height ||
            !ff::av_frame_is_writable(slot.overlay.get())) {
            if (!slot.overlay)
                slot.overlay.reset(ff::av_frame_alloc());
            else
                ff::av_frame_unref(slot.overlay.get());
            if (slot.overlay) {
                slot.overlay->format = AV_PIX_FMT_YUV420P;
                slot.overlay->width = width;
                slot.overlay->height = height;
            }
            if (!slot.overlay || ff::av_frame_get_buffer(slot.overlay.get(), 0) < 0) {
                slot.overlay.reset();
                slot.Allocated = false;
                return -1;
            }
            slot.width = width;
            slot.height = height;
            slot.Allocated = true;
        }
        slot.format = frame->format;
        slot.sar = frame->sample_aspect_ratio;
        ff::av_image_copy(slot.overlay->data, slot.overlay->linesize,
                          const_cast<const uint8_t **>(frame->data), frame->linesize,
                          AV_PIX_FMT_YUV420P, width, height);
        // The hook sees the filled picture while the overlay lock is still held.
        owner->RunHook(slot, pts, StartTime);
    }
    slot.PTS = pts;
    slot.Pos = pos;
    pictqWIndex = (pictqWIndex + 1) % PictureSlotCount;
    // The target is computed outside the queue lock; ComputeTargetTime takes the audio and clock
    // locks itself.
    const double showAt = ComputeTargetTime(pts);
    std::lock_guard<std::mutex> guard(pictqLock);
    slot.ShowAt = showAt;
    ++pictqSize;
    return 0;
}

// A PTS of 0 counts as unknown and takes the prediction; a known one resets it. The prediction
// then moves one frame on at the guessed rate, 0.04 s when unknown, plus half a frame per repeat:
// 30000/1001 gives about 0.0334, and repeat_pict 1 about 0.05.
int PlaybackState::OutputPicture(AVFrame *frame, double pts, std::int64_t pos)
{
    if (pts != 0)
        PredictedVideoPTS = pts;
    else
        pts = PredictedVideoPTS;
    AVStream *st = ic->streams[videoStream];
    const AVRational rate = ff::av_guess_frame_rate(ic.get(), st, frame);
    const double frameDelay = rate.num && rate.den ? double(rate.den) / rate.num : 0.04;
    PredictedVideoPTS = PredictedVideoPTS + frameDelay * (1 + 0.5 * frame->repeat_pict);
    return QueuePicture(frame, pts, pos);
}

void PlaybackState::VideoThread()
{
    const TFramePtr frame(ff::av_frame_alloc());
    const TFramePtr filtered(ff::av_frame_alloc());
    const AVRational timeBase = ic->streams[videoStream]->time_base;
    bool running = frame && filtered;
    while (running) {
        // While paused the thread idles, except for a seek begun while paused or a frame step.
        while (Paused && !videoq.Aborted() && !PausedBeforeSeek && StepCount == 0)
            SleepMs(10);
        const int got = GetVideoFrame(frame.get());
        if (got < 0)
            break;
        if (got == 0)
            continue;
        const std::int64_t pos = frame->pkt_pos;
        if (!ConfigureVideoGraph(frame.get()) ||
            ff::av_buffersrc_add_frame_flags(m_bufferSrc, frame.get(), 0) < 0) {
            DefaultLogger()->Log(owner, llError, QStringLiteral("video filter graph failed"));
            break;
        }
        while (running && ff::av_buffersink_get_frame(m_bufferSink, filtered.get()) >= 0) {
            // The first picture after a flush ends the seek flush, so RefreshDisplay stops
            // dropping.
            if (SeekFlush && FlushSeen) {
                SeekFlush = false;
                PausedBeforeSeek = false;
            }
            const double pts =
                filtered->pts == AV_NOPTS_VALUE ? 0 : double(filtered->pts) * av_q2d(timeBase);
            if (OutputPicture(filtered.get(), pts, pos) < 0)
                running = false;
            ff::av_frame_unref(filtered.get());
            if (!running)
                break;
            owner->m_frameQueued.Set();
            EndReported = false;
            if (owner->m_seeking && !SeekPending)
                owner->m_seeking = false;
            // A StepCount of 1 becomes 2 after this picture; the next picture sets it to 0 and
            // pauses.
            const int step = StepCount;
            if (step != 0) {
                if (step > 1) {
                    StepCount = 0;
                    owner->SetState(psPause);
                } else {
                    StepCount = step + 1;
                }
            }
        }
    }
    FreeVideoGraph();
    VideoThreadEnded = true;
}

void PlaybackState::FreeSubtitle(int index)
{
    // Callers here hold the subtitle queue lock and pass the read index.
    subpq[index].sub.Reset();
    subpqRIndex = (subpqRIndex + 1) % SubtitleSlotCount;
    --subpqSize;
}

void PlaybackState::SubtitleThread()
{
    const TPacketPtr packet(ff::av_packet_alloc());
    const AVRational timeBase = ic->streams[subtitleStream]->time_base;
    while (packet) {
        // Waits while paused, except for a seek begun while paused.
        while (Paused && !subtitleq.Aborted() && !PausedBeforeSeek)
            SleepMs(10);
        bool isFlush = false;
        if (subtitleq.Get(packet.get(), true, &isFlush) < 0)
            break;
        if (isFlush) {
            ff::avcodec_flush_buffers(subtitleDec.get());
            continue;
        }
        {
            std::unique_lock<std::mutex> guard(subpqLock);
            subpqCond.wait(guard,
                           [this] { return subpqSize < SubtitleSlotCount || subtitleq.Aborted(); });
            if (subtitleq.Aborted()) {
                ff::av_packet_unref(packet.get());
                break;
            }
        }
        SubtitleSlot &slot = subpq[subpqWIndex];
        int got = 0;
        // Decoding fills the write slot before it is counted, so AdvanceSubtitles and
        // BlendSubtitles do not read it yet.
        ff::avcodec_decode_subtitle2(subtitleDec.get(), slot.sub.get(), &got, packet.get());
        // Only bitmap subtitles (format 0) are queued, their palettes converted in place to YUVA
        // for BlendSubtitles; other decoded ones are freed at once. A missing packet PTS becomes
        // 0.
        if (got && slot.sub->format == 0) {
            slot.PTS = packet->pts != AV_NOPTS_VALUE ? double(packet->pts) * av_q2d(timeBase) : 0;
            for (unsigned i = 0; i < slot.sub->num_rects; ++i) {
                AVSubtitleRect *rect = slot.sub->rects[i];
                auto *palette = reinterpret_cast<std::uint32_t *>(rect->data[1]);
                for (int j = 0; palette && j < rect->nb_colors; ++j)
                    palette[j] = PaletteEntryToYuva(palette[j]);
            }
            subpqWIndex = (subpqWIndex + 1) % SubtitleSlotCount;
            std::lock_guard<std::mutex> guard(subpqLock);
            ++subpqSize;
        } else if (got) {
            slot.sub.Reset();
        }
        ff::av_packet_unref(packet.get());
    }
}
