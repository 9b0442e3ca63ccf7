// A Theora clip whose decoded pictures are not the size its header gives: the picture offset of
// the identification header is set after the fact (the ffmpeg program always writes 0), as
// encoders that centre the picture in its 16x16 blocks do. The decoder then gives pictures of
// offset + header width.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Copies `from` to `to` with the horizontal picture offset set and the Ogg page's CRC mended.
inline bool OffsetTheoraPicture(const QString &from, const QString &to, char offset)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = in.readAll();
    const qsizetype header = data.indexOf("\x80theora");
    const qsizetype page = header < 0 ? -1 : data.lastIndexOf("OggS", header);
    if (page < 0 || page + 27 > data.size())
        return false;
    data[header + 20] = offset; // PICX
    const int segments = quint8(data[page + 26]);
    qsizetype end = page + 27 + segments;
    for (int i = 0; i < segments; ++i)
        end += quint8(data[page + 27 + i]);
    if (end > data.size())
        return false;
    for (int i = 22; i < 26; ++i)
        data[page + i] = 0;
    quint32 crc = 0; // Ogg's CRC-32: polynomial 0x04C11DB7, not reflected, initial 0
    for (qsizetype i = page; i < end; ++i) {
        crc ^= quint32(quint8(data[i])) << 24;
        for (int b = 0; b < 8; ++b)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        data[page + 22 + i] = char(crc >> (8 * i));
    QFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}
