/*
 * Checks that LoadFile throws when the libraries were never loaded, and that the probe is left
 * without streams and without an error message.
 */
#include "avprobe.h"
#include "ffmpegexception.h"

#include <gtest/gtest.h>

TEST(ProbeWithoutLibraries, LoadFileRaisesAndChangesNothing)
{
    TAVProbe probe;
    try {
        probe.LoadFile("/nonexistent.mp4");
        FAIL() << "no exception";
    } catch (const FFmpegException &e) {
        EXPECT_EQ(e.Message(), "LibAVCodec not loaded.");
    }
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_TRUE(probe.LastErrorMessage().isEmpty());
}
