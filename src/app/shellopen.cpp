/*
 * Opens a URL with the desktop's default program and reports failures through OnFailure. A missing
 * local file fails at once. On Unix other than macOS the Opener program runs as a child, and a
 * failure to start or a nonzero exit is reported when it ends; elsewhere QDesktopServices answers
 * at once.
 */
#include "shellopen.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

QString ShellTargetText(const QUrl &url)
{
    return url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
}

TShellOpener::TShellOpener(QObject *parent)
    : QObject(parent)
{
}

void TShellOpener::fail(const QUrl &url, bool missing)
{
    // With no callback set, failures are dropped.
    if (!OnFailure)
        return;
    const QString target = ShellTargetText(url);
    OnFailure(missing ? QStringLiteral("找不到：") + target
                      : QStringLiteral("没有可以打开它的程序：") + target);
}

void TShellOpener::Open(const QUrl &url)
{
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        fail(url, true);
        return;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The library's own hand-over to the desktop starts the opener detached and reports success
    // even when the opener then finds no program; its exit status is what tells.
    auto *process = new QProcess(this);
    connect(process, &QProcess::errorOccurred, this,
            [this, process, url](QProcess::ProcessError e) {
                // Only FailedToStart is handled here, since no finished signal follows it, so the
                // process is deleted here. A crash also emits finished, which reports and deletes
                // it.
                if (e == QProcess::FailedToStart) {
                    fail(url, false);
                    process->deleteLater();
                }
            });
    connect(process, &QProcess::finished, this,
            [this, process, url](int code, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || code != 0)
                    fail(url, code == 2 && url.isLocalFile());
                process->deleteLater();
            });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The opener's output is discarded, while its error output goes to this program's own.
    process->setStandardOutputFile(QProcess::nullDevice());
    // Local files are passed as plain paths, other URLs as their text.
    process->start(Opener, {url.isLocalFile() ? url.toLocalFile() : url.toString()});
#else
    if (!QDesktopServices::openUrl(url))
        fail(url, false);
#endif
}
