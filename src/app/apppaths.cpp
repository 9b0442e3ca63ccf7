#include "apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString g_programFolder;
}

namespace AppPaths {

QString ProgramFolder()
{
    if (!g_programFolder.isEmpty())
        return g_programFolder;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

void SetProgramFolder(const QString &folder)
{
    g_programFolder = QDir::cleanPath(folder);
}

namespace {

QString installedResourceFolder()
{
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("/../share/vconv"));
}

// bin/ beside share/vconv and no skins of its own: settings written beside such a program would
// land in a system folder (/usr/bin when run as root).
bool isInstalled()
{
    return !QFileInfo(Join(ProgramFolder(), QStringLiteral("skins"))).isDir() &&
           QFileInfo(Join(installedResourceFolder(), QStringLiteral("skins"))).isDir();
}

} // namespace

QString ResourceFile(const QString &relative)
{
    const QString beside = Join(ProgramFolder(), relative);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = Join(installedResourceFolder(), relative);
    return QFileInfo::exists(installed) ? installed : beside;
}

QString DataFolder()
{
    const QString program = ProgramFolder();
    if (QFileInfo(program).isWritable() && !isInstalled())
        return program;
    // XDG_CONFIG_HOME counts only as an absolute path; unset, empty or relative it is ~/.config.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    const QString config = QDir::cleanPath(base + QStringLiteral("/vconv"));
    QDir().mkpath(config);
    return config;
}

QString SettingsFile()
{
    return Join(DataFolder(), QStringLiteral("system.ini"));
}

QString DefaultOutputFolder()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Video_Directory");
#else
    return Join(QDir::homePath(), QStringLiteral("Video_Directory"));
#endif
}

QString DefaultSnapshotFolder()
{
    return Join(DefaultOutputFolder(), QStringLiteral("快照"));
}

QString Join(const QString &folder, const QString &name)
{
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
}

} // namespace AppPaths
