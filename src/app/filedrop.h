// Files handed to the program from outside the open dialogs: dropped on the main window or
// named on the command line.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

// The source files a drop or a command line stands for, in their given order. A file is taken
// as it is (the add flow tells the user when it is no media file); a folder gives its own files
// and those of its direct sub-folders that match the open dialog's supported patterns, sorted
// by name. Names that do not exist, and URLs that are not local files, are left out.
QStringList ExpandSourcePaths(const QStringList &paths);
QStringList ExpandSourceUrls(const QList<QUrl> &urls);
// The media files of one folder, sorted by name; with subFolders also those of every folder
// below it, each folder's files after those of the folder above.
QStringList FolderSources(const QString &folder, bool subFolders);

// Accepts drags of local files on the widgets it watches and hands the dropped files on.
// The hand-over runs after the drop has returned to the event loop, because the add flow shows
// modal windows, and the drag's source waits as long as the drop event is being handled.
class TFileDropFilter : public QObject
{
    Q_OBJECT
public:
    explicit TFileDropFilter(QObject *parent = nullptr);

    // Makes widget accept drops and watches its drag and drop events.
    void Watch(class QWidget *widget);
    // Called with the expanded files of each drop that has any.
    std::function<void(const QStringList &)> OnFiles;
    // Asked at drag enter; a drop is refused while it says no.
    std::function<bool()> Accepting;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
