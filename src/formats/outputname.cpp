/*
 * Builds output file names from their text, touching the disk only through the existence test.
 * extensionDot finds the extension's dot, and both FileExtension and ReplaceExtension use it.
 * MakeUniqueOutputName counts upward until its taken test fails. RefreshOutputName cuts a name at
 * its first "(New_" marker and numbers it again.
 */
#include "outputname.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString NewMarker = QStringLiteral("(New_");

// Index of the extension's dot in path, or -1.
qsizetype extensionDot(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return -1;
    // Both '/' and the platform separator are searched. The dot must come after the name's first
    // character, so "/a/.hidden" has no extension while "/a/b.mp4" gives ".mp4".
    const qsizetype nameStart =
        std::max(path.lastIndexOf(u'/'), path.lastIndexOf(QDir::separator())) + 1;
    return dot > nameStart ? dot : -1;
}

} // namespace

QString JoinFolder(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

QString FileExtension(const QString &path)
{
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString ReplaceExtension(const QString &path, const QString &ext)
{
    const qsizetype dot = extensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + ext;
}

QString MakeUniqueOutputName(const QString &path, bool autoRename)
{
    return MakeUniqueOutputName(path, autoRename,
                                [](const QString &p) { return QFileInfo::exists(p); });
}

QString MakeUniqueOutputName(const QString &path, bool autoRename,
                             const std::function<bool(const QString &)> &taken)
{
    if (!autoRename || !taken(path))
        return path;
    const QString ext = FileExtension(path);
    const QString base = path.left(path.size() - ext.size());
    // The loop ends only when taken returns false. For "x.mp4" it tries "x(New_1).mp4", then
    // "x(New_2).mp4", and so on.
    for (int n = 1;; ++n) {
        const QString candidate = base + NewMarker + QString::number(n) + QStringLiteral(")") + ext;
        if (!taken(candidate))
            return candidate;
    }
}

QString ManyFilesOutputName(const QString &folder, const QString &sourceFile,
                            const QString &composedOutputFile)
{
    const QString name = QFileInfo(sourceFile).fileName();
    return JoinFolder(folder, ReplaceExtension(name, FileExtension(composedOutputFile)));
}

QString RefreshOutputName(const QString &name, bool autoRename)
{
    const qsizetype marker = name.indexOf(NewMarker);
    if (marker < 0)
        return name;
    // "x(New_3).mp4" is cut back to "x.mp4" and numbered from 1 again, so a freed lower number is
    // reused.
    return MakeUniqueOutputName(name.left(marker) + FileExtension(name), autoRename);
}
