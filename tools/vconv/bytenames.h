// File names as the system has them: bytes, not always valid UTF-8 (a name written under a
// Latin-1 locale, a file from an old archive). Qt turns such bytes into U+FFFD and the name is
// lost; here each byte that is not part of valid UTF-8 is carried in a character of its own, in
// the private use range U+F780..U+F7FF, so that the exact bytes come back at the file system.
#pragma once

#include <QByteArray>
#include <QString>

// The name of the bytes: valid UTF-8 decoded, every other byte b as U+F700 + b.
QString NameFromBytes(const QByteArray &bytes);

// The bytes of a name made by NameFromBytes (any other name: its UTF-8).
QByteArray BytesOfName(const QString &name);

// Whether name carries bytes that are not valid UTF-8.
bool HasRawBytes(const QString &name);

// The name for JSON, which holds only Unicode: each carried byte shown as U+FFFD.
QString PrintableName(const QString &name);

// Whether a file or folder of that name exists (bytes as they are).
bool NameExists(const QString &name);
