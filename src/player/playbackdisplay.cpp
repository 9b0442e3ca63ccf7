// The play thread's side of a playback: refresh with the dropping rules, display of pictures
// and of the audio wave form, the output area, the clocks and snapshots.
#include "playback.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "ffplay.h"
#include "frameconverter.h"
#include "playerscreen.h"
#include "scalerbuffer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

// Converts the microsecond monotonic counter to seconds, e.g. 2,500,000 becomes 2.5; the clocks
// and display targets here use this unit.
double Now()
{
    return double(ff::av_gettime_relative()) / 1000000.0;
}

} // namespace

// Takes the time of the last audio handed out and subtracts what is still buffered unplayed, at
// two bytes per sample per channel: at 44100 Hz stereo that is 176400 bytes a second, so 17640
// unplayed bytes put the clock 0.1 s behind m_audioTime. With no rate or channels the raw time is
// returned instead of dividing by zero.
double PlaybackState::AudioClock()
{
    std::lock_guard<std::mutex> guard(m_audioClockLock);
    const int bytesPerSecond = audioRate * 2 * audioChannels;
    if (bytesPerSecond <= 0)
        return m_audioTime;
    return m_audioTime - double(m_audioUnplayed) / bytesPerSecond;
}

// While paused the clock stays at the shown picture's PTS. Before any drift is set it reports the
// start time converted from microseconds. Otherwise it is now plus the drift RefreshDisplay stores
// (PTS minus show time), so it keeps running between pictures.
double PlaybackState::VideoClock()
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    if (Paused)
        return m_shownPTS;
    if (m_shownPTSDrift == 0)
        return double(StartTime) / 1000000.0;
    return Now() + m_shownPTSDrift;
}

double PlaybackState::MasterClock()
{
    return HasAudio() ? AudioClock() : VideoClock();
}

bool PlaybackState::OpenVideoOutput(bool force)
{
    TPlayerScreen *screen = owner->m_screen;
    if (!screen)
        return false;
    // A size set on the owner wins; otherwise the upright picture size rounded down to even, or
    // 640x480 when nothing has been decoded yet.
    int width = owner->m_screenWidth, height = owner->m_screenHeight;
    if (width <= 0) {
        if (HasVideo() && videoDec->width > 0) {
            width = EvenDown(ShownWidth());
            height = EvenDown(ShownHeight());
        } else {
            width = 640;
            height = 480;
        }
    }
    // The screen mode changes only when the size differs or force is set; on failure the previous
    // output size is kept.
    if (!force && outputWidth == width && outputHeight == height)
        return true;
    if (!screen->SetVideoMode(width, height)) {
        DefaultLogger()->Log(owner, llError, QStringLiteral("SDL: could not set video mode."));
        return false;
    }
    outputWidth = width;
    outputHeight = height;
    return true;
}

void PlaybackState::ShowCurrentPicture()
{
    if (!owner->m_screen)
        return;
    // The output is opened lazily the first time anything is drawn.
    if (outputWidth <= 0 && !OpenVideoOutput(false))
        return;
    if (HasAudio() && VisualisationMode) {
        ShowWaveForm();
        return;
    }
    if (!HasVideo())
        return;
    // The lock is held only while cloning, which references the frame's buffers; scaling and
    // presenting run unlocked, so RefreshDisplay can replace m_shownFrame meanwhile.
    std::unique_lock<std::mutex> guard(m_shownLock);
    if (!m_shownFrame)
        return;
    const TFramePtr picture(ff::av_frame_clone(m_shownFrame.get()));
    const AVRational sar = m_shownSar;
    const double pts = m_shownFramePTS;
    guard.unlock();
    if (picture)
        ShowFrame(picture.get(), sar, pts);
}

