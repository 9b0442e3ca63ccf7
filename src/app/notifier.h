// The notice that a batch has ended, for a user who is looking at another window.
#pragma once

#include <QString>

class TBatchNotifier
{
public:
    virtual ~TBatchNotifier() = default;
    // Shows a desktop notification; false when the desktop offers none.
    virtual bool Notify(const QString &title, const QString &text) = 0;
};

// The freedesktop notification service on the session bus.
class TDesktopNotifier : public TBatchNotifier
{
public:
    bool Notify(const QString &title, const QString &text) override;
};

// "转换完成：成功 n 个，失败 m 个".
QString BatchEndText(int succeeded, int failed);
// The notice of a batch the user stopped: what was done, what failed, what was left.
QString BatchStoppedText(int succeeded, int failed, int unfinished);
