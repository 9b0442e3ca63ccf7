// Where a batch's file names come from, and which of them one part of a split batch takes.
#pragma once

#include <QString>
#include <QStringList>

// Appends the names in list, one a line ("-" reads standard input). Names are bytes in the
// locale's encoding as a shell would pass them; a carriage return ending a line and empty
// lines are dropped, other spaces are part of the name.
bool ReadFileList(const QString &list, QStringList *files, QString *error);

// The part, 1..count, that the file named name belongs to. It depends on the name alone (with
// "./" and doubled separators cleaned away), so lists in any order split the same way.
int ShardOf(const QString &name, int count);

// The names of files that belong to part index of count, in their order.
QStringList ShardOfFiles(const QStringList &files, int index, int count);
