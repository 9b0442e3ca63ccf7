/*
 * Helpers for the media tests: building a small media file with the external ffmpeg program, and
 * switching the C locale for one scope. The file is generated under a fixed plain name and then
 * renamed to the requested one. The locale switch saves the current LC_ALL name and restores it on
 * destruction.
 */
#include "medialibsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <clocale>

QString MakeMediaFixture(const QString &folder, const QString &name)
{
    // Generated under a plain name first: the fixture must not depend on how the ffmpeg program
    // treats the characters of the final one.
    const QString plain = QDir(folder).filePath(QStringLiteral("fixture-plain.mp4"));
    const QString target = QDir(folder).filePath(name);
    const QStringList args = {QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-y"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("testsrc=size=64x48:rate=10"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=8000"),
                              QStringLiteral("-t"),
                              QStringLiteral("0.5"),
                              QStringLiteral("-c:v"),
                              QStringLiteral("mpeg4"),
                              QStringLiteral("-c:a"),
                              QStringLiteral("aac"),
                              QStringLiteral("-shortest"),
                              plain};
    // execute returns the program's exit code, or a negative value if it could not start or
    // crashed; anything but 0 counts as failure.
    if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0)
        return {};
    // QFile::rename does not overwrite, so a leftover target from an earlier run is removed first.
    QFile::remove(target);
    if (!QFile::rename(plain, target))
        return {};
    return target;
}

ScopedLocale::ScopedLocale(const char *name)
{
    // The returned string may be overwritten by the next setlocale call, so it is copied before
    // switching.
    const char *current = std::setlocale(LC_ALL, nullptr);
    m_saved = current ? current : "C";
    // A failed setlocale leaves the locale unchanged, and m_ok reports whether the switch
    // happened.
    m_ok = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale()
{
    std::setlocale(LC_ALL, m_saved.c_str());
}
