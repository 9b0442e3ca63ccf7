// The conversion preview window of one task.
#pragma once

#include <QImage>
#include <QPointer>

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

// Guards the preview flags of every task: held by a task's preview feed while it reads them and
// converts the picture, and by the component's Preview and PreviewBitmap setters. Never held
// while a picture is handed to the main thread, so a setter called from a handler cannot wait
// for the worker that waits for it.
std::mutex &PreviewLock();

class TPreviewer
{
public:
    TPreviewer() = default;
    // Frees the window; may be called from any thread (the window goes in the main thread).
    ~TPreviewer();
    TPreviewer(const TPreviewer &) = delete;
    TPreviewer &operator=(const TPreviewer &) = delete;

    // Shows the picture (copied) with the time of the frame as the caption. Runs in the main
    // thread; a worker waits for it. False once the user has closed the window, and when the
    // program has no widget application to show a window in.
    bool Show(const QImage &picture, int frameNumber, qint64 pts);

    bool ClosedByUser() const { return *m_closedByUser; }
    // The window, for tests; null before the first picture and after a close.
    QWidget *Window() const { return m_window; }

private:
    QPointer<QWidget> m_window; // a PreviewWindow; touched only in the main thread
    // Shared with the window, which may outlive this object until the main thread deletes it.
    std::shared_ptr<std::atomic<bool>> m_closedByUser = std::make_shared<std::atomic<bool>>(false);
};
