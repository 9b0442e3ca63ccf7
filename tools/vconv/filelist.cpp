/*
 * Reads a batch's names from a file or standard input and splits them into parts by a hash of each
 * cleaned name, so a part's members are the same whichever machine or order reads the list.
 */
#include "filelist.h"

#include "bytenames.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>

bool ReadFileList(const QString &list, char separator, QStringList *files, QString *error)
{
    QFile file;
    const bool opened = list == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(list), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read the file list %1: %2").arg(list, file.errorString());
        return false;
    }
    const QByteArray content = file.readAll();
    for (QByteArray line : content.split(separator)) {
        // Windows line ends are handled only for newline lists; a NUL-separated name keeps a
        // trailing carriage return.
        if (separator == '\n' && line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            *files << NameFromBytes(line);
    }
    return true;
}

int ShardOf(const QString &name, int count)
{
    // FNV-1a: stable across runs, machines and Qt versions, unlike qHash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : QDir::cleanPath(name).toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    // FNV's low bits mix poorly, and the part is taken from them: fold the high bits in.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    // count must be at least 1; with count 3 a hash of 7 gives part 2.
    return static_cast<int>(hash % static_cast<std::uint64_t>(count)) + 1;
}

QStringList ShardOfFiles(const QStringList &files, int index, int count)
{
    QStringList part;
    for (const QString &file : files)
        if (ShardOf(file, count) == index)
            part << file;
    return part;
}
