#include "previewer.h"

#include "mainthread.h"
#include "pictureconverter.h"

namespace {

// Set and read in the main thread only (installing happens there, Show runs there).
TPreviewWindowMaker &windowMaker()
{
    static TPreviewWindowMaker maker;
    return maker;
}

} // namespace

std::mutex &PreviewLock()
{
    static std::mutex lock;
    return lock;
}

void SetPreviewWindowMaker(TPreviewWindowMaker maker)
{
    windowMaker() = std::move(maker);
}

TPreviewer::~TPreviewer()
{
    if (!m_window)
        return;
    // At once rather than later: turning the preview off takes the window away now.
    RunInMainThread([this] { m_window.reset(); });
}

bool TPreviewer::Show(const TRGBPicture &picture, int frameNumber, qint64 pts)
{
    bool shown = false;
    RunInMainThread([&] {
        if (m_closedByUser || m_noWindow)
            return;
        if (!m_window) {
            if (windowMaker())
                m_window = windowMaker()(picture);
            if (!m_window) {
                m_noWindow = true;
                return;
            }
        }
        shown = m_window->Show(picture, FormatPreviewCaption(pts));
        if (!shown) {
            m_closedByUser = true;
            m_window.reset();
        }
    });
    Q_UNUSED(frameNumber);
    return shown;
}
