// A small ini-format file in the manner of private-profile files: sections in brackets, one
// "key=value" line per key, section and key names compared without regard to letter case.
// Every write goes to the disk at once; nothing is cached between calls.
#pragma once

#include <QString>

class TIniFile
{
public:
    explicit TIniFile(const QString &path)
        : m_path(path)
    {
    }

    QString Path() const { return m_path; }
    bool Exists() const;

    // The value, or defaultValue when the file, the section or the key is missing.
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue = QStringLiteral("Error")) const;
    // Creates the file and the section as needed; keeps every other line as it was.
    bool WriteString(const QString &section, const QString &key, const QString &value) const;

private:
    QString m_path;
};
