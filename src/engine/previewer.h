// The conversion preview window of one task. The engine draws nothing itself: a program with a
// window system installs a maker of preview windows, and without one a task that asks for the
// window gets none (and says so in its log), so the engine needs no more of Qt than its core.
#pragma once

#include "rgbpicture.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// Guards the preview flags of every task: held by a task's preview feed while it reads them and
// converts the picture, and by the component's Preview and PreviewBitmap setters. Never held
// while a picture is handed to the main thread, so a setter called from a handler cannot wait
// for the worker that waits for it.
std::mutex &PreviewLock();

// One task's window, made, used and freed only in the main thread.
class TPreviewWindow
{
public:
    virtual ~TPreviewWindow() = default;
    // Draws the picture (copied) under the caption; false once the user has closed the window.
    virtual bool Show(const TRGBPicture &picture, const QString &caption) = 0;
};

// Called in the main thread with a task's first preview picture; null when no window can be
// shown there.
using TPreviewWindowMaker = std::function<std::unique_ptr<TPreviewWindow>(const TRGBPicture &)>;

// Installs the maker for every task from now on (an empty one removes it). Call it in the main
// thread while no task runs.
void SetPreviewWindowMaker(TPreviewWindowMaker maker);

class TPreviewer
{
public:
    TPreviewer() = default;
    // Frees the window; may be called from any thread (the window goes in the main thread).
    ~TPreviewer();
    TPreviewer(const TPreviewer &) = delete;
    TPreviewer &operator=(const TPreviewer &) = delete;

    // Shows the picture with the time of the frame as the caption. Runs in the main thread; a
    // worker waits for it. False once the user has closed the window, and when no window could
    // be made (NoWindow()).
    bool Show(const TRGBPicture &picture, int frameNumber, qint64 pts);

    bool ClosedByUser() const { return m_closedByUser; }
    // No maker was installed, or it made no window: the program cannot show previews.
    bool NoWindow() const { return m_noWindow; }
    // The window, for tests; null before the first picture and after a close.
    TPreviewWindow *Window() const { return m_window.get(); }

private:
    // Touched only in the main thread (Show and the destructor run there).
    std::unique_ptr<TPreviewWindow> m_window;
    bool m_closedByUser = false;
    bool m_noWindow = false;
};
