/*
 * Turns dropped URLs, command-line paths and folders into lists of absolute file paths with native
 * separators, sorted by name within each folder and with duplicates removed. Folders are walked by
 * collectFolder, which appends matches to a shared output list. TFileDropFilter sits on the
 * widgets given to Watch. It accepts drags that carry URLs while Accepting allows them, expands
 * each drop, and hands the result to OnFiles from a zero-delay timer rather than from inside the
 * drop event.
 */
#include "filedrop.h"

#include "openfilter.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

namespace {

// Uses the patterns of the first open-filter entry, so folder scans accept what that entry lists.
QString supportedPatterns()
{
    return OpenFilterEntries().first().Patterns;
}

// Media files directly inside folder, by name; with depth > 0 also those of its sub-folders.
void collectFolder(const QString &folder, int depth, QStringList *out)
{
    // The patterns are fetched again for every folder visited; the file list takes readable files
    // only, sorted by name without regard to case.
    const QDir dir(folder);
    const QString patterns = supportedPatterns();
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files)
        if (MatchesOpenPatterns(file.fileName(), patterns))
            out->append(QDir::toNativeSeparators(file.absoluteFilePath()));
    // depth counts the folder levels still to enter below this one. Each folder's own files are
    // appended before those of its sub-folders, which are visited in name order. ExpandSourcePaths
    // passes 1, which covers a folder and its direct sub-folders; 0 stops here.
    if (depth <= 0)
        return;
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &sub : folders)
        collectFolder(sub.absoluteFilePath(), depth - 1, out);
}

} // namespace

QStringList ExpandSourcePaths(const QStringList &paths)
{
    // Named files are appended without the pattern check; only folder contents are filtered.
    QStringList out;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir())
            collectFolder(info.absoluteFilePath(), 1, &out);
        else if (info.isFile())
            out.append(QDir::toNativeSeparators(info.absoluteFilePath()));
    }
    // removeDuplicates keeps the first occurrence, so a file named directly and found again inside
    // a named folder stays at its first place.
    out.removeDuplicates();
    return out;
}

QStringList FolderSources(const QString &folder, bool subFolders)
{
    // Deep enough for any real collection; a link loop must not recurse for ever.
    const int deepest = 16;
    QStringList out;
    // With subFolders off, depth 0 yields only the folder's own files.
    collectFolder(QFileInfo(folder).absoluteFilePath(), subFolders ? deepest : 0, &out);
    out.removeDuplicates();
    return out;
}

QStringList ExpandSourceUrls(const QList<QUrl> &urls)
{
    QStringList paths;
    // Non-local URLs are dropped here without notice.
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return ExpandSourcePaths(paths);
}

TFileDropFilter::TFileDropFilter(QObject *parent)
    : QObject(parent)
{
}

void TFileDropFilter::Watch(QWidget *widget)
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool TFileDropFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        // An unset Accepting counts as yes. Returning true keeps drag events away from the watched
        // widget itself.
        const bool wanted =
            drag->mimeData() && drag->mimeData()->hasUrls() && (!Accepting || Accepting());
        if (wanted)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasUrls() || (Accepting && !Accepting())) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        const QStringList files = ExpandSourceUrls(drop->mimeData()->urls());
        if (!files.isEmpty() && OnFiles)
            QTimer::singleShot(0, this, [this, files] {
                if (OnFiles)
                    OnFiles(files);
            });
        return true;
    }
    default:
        // Every other event goes on to the widget as usual.
        return QObject::eventFilter(watched, event);
    }
}
