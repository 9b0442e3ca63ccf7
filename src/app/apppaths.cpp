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

QString DataFolder()
{
    const QString program = ProgramFolder();
    if (QFileInfo(program).isWritable())
        return program;
    const QString config = QDir::homePath() + QStringLiteral("/.config/vconv");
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
