// The task's side of the picture hooks: deinterlacing, OnCustomHook and frame-hook modules before
// encoding, the preview window and OnPreviewBitmap after it.
#include "customffmpeg.h"

#include "enginelog.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "framehookmodules.h"
#include "runstate.h"

#include <exception>

namespace {

// At most ten previews a second per task.
constexpr std::int64_t PreviewInterval = 100000;

// Lines that keep their designed form without the task's tag: the failure of the caller's
// handler is said as the component says those of its other events, and the deinterlacing line
// is looked for by its exact text.
void logUntagged(const QString &text)
{
    DefaultLogger()->Log(nullptr, llError, text);
}

} // namespace

void TCustomFFmpeg::PreProcessPicture(const TInputStream &ist, AVFrame *frame)
{
    TRunState &run = *m_run;
    ++run.VideoFrameCount;
    const bool hook = m_videoHook && DoCustomHook;
    const bool modules = m_opt.frameHooks && m_opt.frameHooks->InUse();
    if (!hook && !modules && !m_opt.doDeinterlace)
        return;
    bool deinterlaced = false;
    AVFrame *picture = WorkingPicture(ist, frame, &deinterlaced);
    if (!picture)
        return;
    const std::int64_t pts = ist.CurrentTimestamp;
    bool stopHooks = false;
    if (hook)
        stopHooks = RunCustomHook(ist, picture, pts);
    else if (modules)
        stopHooks = !m_opt.frameHooks->Process(picture, pts);
    if (stopHooks) {
        m_videoHook = false;
        if (m_opt.frameHooks)
            m_opt.frameHooks->ReleaseAll();
    }
    if (!TPicturePreprocessor::Replace(frame, picture))
        Log(InputStage(ist), llError, QStringLiteral("hook buf malloc error."));
    else if (deinterlaced)
        frame->interlaced_frame = 0;
}

AVFrame *TCustomFFmpeg::WorkingPicture(const TInputStream &ist, const AVFrame *frame,
                                       bool *deinterlaced)
{
    // The hooks write into a copy (deinterlaced when asked), never into the decoder's picture.
    TRunState &run = *m_run;
    AVFrame *picture = run.Preprocessor.Buffer(frame);
    if (!picture) {
        Log(InputStage(ist), llError, QStringLiteral("hook buf malloc error."));
        return nullptr;
    }
    if (m_opt.doDeinterlace) {
        *deinterlaced = run.Preprocessor.Deinterlace(frame, picture);
        if (!*deinterlaced)
            logUntagged(QStringLiteral("Deinterlacing failed."));
    }
    if (!*deinterlaced && ff::av_frame_copy(picture, frame) < 0) {
        Log(InputStage(ist), llError, QStringLiteral("hook buf malloc error."));
        return nullptr;
    }
    return picture;
}

bool TCustomFFmpeg::RunCustomHook(const TInputStream &ist, AVFrame *picture, std::int64_t pts)
{
    // OnCustomHook with the picture as a bitmap, written back when the handler changed it.
    // Returns whether the hooks stop here.
    TRunState &run = *m_run;
    if (!run.HookConverter.ToRGB(picture)) {
        Log(InputStage(ist), llError,
            QStringLiteral("Cannot initialize the toRGB conversion context"));
        return true;
    }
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
        logUntagged(QStringLiteral("Error occurs OnCustomHook: ") + QString::fromUtf8(e.what()));
        info.Update = false;
    } catch (...) {
        logUntagged(QStringLiteral("Error occurs OnCustomHook: unknown exception"));
        info.Update = false;
    }
    if (info.Update && !run.HookConverter.FromRGB(picture)) {
        Log(InputStage(ist), llError,
            QStringLiteral("Cannot initialize the fromRGB conversion context"));
        info.StopHook = true;
    }
    return info.StopHook;
}

void TCustomFFmpeg::FeedPreview(const TOutputStream &ost, AVFrame *frame, std::int64_t pts)
{
    // The picture has the encoder's size and format already.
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
        Log(OutputStage(ost), llError,
            QStringLiteral("Cannot initialize the toRGB conversion context"));
        return;
    }
    ShowPreview(ost, toBitmap, pts);
}

void TCustomFFmpeg::ShowPreview(const TOutputStream &ost, bool toBitmap, std::int64_t pts)
{
    // Delivered outside the preview lock: a handler may change the component's preview flags.
    TRunState &run = *m_run;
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
        const bool noWindow = run.Previewer->NoWindow();
        {
            std::lock_guard<std::mutex> guard(PreviewLock());
            m_preview = false;
        }
        run.Previewer.reset();
        if (noWindow)
            Log(OutputStage(ost), llWarning,
                QStringLiteral("No preview window: this program cannot show windows"));
    }
}
