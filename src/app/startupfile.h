// Reading the files the program trusts at start-up (settings, the saved job list, skins). Each of
// them sits where another program or user may put something else under its name: a named pipe
// would block the start for ever, a link to a device reads without end, and a size from the file
// system says nothing for either. Only a regular file is read, and only as far as its cap.
#pragma once

#include <QByteArray>
#include <QString>

namespace StartupFile {

enum class TRead { Missing, Read, Refused };

// The whole file into *data when it is a regular file of at most cap bytes (counted while
// reading); Refused for anything else that exists under the name, Missing when nothing does.
TRead Read(const QString &path, qint64 cap, QByteArray *data);

// True for a name under which something exists that is not a regular file (a pipe, a device,
// a folder), or a link to one. Such a name is never opened.
bool IsForeign(const QString &path);

// Moves a file that Read refused out of the way, to "<name>.damaged", so that the next write
// makes a fresh one beside it.
void SetAside(const QString &path);

} // namespace StartupFile