// Scales the picture into its place on a black output area and hands that to the screen.
bool PlaybackState::ShowFrame(AVFrame *picture, AVRational sar, double pts)
{
    TPlayerScreen *screen = owner->m_screen;
    if (!screen)
        return false;
    if (outputWidth <= 0 && !OpenVideoOutput(false))
        return false;
    const int outW = outputWidth, outH = outputHeight;
    // The aspect comes from the owner's setting, the sample aspect ratio and the sizes.
    // PlacePicture fits it into the output, and an empty place shows nothing.
    const float aspect = DisplayAspect(owner->m_aspectRatio, sar.num, sar.den, picture->width,
                                       picture->height, outW, outH);
    const QRect place = PlacePicture(aspect, outW, outH);
    if (place.width() <= 0 || place.height() <= 0)
        return false;
    // Aligned rows with slack after the last: the scaler's block writes at the right edge of
    // the placed picture stay inside the image's memory (freed with the image, wherever the
    // screen keeps it).
    const int lineSize = TScalerBuffer::LineSize(outW, 4);
    std::uint8_t *memory = TScalerBuffer::Allocate(lineSize, outH);
    if (!memory)
        return false;
    // The image releases the buffer through std::free when its last copy goes away; a null image
    // is freed by hand below.
    QImage image(memory, outW, outH, lineSize, QImage::Format_RGB32, std::free, memory);
    if (image.isNull()) {
        std::free(memory);
        return false;
    }
    // Black wherever the picture leaves the area uncovered, never uninitialised memory.
    if (place != image.rect())
        image.fill(Qt::black);
    // sws_getCachedContext hands back the context it was given or frees it for a new one.
    m_displaySws.reset(ff::sws_getCachedContext(
        m_displaySws.release(), picture->width, picture->height, AVPixelFormat(picture->format),
        place.width(), place.height(), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_displaySws)
        return false;
    // The destination starts at the placed rectangle's corner: y rows of bytesPerLine plus four
    // bytes per pixel of x, so with 2560-byte rows a place at (0, 60) starts 153600 bytes in. The
    // stride is the full row, so the margins stay untouched.
    std::uint8_t *dst[4] = {image.bits() + place.y() * image.bytesPerLine() + place.x() * 4,
                            nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    ff::sws_scale(m_displaySws.get(), picture->data, picture->linesize, 0, picture->height, dst,
                  dstStride);
    screen->Present(image);
    return true;
}

void PlaybackState::ShowWaveForm()
{
    const int outW = outputWidth, outH = outputHeight;
    if (outW <= 0 || outH <= 0)
        return;
    // While paused the start index is kept, so the same wave stays on screen; since is
    // microseconds since the last audio callback, or -1 before the first.
    if (!Paused) {
        int unplayed;
        {
            std::lock_guard<std::mutex> guard(m_audioClockLock);
            unplayed = m_audioUnplayed;
        }
        const std::int64_t last = AudioCallbackTime;
        const std::int64_t since = last == PlayerNoTime ? -1 : ff::av_gettime_relative() - last;
        lastWaveStart = WaveStartIndex(sampleRing, audioChannels, unplayed, since, audioRate, outW);
    }
    QImage image(outW, outH, QImage::Format_RGB32);
    DrawWaveForm(image, sampleRing, lastWaveStart, audioChannels);
    if (owner->m_screen)
        owner->m_screen->Present(image);
}

// On invalidation the whole queue is emptied and the subtitle thread, which may be waiting for a
// free slot, is woken. Otherwise at most one subtitle leaves per call: once the shown picture
// passes its end, or the start of the next one (display times are milliseconds, so PTS 10 with end
// 3000 expires after 13.0 s). The queue lock is taken before the clock lock.
void PlaybackState::AdvanceSubtitles()
{
    if (subtitleStream < 0)
        return;
    std::lock_guard<std::mutex> guard(subpqLock);
    if (SubtitlesInvalidated) {
        while (subpqSize > 0)
            FreeSubtitle(subpqRIndex);
        SubtitlesInvalidated = false;
        subpqCond.notify_all();
        return;
    }
    if (subpqSize == 0)
        return;
    double shown;
    {
        std::lock_guard<std::mutex> clockGuard(m_clockLock);
        shown = m_shownPTS;
    }
    const SubtitleSlot &first = subpq[subpqRIndex];
    const SubtitleSlot *next =
        subpqSize > 1 ? &subpq[(subpqRIndex + 1) % SubtitleSlotCount] : nullptr;
    if (shown > first.PTS + first.sub.get()->end_display_time / 1000.0 ||
        (next && shown > next->PTS + next->sub.get()->start_display_time / 1000.0)) {
        FreeSubtitle(subpqRIndex);
        subpqCond.notify_all();
    }
}

// Only the front subtitle is blended, and only once the picture reaches its start. Rectangles
// without a bitmap or palette are skipped. RefreshDisplay calls this with the slot's overlay lock
// held.
void PlaybackState::BlendSubtitles(PictureSlot &slot)
{
    if (subtitleStream < 0 || !slot.overlay)
        return;
    std::lock_guard<std::mutex> guard(subpqLock);
    if (subpqSize == 0)
        return;
    const SubtitleSlot &sp = subpq[subpqRIndex];
    if (slot.PTS < sp.PTS + sp.sub.get()->start_display_time / 1000.0)
        return;
    TPlanarPicture picture{
        {slot.overlay->data[0], slot.overlay->data[1], slot.overlay->data[2]},
        {slot.overlay->linesize[0], slot.overlay->linesize[1], slot.overlay->linesize[2]},
        slot.width,
        slot.height};
    for (unsigned i = 0; i < sp.sub.get()->num_rects; ++i) {
        const AVSubtitleRect *r = sp.sub.get()->rects[i];
        if (!r->data[0] || !r->data[1])
            continue;
        TSubtitleBitmap bitmap{r->x,
                               r->y,
                               r->w,
                               r->h,
                               r->data[0],
                               r->linesize[0],
                               reinterpret_cast<const std::uint32_t *>(r->data[1])};
        BlendSubtitle(picture, bitmap);
    }
}

// Without video, audio alone still gets the wave form and a position update. With video, each pass
// looks at the front picture: one not yet due returns at once, and a due one sets the video clock
// and is then dropped, looping on, or shown. With advance false the shown picture stays queued.
void PlaybackState::RefreshDisplay(bool advance)
{
    if (!HasVideo()) {
        if (HasAudio()) {
            ShowCurrentPicture();
            owner->UpdatePosition(this);
        }
        return;
    }
    bool dropped = false;
    for (;;) {
        int size;
        {
            std::lock_guard<std::mutex> guard(pictqLock);
            size = pictqSize;
        }
        if (size == 0) {
            if (!advance)
                ShowCurrentPicture();
            break;
        }
        const double now = Now();
        PictureSlot &slot = pictq[pictqRIndex];
        double showAt, nextShowAt;
        {
            std::lock_guard<std::mutex> guard(pictqLock);
            showAt = slot.ShowAt;
            nextShowAt = size > 1 ? pictq[(pictqRIndex + 1) % PictureSlotCount].ShowAt : 0;
        }
        // This return skips the position update, even after drops earlier in this call.
        if (now < showAt)
            return;
        {
            std::lock_guard<std::mutex> guard(m_clockLock);
            m_shownPTS = slot.PTS;
            m_shownPTSDrift = slot.PTS - now;
            m_shownPosition = slot.Pos;
        }
        // With only this picture queued the next target comes from the predicted PTS: shown at 5.0
        // with PTS 2.0 and prediction 2.04, the next is due at 5.04.
        const double nextTarget = size > 1 ? nextShowAt : showAt + PredictedVideoPTS - slot.PTS;
        if ((now > nextTarget && !IsLiveCapture) || SeekFlush) {
            // Each late picture raises the skip ratio by 5%, so GetVideoFrame drops more decoded
            // frames.
            DecodeSkipRatio = DecodeSkipRatio * 1.05f;
            // A paused playback decodes nothing that would replace the last queued picture:
            // however late it is, dropping it would leave the screen without the picture the
            // pause was meant to show (and nothing to take a snapshot of).
            const bool keepLast = Paused && !SeekFlush;
            // A late picture goes when another is waiting, when it is over half a second late and
            // not kept for a pause, or during a seek flush; e.g. now 10.3 with the next due at
            // 10.1 drops it and tries the next.
            if (size > 1 || (now > nextTarget + 0.5 && !keepLast) || SeekFlush) {
                pictqRIndex = (pictqRIndex + 1) % PictureSlotCount;
                std::lock_guard<std::mutex> guard(pictqLock);
                --pictqSize;
                // Wakes QueuePicture waiting for a free slot and FlushVideo waiting for an empty
                // queue.
                pictqCond.notify_all();
                dropped = true;
                continue;
            }
        }
        AdvanceSubtitles();
        {
            std::lock_guard<std::mutex> guard(slot.overlayLock);
            if (slot.overlay) {
                BlendSubtitles(slot);
                {
                    // The shown frame references the slot's buffers and serves redraws and
                    // snapshots; because it shares them, QueuePicture gives the slot fresh buffers
                    // rather than writing over them.
                    std::lock_guard<std::mutex> shownGuard(m_shownLock);
                    if (!m_shownFrame)
                        m_shownFrame.reset(ff::av_frame_alloc());
                    else
                        ff::av_frame_unref(m_shownFrame.get());
                    if (m_shownFrame)
                        ff::av_frame_ref(m_shownFrame.get(), slot.overlay.get());
                    m_shownFramePTS = slot.PTS;
                    m_shownSar = slot.sar;
                }
                // In visualisation mode the frame is still recorded but the wave form is drawn
                // instead.
                if (!(HasAudio() && VisualisationMode))
                    ShowFrame(slot.overlay.get(), slot.sar, slot.PTS);
            }
        }
        if (advance) {
            pictqRIndex = (pictqRIndex + 1) % PictureSlotCount;
            std::lock_guard<std::mutex> guard(pictqLock);
            --pictqSize;
            pictqCond.notify_all();
        }
        break;
    }
    if (!dropped)
        owner->UpdatePosition(this);
}

bool PlaybackState::SnapshotReadSlot(TFrameConverter &converter, std::int64_t &pts)
{
    // The PTS comes back in microseconds from the start: 12.5 s with a start time of 2,000,000
    // gives 10,500,000. PlayerNoTime means no picture with data.
    std::lock_guard<std::mutex> guard(m_shownLock);
    pts = PlayerNoTime;
    if (!m_shownFrame || !m_shownFrame->data[0])
        return false;
    pts = std::llround(m_shownFramePTS * 1000000.0) - StartTime;
    return converter.ToBitmap(m_shownFrame->data, m_shownFrame->linesize, m_shownFrame->format,
                              m_shownFrame->width, m_shownFrame->height);
}

void PlaybackState::RefreshThread()
{
    // A refresh event is posted only while none is pending, so events do not pile up. The sleep
    // period is chosen anew on each pass.
    while (!StopRequested) {
        if (!RefreshPending) {
            RefreshPending = true;
            owner->PushLoopEvent(pleRefresh);
        }
        const bool visualising = HasAudio() && VisualisationMode;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(visualising ? VisualisationRefreshMs : RefreshPeriodMs));
    }
}
