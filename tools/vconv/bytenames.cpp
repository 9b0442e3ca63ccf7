/*
 * Decodes file names byte by byte: valid UTF-8 sequences become their characters and each
 * remaining byte is kept as one private-use character, which BytesOfName turns back into the same
 * byte. Only bytes 0x80 and above can be left over, as every byte below 0x80 is a valid sequence
 * of its own, so isRaw looks at RawBase+0x80..RawBase+0xFF alone.
 */
#include "bytenames.h"

#include <sys/stat.h>

namespace {

constexpr char16_t RawBase = 0xF700;

bool isRaw(QChar c)
{
    return c.unicode() >= RawBase + 0x80 && c.unicode() <= RawBase + 0xFF;
}

// The length of the valid UTF-8 sequence at bytes[i] and its code point; 0 when none starts
// there (a stray continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
int validSequence(const QByteArray &bytes, qsizetype i, char32_t *point)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        *point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (at(i + k) & 0x3F);
    }
    // The least value each length may carry: E0 80 80 decodes to 0 and is rejected as overlong,
    // and F4 90 80 80 gives 0x110000, past the range.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *point = value;
    return length;
}

} // namespace

QString NameFromBytes(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t point = 0;
        const int length = validSequence(bytes, i, &point);
        if (length == 0) {
            // For "caf" followed by byte E9, E9 opens a three-byte sequence that runs past the
            // end, so it becomes U+F7E9 and the next byte is tried.
            name += QChar(char16_t(RawBase + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        name += QString::fromUcs4(&point, 1);
        i += length;
    }
    return name;
}

QByteArray BytesOfName(const QString &name)
{
    if (!HasRawBytes(name))
        return name.toUtf8();
    QByteArray bytes;
    qsizetype from = 0;
    // i runs one past the end so that the run of ordinary characters after the last carried byte
    // is written too.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isRaw(name[i]))
            continue;
        bytes += QStringView(name).mid(from, i - from).toUtf8();
        if (i < name.size())
            bytes += char(name[i].unicode() - RawBase);
        from = i + 1;
    }
    return bytes;
}

bool HasRawBytes(const QString &name)
{
    for (const QChar c : name)
        if (isRaw(c))
            return true;
    return false;
}

QString PrintableName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown)
        if (isRaw(c))
            c = QChar::ReplacementCharacter;
    return shown;
}

bool NameExists(const QString &name)
{
    struct stat info;
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing.
    return ::lstat(BytesOfName(name).constData(), &info) == 0;
}
