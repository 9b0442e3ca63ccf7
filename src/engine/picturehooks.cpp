// The task's side of the picture hooks: deinterlacing, OnCustomHook and frame-hook modules before
// encoding, the preview window and OnPreviewBitmap after it.
#include "customffmpeg.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "framehookmodules.h"
#include "runstate.h"

#include <exception>

namespace {

// At most ten previews a second per task.
constexpr std::int64_t PreviewInterval = 100000;

void logError(const QString &text)
{
    DefaultLogger()->Log(nullptr, llError, text);
}

} // namespace

void TCustomFFmpeg::PreProcessPicture(AVFrame *frame, std::int64_t pts)
{
    TRunState &run = *m_run;
    ++run.VideoFrameCount;
    const bool hook = m_videoHook && DoCustomHook;
    const bool modules = m_opt.frameHooks && m_opt.frameHooks->InUse();
    if (!hook && !modules && !m_opt.doDeinterlace)
        return;
    AVFrame *picture = run.Preprocessor.Buffer(frame);
    if (!picture) {
        logError(QStringLiteral("hook buf malloc error."));
        return;
    }
    bool deinterlaced = false;
    if (m_opt.doDeinterlace) {
        deinterlaced = run.Preprocessor.Deinterlace(frame, picture);
        if (!deinterlaced)
            logError(QStringLiteral("Deinterlacing failed."));
    }
    if (!deinterlaced && ff::av_frame_copy(picture, frame) < 0) {
        logError(QStringLiteral("hook buf malloc error."));
        return;
    }

    bool stopHooks = false;
    if (hook) {
        if (!run.HookConverter.ToRGB(picture)) {
            logError(QStringLiteral("Cannot initialize the toRGB conversion context"));
            stopHooks = true;
        } else {
            THookInfo info;
            info.Bitmap = &run.HookConverter.Picture();
            info.FrameNumber = run.VideoFrameCount;
            info.PTS = pts;
            info.Update = true;
            info.StopHook = false;
            // The handler is the caller's code: whatever it raises ends here, not in the loop.
            try {
                DoCustomHook(this, &info);
            } catch (const std::exception &e) {
                logError(QStringLiteral("Error occurs OnCustomHook: ")
                         + QString::fromUtf8(e.what()));
                info.Update = false;
            } catch (...) {
                logError(QStringLiteral("Error occurs OnCustomHook: unknown exception"));
                info.Update = false;
            }
            if (info.Update && !run.HookConverter.FromRGB(picture)) {
                logError(QStringLiteral("Cannot initialize the fromRGB conversion context"));
                info.StopHook = true;
            }
            stopHooks = info.StopHook;
        }
    } else if (modules) {
        stopHooks = !m_opt.frameHooks->Process(picture, pts);
    }
    if (stopHooks) {
        m_videoHook = false;
        if (m_opt.frameHooks)
            m_opt.frameHooks->ReleaseAll();
    }

    if (!TPicturePreprocessor::Replace(frame, picture))
        logError(QStringLiteral("hook buf malloc error."));
    else if (deinterlaced)
        frame->interlaced_frame = 0;
}

void TCustomFFmpeg::FeedPreview(AVFrame *frame, AVCodecContext *enc, std::int64_t pts)
{
    Q_UNUSED(enc); // the picture has the encoder's size and format already
    TRunState &run = *m_run;
    // Declared before the lock is taken so that it goes after the lock is released: freeing a
    // window waits for the main thread, whose setters take the lock.
    std::unique_ptr<TPreviewer> dropped;
    bool toBitmap = false;
    bool converted = false;
    {
        std::lock_guard<std::mutex> guard(PreviewLock());
        // Turned off through the component: the window goes with the next picture.
        if (!m_preview && run.Previewer)
            dropped = std::move(run.Previewer);
        if (!m_preview && !m_previewBitmap)
            return;
        const std::int64_t now = ff::av_gettime_relative();
        if (run.LastPreview != AV_NOPTS_VALUE && now - run.LastPreview <= PreviewInterval)
            return;
        run.LastPreview = now;
        toBitmap = m_previewBitmap && DoPreviewBitmap;
        if (!toBitmap && !m_preview)
            return;
        converted = run.PreviewConverter.ToRGB(frame);
        if (!converted) {
            if (toBitmap) {
                m_previewBitmap = false;
            } else {
                m_preview = false;
                dropped = std::move(run.Previewer);
            }
        }
    }
    // Logged outside the lock too: the log line may be handed to the main thread.
    if (!converted) {
        logError(QStringLiteral("Cannot initialize the toRGB conversion context"));
        return;
    }

    // Delivered outside the lock: a handler may change the component's preview flags.
    if (toBitmap) {
        TPreviewInfo info;
        info.Bitmap = &run.PreviewConverter.Picture();
        info.FrameNumber = run.VideoFrameCount;
        info.PTS = pts;
        DoPreviewBitmap(this, info);
        return;
    }
    if (!run.Previewer)
        run.Previewer = std::make_unique<TPreviewer>();
    if (!run.Previewer->Show(run.PreviewConverter.Picture(), run.VideoFrameCount, pts)) {
        {
            std::lock_guard<std::mutex> guard(PreviewLock());
            m_preview = false;
        }
        run.Previewer.reset();
    }
}
