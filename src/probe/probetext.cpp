/*
 * Turns the probe's raw numbers into display text: byte counts in binary units, microsecond times
 * as clock text, rates with only the decimals they need, and ID3v2 frame identifiers as generic
 * key names.
 */
#include "probetext.h"

#include "ffapi.h"

#include <cmath>

QString SizeText(std::int64_t bytes)
{
    constexpr std::int64_t KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
    // Units are powers of 1024 and each bound is inclusive, so 1024 stays "1024 Byte" and 1536
    // gives "1.50 KB".
    if (bytes <= KB)
        return QString::asprintf("%lld Byte", static_cast<long long>(bytes));
    if (bytes <= MB)
        return QString::asprintf("%.2f KB", double(bytes) / KB);
    if (bytes <= GB)
        return QString::asprintf("%.2f MB", double(bytes) / MB);
    return QString::asprintf("%.2f GB", double(bytes) / GB);
}

QString DurationText(std::int64_t us)
{
    // Division then modulo splits the time: 3723456789 us gives 1 h, 62 % 60 = 2 min, 3723 % 60 =
    // 3 s and 456 ms, shown as "01:02:03.456".
    const long long hours = us / 3600000000LL;
    const long long minutes = us / 60000000LL % 60;
    const long long seconds = us / 1000000LL % 60;
    const long long millis = us % 1000000LL * 1000 / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", hours, minutes, seconds, millis);
}

QString RateText(double value, const char *name)
{
    // Rounding to hundredths picks the form: 29.97 gives 2997 and two decimals, 25 gives 2500 and
    // ", 25", and 48000 gives a multiple of 100000 and ", 48k".
    const long long hundredths = std::llround(value * 100);
    if (hundredths % 100 != 0)
        return QString::asprintf(", %3.2f %s", value, name);
    if (hundredths % (100 * 1000) != 0)
        return QString::asprintf(", %1.0f %s", value, name);
    return QString::asprintf(", %1.0fk %s", value / 1000, name);
}

namespace {

struct TKeyName
{
    const char *Key;
    const char *Shown;
};

constexpr TKeyName Id3Keys[] = {
    {"TALB", "album"},      {"TAL", "album"},      {"TCOM", "composer"},  {"TCON", "genre"},
    {"TCO", "genre"},       {"TCOP", "copyright"}, {"TDRL", "date"},      {"TENC", "encoder"},
    {"TEN", "encoder"},     {"TSOA", "albumsort"}, {"TSOT", "titlesort"}, {"TIT2", "title"},
    {"TT2", "title"},       {"TLAN", "language"},  {"TPE1", "artist"},    {"TP1", "artist"},
    {"TPOS", "disc"},       {"TPUB", "publisher"}, {"TRCK", "track"},     {"TRK", "track"},
    {"TSOP", "authorsort"}, {"TYER", "year"},
};

} // namespace

QString MetadataKeyName(const QString &key)
{
    // The search is linear and case-sensitive; the first match wins, and a key missing from the
    // table comes back unchanged.
    for (const TKeyName &k : Id3Keys)
        if (key == QLatin1String(k.Key))
            return QString::fromLatin1(k.Shown);
    return key;
}
