#include "mainthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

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
    if (QCoreApplication::instance() && IsMainThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
