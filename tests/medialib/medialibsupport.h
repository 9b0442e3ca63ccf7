// Fixtures shared by the media library tests.
#pragma once

#include <QString>

#include <string>

// Makes a short mp4 (mpeg4 video and aac audio, 0.5 s) named name in folder with Debian's ffmpeg
// program; the name may hold any characters. Returns the full path, empty on failure.
QString MakeMediaFixture(const QString &folder, const QString &name);

// Switches the C locale (and with it the narrow encoding of file names) for one scope.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char *name);
    ~ScopedLocale();
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok;
};
