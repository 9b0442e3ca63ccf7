// Snapshot files: the name a new snapshot gets and the four picture encodings (BMP written here,
// JPEG, GIF and PNG through their reference libraries with the encoders' default settings).
#pragma once

#include <QImage>
#include <QString>

// The extension of a snapshot type ("BMP" -> ".bmp", ...); empty for an unknown type.
QString SnapshotExtension(const QString &type);

// folder + separator + the source's name without folder and extension + "_" + n + extension,
// for the smallest n >= 1 whose file does not exist yet.
QString NextSnapshotName(const QString &folder, const QString &sourceFile, const QString &type);

// The picture encoded as type ("BMP", "JPG", "GIF", "PNG"); empty with *error set on failure.
QByteArray EncodeSnapshot(const QImage &picture, const QString &type, QString *error = nullptr);

// Encodes and writes the file; on failure nothing is left behind and *error tells why.
bool WriteSnapshot(const QImage &picture, const QString &fileName, const QString &type,
                   QString *error = nullptr);
