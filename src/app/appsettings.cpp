/*
 * Reads and writes system.ini through a fresh TIniFile on each call, so every function sees the
 * file as it is now and nothing is held between calls. The Load and Resolve functions both read
 * and repair: a value that is absent, empty or not allowed is replaced by a default, which is made
 * on disk where it is a folder and then written back. The Write and Save functions only store
 * values that pass their checks.
 */
#include "appsettings.h"

#include "apppaths.h"
#include "inifile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Section and key names in system.ini; the open folder shares the [OutPath] section with the
// output folder.
const QString SecSkin = QStringLiteral("skin");
const QString KeySkin = QStringLiteral("SetSkin");
const QString SecOut = QStringLiteral("OutPath");
const QString KeyOut = QStringLiteral("OutPath");
const QString KeyOpen = QStringLiteral("OpenPath");
const QString SecSnap = QStringLiteral("SnapShot");
const QString KeyDir = QStringLiteral("Dir");
const QString KeyPicture = QStringLiteral("Picture");
const QString SecConvert = QStringLiteral("Convert");
const QString KeyParallel = QStringLiteral("Parallel");
const QString Automatic = QStringLiteral("auto");

// The path is looked up on every call, so a folder set later through SetProgramFolder is used from
// then on.
TIniFile settings()
{
    return TIniFile(AppPaths::SettingsFile());
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

// True when the path is already a folder or every missing level could be made; a path taken by a
// plain file gives false.
bool makePath(const QString &path)
{
    return isFolder(path) || QDir().mkpath(path);
}

} // namespace

namespace AppSettings {

bool IsSet(const QString &value)
{
    return !value.isEmpty() && value != QLatin1String("Error");
}

QString ReadSkin()
{
    return settings().ReadString(SecSkin, KeySkin);
}

void WriteSkin(const QString &value)
{
    settings().WriteString(SecSkin, KeySkin, value);
}

QString LoadOutputFolder()
{
    const TIniFile ini = settings();
    const QString fallback = AppPaths::DefaultOutputFolder();
    if (!ini.Exists()) {
        // No settings file yet: the default is made and written, and if either step fails the
        // lines after the branches try both again.
        if (makePath(fallback) && ini.WriteString(SecOut, KeyOut, fallback))
            return fallback;
    } else {
        const QString stored = ini.ReadString(SecOut, KeyOut);
        if (IsSet(stored)) {
            // A stored folder that exists or can be made is returned without being written back;
            // one that cannot be made falls through, and the default then replaces it in the file.
            if (makePath(stored))
                return QDir::toNativeSeparators(stored);
        } else {
            // Only the last level is made here; a missing parent falls through to the
            // fallback below, which makes the whole path.
            if ((isFolder(fallback) || QDir().mkdir(fallback)) &&
                ini.WriteString(SecOut, KeyOut, fallback))
                return fallback;
        }
    }
    // Reached on any failure above; these results are not checked, so the caller gets the default
    // folder either way.
    makePath(fallback);
    ini.WriteString(SecOut, KeyOut, fallback);
    return fallback;
}

void SaveOutputFolder(const QString &folder)
{
    if (!folder.isEmpty() && isFolder(folder))
        settings().WriteString(SecOut, KeyOut, QDir::toNativeSeparators(folder));
}

QString ReadOpenFolder()
{
    const QString value = settings().ReadString(SecOut, KeyOpen);
    return IsSet(value) ? value : QString();
}

void WriteOpenFolder(const QString &folder)
{
    if (!folder.isEmpty() && isFolder(folder))
        settings().WriteString(SecOut, KeyOpen, QDir::toNativeSeparators(folder));
}

const QStringList &SnapshotTypes()
{
    static const QStringList types = {QStringLiteral("BMP"), QStringLiteral("JPG"),
                                      QStringLiteral("GIF"), QStringLiteral("PNG")};
    return types;
}

QString ResolveSnapshotType()
{
    const TIniFile ini = settings();
    if (ini.Exists()) {
        const QString stored = ini.ReadString(SecSnap, KeyPicture);
        // QStringList::contains matches case-sensitively here, so a stored "png" is replaced by
        // "BMP".
        if (SnapshotTypes().contains(stored))
            return stored;
    }
    ini.WriteString(SecSnap, KeyPicture, QStringLiteral("BMP"));
    return QStringLiteral("BMP");
}

void WriteSnapshotType(const QString &type)
{
    settings().WriteString(SecSnap, KeyPicture, type);
}

QString ResolveSnapshotFolder()
{
    const TIniFile ini = settings();
    const QString stored = ini.Exists() ? ini.ReadString(SecSnap, KeyDir) : QString();
    if (IsSet(stored)) {
        // The stored folder is returned whether or not it could be made, and it is not written
        // back.
        makePath(stored);
        return QDir::toNativeSeparators(stored);
    }
    const QString fallback = AppPaths::DefaultSnapshotFolder();
    makePath(fallback);
    ini.WriteString(SecSnap, KeyDir, fallback);
    return fallback;
}

void WriteSnapshotFolder(const QString &folder)
{
    if (!folder.isEmpty() && isFolder(folder))
        settings().WriteString(SecSnap, KeyDir, QDir::toNativeSeparators(folder));
}

int ReadParallel()
{
    bool ok = false;
    const int count = settings().ReadString(SecConvert, KeyParallel).toInt(&ok);
    // For example "4" gives 4, while "auto", "0" or "11" give 0.
    return ok && count >= 1 && count <= 10 ? count : 0;
}

void WriteParallel(int count)
{
    // Counts outside 1..10, 0 among them, are stored as "auto", which ReadParallel turns back into
    // 0 because it does not parse as a number.
    settings().WriteString(SecConvert, KeyParallel,
                           count >= 1 && count <= 10 ? QString::number(count) : Automatic);
}

} // namespace AppSettings
