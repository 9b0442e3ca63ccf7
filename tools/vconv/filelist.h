// Where a batch's file names come from, and which of them one part of a split batch takes.
#pragma once

#include <QString>
#include <QStringList>

// Appends the names in list, each ended by separator ('\n' or NUL; "-" reads standard input).
// Names are bytes as a shell would pass them; with '\n' a carriage return ending a line is
// dropped. Empty names are skipped, other spaces are part of the name.
bool ReadFileList(const QString &list, char separator, QStringList *files, QString *error);

// The part, 1..count, that the file named name belongs to. It depends on the name alone (with
// "./" and doubled separators cleaned away), so lists in any order split the same way.
int ShardOf(const QString &name, int count);

// The names of files that belong to part index of count, in their order.
QStringList ShardOfFiles(const QStringList &files, int index, int count);
