// The lasting settings in system.ini: skin, output folder, snapshot folder and picture type,
// files at once.
// Each function reads the file afresh and writes a changed or defaulted value back at once.
#pragma once

#include <QString>
#include <QStringList>

namespace AppSettings {

// A value counts as not set when it is missing ("Error") or empty.
bool IsSet(const QString &value);

QString ReadSkin();
void WriteSkin(const QString &value);

// The output folder to use, created when missing; falls back to the default folder on any
// failure and writes the folder used as [OutPath] OutPath where the rules ask for it.
QString LoadOutputFolder();
// Writes the folder only when it exists.
void SaveOutputFolder(const QString &folder);

// The folder the open dialogs last picked from, [OutPath] OpenPath; empty when not set.
// Nothing is written back for a missing value: the dialogs then start where they would.
QString ReadOpenFolder();
// Writes the folder only when it exists.
void WriteOpenFolder(const QString &folder);

// "BMP", "JPG", "GIF" or "PNG"; anything else stored is replaced by "BMP" in the file.
QString ResolveSnapshotType();
void WriteSnapshotType(const QString &type);
const QStringList &SnapshotTypes();

// The snapshot folder, created when missing; the default one is written back when not set.
QString ResolveSnapshotFolder();
// Writes the folder only when it exists.
void WriteSnapshotFolder(const QString &folder);

// Files converted at once, [Convert] Parallel: 0 for automatic (the default and anything not
// 1..10), else 1..10.
int ReadParallel();
void WriteParallel(int count);

} // namespace AppSettings
