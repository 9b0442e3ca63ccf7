/*
 * Table tests of the helpers that format sizes, durations, rates and metadata key names for the
 * probe's information text.
 */
#include "probetext.h"

#include <gtest/gtest.h>

// Sizes up to 1024 stay in bytes; above that, each step divides by 1024 and keeps two decimals, so
// 5.5 GiB shows as 5.50 GB.
TEST(ProbeText, SizeTexts)
{
    // clang-format off
    const std::pair<std::int64_t, const char *> cases[] = {
        {-1, "-1 Byte"},
        {0, "0 Byte"},
        {1024, "1024 Byte"},
        {1025, "1.00 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {5LL * 1073741824 + 536870912, "5.50 GB"},
    };
    // clang-format on
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// Microseconds are cut down to whole milliseconds, not rounded, so 1999 gives .001; the hours
// field grows past two digits, and 100 hours gives 100:00:00.000.
TEST(ProbeText, DurationTexts)
{
    // clang-format off
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "00:00:00.000"},
        {205040000, "00:03:25.040"},
        {999, "00:00:00.000"},
        {1999, "00:00:00.001"},
        {3599999999, "00:59:59.999"},
        {360000000000, "100:00:00.000"},
    };
    // clang-format on
    for (const auto &[us, text] : cases)
        EXPECT_EQ(DurationText(us), text) << us;
}

// Whole rates are shown without decimals and others with two; 90000 and 1000 shorten to k, while
// 12800 stays as it is.
TEST(ProbeText, RateTexts)
{
    // clang-format off
    const std::tuple<double, const char *, const char *> cases[] = {
        {25.0, "fps", ", 25 fps"},
        {30000.0 / 1001, "fps", ", 29.97 fps"},
        {90000.0, "tbn", ", 90k tbn"},
        {1000.0, "tbn", ", 1k tbn"},
        {12800.0, "tbn", ", 12800 tbn"},
        {23.976, "tbr", ", 23.98 tbr"},
    };
    // clang-format on
    for (const auto &[value, name, text] : cases)
        EXPECT_EQ(RateText(value, name), text) << value;
}

// Three- and four-letter ID3 frame names map to readable keys; matching is case-sensitive, so talb
// passes through unchanged, as do other keys.
TEST(ProbeText, MetadataKeyNames)
{
    // clang-format off
    const std::pair<const char *, const char *> keys[] = {
        {"TALB", "album"},
        {"TAL", "album"},
        {"TIT2", "title"},
        {"TT2", "title"},
        {"TPE1", "artist"},
        {"TSOP", "authorsort"},
        {"TYER", "year"},
        {"TRK", "track"},
        {"TPUB", "publisher"},
        {"talb", "talb"},
        {"encoder", "encoder"},
    };
    // clang-format on
    for (const auto &[key, shown] : keys)
        EXPECT_EQ(MetadataKeyName(key), shown) << key;
}
