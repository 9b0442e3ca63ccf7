// Where the program keeps and finds its files.
#pragma once

#include <QString>

namespace AppPaths {

// The folder of the running program (or the folder set by SetProgramFolder), without a
// trailing separator.
QString ProgramFolder();
void SetProgramFolder(const QString &folder);

// A read-only file of the program (skins, sounds, help) by its path relative to the program
// folder: found beside the program (build tree, Windows, a copied folder) or, for an installed
// program, in ../share/vconv. When neither has it, the name beside the program.
QString ResourceFile(const QString &relative);

// The folder that holds system.ini and update.ini: the program folder when it is writable and
// the program is not an installed one, otherwise $XDG_CONFIG_HOME/vconv (~/.config/vconv).
QString DataFolder();
QString SettingsFile();

QString DefaultOutputFolder();
QString DefaultSnapshotFolder();

// folder + the platform separator + name.
QString Join(const QString &folder, const QString &name);

} // namespace AppPaths

// The application's title and version text as the windows show them.
inline const QString AppTitle = QStringLiteral("VConv 视频转换器");
inline const QString AppVersion = QStringLiteral("1.0.0");
