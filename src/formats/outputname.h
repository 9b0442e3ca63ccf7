// Output file names: the folder join, the extension swap and the "(New_" n ")" rule for output
// files that exist already.
#pragma once

#include <QString>

#include <functional>

// folder + the platform separator + name; the folder is used as it stands, a trailing separator
// included.
QString JoinFolder(const QString &folder, const QString &name);

// The extension of a file name from the last dot of its file part ("" when there is none; a
// leading dot of a hidden file's name is no extension).
QString FileExtension(const QString &path);

// path with its extension replaced by ext (appended when it has none).
QString ReplaceExtension(const QString &path, const QString &ext);

// The unique output name rule: path itself when it does not exist or autoRename is off; otherwise
// base + "(New_" n ")" + extension with the smallest n >= 1 that names no existing file.
QString MakeUniqueOutputName(const QString &path, bool autoRename = true);
// The same rule with `taken` in place of "the file exists" (names claimed by other jobs count).
QString MakeUniqueOutputName(const QString &path, bool autoRename,
                             const std::function<bool(const QString &)> &taken);

// A job's output name when several files are added at once: folder, separator, the source's file
// name without its extension, and the extension of the composed output file.
QString ManyFilesOutputName(const QString &folder, const QString &sourceFile,
                            const QString &composedOutputFile);

// The name a job's output gets when the run starts: a name holding "(New_" is made unique again
// from its text before the first "(New_"; any other name stays as it is.
QString RefreshOutputName(const QString &name, bool autoRename = true);
