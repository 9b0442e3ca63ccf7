// Opening a file, folder or web address with the desktop's default program, and telling when
// that did not happen: a missing file or folder, or a desktop without a program for it.
#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

class TShellOpener : public QObject
{
    Q_OBJECT
public:
    explicit TShellOpener(QObject *parent = nullptr);

    // Starts opening url. A failure is handed to OnFailure with a short Chinese text that names
    // the path or address, either at once or when the desktop's opener has given up.
    void Open(const QUrl &url);
    std::function<void(const QString &message)> OnFailure;

    // The program that hands a URL to the desktop's default program ("xdg-open").
    QString Opener = QStringLiteral("xdg-open");

private:
    void fail(const QUrl &url, bool missing);
};

// What the user reads for url: its native path for a local file, the address otherwise.
QString ShellTargetText(const QUrl &url);
