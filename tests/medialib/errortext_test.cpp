/*
 * Checks ErrorDescription against a table of codes and the exact text each must yield: plain
 * negative numbers, AVERROR constants and AVERROR-wrapped errno values, where different codes may
 * share one text. Codes with no known cause on this system must fall back to the generic "Error
 * number N occurred" form with the number unchanged.
 */
#include "errortext.h"

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <cerrno>

TEST(ErrorText, EveryCodeNamesItsCauseOnThisSystem)
{
    const struct
    {
        int code;
        // Turned into a QString with fromLatin1, so expected texts must keep to Latin-1
        // characters.
        const char *text;
        // clang-format off
    } cases[] = {
        {-2, "No such file or directory"},
        {-5, "I/O error"},
        {-12, "Not enough memory"},
        {-22, "Invalid data found when processing input"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
        {AVERROR(EILSEQ), "Unknown format"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
        {AVERROR(EPROTONOSUPPORT), "Unsupported network protocol"},
        {-1163346256, "Not yet implemented in FFmpeg"},
        {AVERROR(EACCES), "Permission denied"},
        {AVERROR(EISDIR), "Is a directory"},
        {AVERROR(ENOSPC), "No space left on device"},
        // Numbers that named these causes on another system mean something else here.
        {-42, "Error number -42 occurred"},
        {-10043, "Error number -10043 occurred"},
        {-9999, "Error number -9999 occurred"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(ErrorDescription(c.code), QString::fromLatin1(c.text)) << c.code;
}
