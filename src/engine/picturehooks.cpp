// The task's side of the picture hooks: OnCustomHook and frame-hook modules before encoding, the
// preview window and OnPreviewBitmap after it.
#include "customffmpeg.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "framehookmodules.h"
#include "runstate.h"

namespace {

// At most ten previews a second per task.
constexpr std::int64_t PreviewInterval = 100000;

} // namespace

void TCustomFFmpeg::PreProcessPicture(AVFrame *frame, std::int64_t pts)
{
    TRunState &run = *m_run;
    ++run.VideoFrameCount;
    const bool hook = m_videoHook && DoCustomHook;
    const bool modules = m_opt.frameHooks && m_opt.frameHooks->InUse();
    if (!hook && !modules && !m_opt.doDeinterlace)
        return;
    if (ff::av_frame_make_writable(frame) < 0) {
        DefaultLogger()->Log(nullptr, llError, QStringLiteral("hook buf malloc error."));
        return;
    }
    if (hook) {
        if (!run.HookConverter.ToRGB(frame)) {
            DefaultLogger()->Log(nullptr, llError,
                                 QStringLiteral("Cannot initialize the toRGB conversion context"));
            m_videoHook = false;
            return;
        }
        THookInfo info;
        info.Bitmap = &run.HookConverter.Picture();
        info.FrameNumber = run.VideoFrameCount;
        info.PTS = pts;
        info.Update = true;
        info.StopHook = false;
        try {
            DoCustomHook(this, &info);
        } catch (const std::exception &e) {
            DefaultLogger()->Log(nullptr, llError, QStringLiteral("Error occurs OnCustomHook: ")
                                                       + QString::fromUtf8(e.what()));
            info.Update = false;
        }
        if (info.Update && !run.HookConverter.FromRGB(frame)) {
            DefaultLogger()->Log(nullptr, llError,
                                 QStringLiteral("Cannot initialize the fromRGB conversion context"));
            info.StopHook = true;
        }
        if (info.StopHook) {
            m_videoHook = false;
            if (m_opt.frameHooks)
                m_opt.frameHooks->ReleaseAll();
        }
    } else if (modules) {
        m_opt.frameHooks->Process(frame, pts);
    }
}

void TCustomFFmpeg::FeedPreview(AVFrame *frame, AVCodecContext *enc, std::int64_t pts)
{
    if (!m_preview && !m_previewBitmap)
        return;
    TRunState &run = *m_run;
    const std::int64_t now = ff::av_gettime_relative();
    if (run.LastPreview != AV_NOPTS_VALUE && now - run.LastPreview <= PreviewInterval)
        return;
    run.LastPreview = now;
    (void)enc;
    if (m_previewBitmap && DoPreviewBitmap) {
        if (!run.PreviewConverter.ToRGB(frame)) {
            DefaultLogger()->Log(nullptr, llError,
                                 QStringLiteral("Cannot initialize the toRGB conversion context"));
            m_previewBitmap = false;
            return;
        }
        TPreviewInfo info;
        info.Bitmap = &run.PreviewConverter.Picture();
        info.FrameNumber = run.VideoFrameCount;
        info.PTS = pts;
        DoPreviewBitmap(this, info);
    } else if (m_preview) {
        if (!run.PreviewConverter.ToRGB(frame)) {
            DefaultLogger()->Log(nullptr, llError,
                                 QStringLiteral("Cannot initialize the toRGB conversion context"));
            m_preview = false;
            run.Previewer.reset();
            return;
        }
        if (!run.Previewer)
            run.Previewer = std::make_unique<TPreviewer>();
        if (!run.Previewer->Show(run.PreviewConverter.Picture(), run.VideoFrameCount, pts)) {
            m_preview = false;
            run.Previewer.reset();
        }
    }
}
