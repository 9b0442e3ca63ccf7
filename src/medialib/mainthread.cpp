#include "mainthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>

namespace {
// Nesting depth of TMainThreadBusy on the main thread.
std::atomic<int> busyDepth{0};
} // namespace

bool IsMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunInMainThread(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void ProcessMainThreadMessages()
{
    // Only the hand-overs and the window's own upkeep: a click or key served here would run its
    // handler in the middle of the call that waits, and that handler may call it again. Input
    // stays queued until the wait is over.
    if (QCoreApplication::instance() && IsMainThread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
}

TMainThreadBusy::TMainThreadBusy()
    : m_counted(QCoreApplication::instance() && IsMainThread())
{
    if (m_counted)
        ++busyDepth;
}

TMainThreadBusy::~TMainThreadBusy()
{
    if (m_counted)
        --busyDepth;
}

bool MainThreadBusy()
{
    return busyDepth.load() > 0;
}
