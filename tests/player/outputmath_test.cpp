#include "outputmath.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PlayerOutput, PlacementFollowsTheAspectRatio)
{
    struct Case
    {
        float aspect;
        int outW, outH;
        QRect expected;
        // clang-format off
    } cases[] = {
        {2.0f, 640, 480, QRect(0, 80, 640, 320)}, // wider than the output: bands above and below
        {4.0f / 3, 640, 480, QRect(0, 0, 640, 480)}, // exact fit
        {1.0f, 640, 480, QRect(80, 0, 480, 480)}, // narrower: bands left and right
        {16.0f / 9, 313, 190, QRect(0, 7, 312, 176)}, // limited by an odd width: both even
        {4.0f / 3, 313, 190, QRect(30, 0, 252, 190)},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(PlacePicture(c.aspect, c.outW, c.outH), c.expected)
            << c.aspect << " on " << c.outW << "x" << c.outH;
}

TEST(PlayerOutput, DisplayAspectChoice)
{
    struct Case
    {
        float property;
        int sarNum, sarDen, slotW, slotH, outW, outH;
        float expected;
        // clang-format off
    } cases[] = {
        {2.0f, 1, 1, 320, 240, 640, 480, 2.0f}, // forced
        {0.0f, 1, 1, 320, 240, 640, 480, 4.0f / 3}, // the picture's own
        {0.0f, 0, 1, 320, 240, 640, 480, 4.0f / 3}, // unknown pixel aspect counts as square
        {0.0f, 16, 11, 352, 288, 640, 480, 16.0f / 9}, // anamorphic
        {-1.0f, 1, 1, 320, 240, 500, 100, 5.0f}, // fill the output
        {-1.0f, 1, 1, 320, 240, 0, 0, 4.0f / 3}, // no output size yet
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_NEAR(DisplayAspect(c.property, c.sarNum, c.sarDen, c.slotW, c.slotH, c.outW, c.outH),
                    c.expected, 1e-3)
            << c.property;
    // -1 stretches over the whole output.
    EXPECT_EQ(PlacePicture(DisplayAspect(-1, 1, 1, 320, 240, 500, 100), 500, 100),
              QRect(0, 0, 500, 100));
}

TEST(PlayerOutput, EvenSizes)
{
    EXPECT_EQ(EvenDown(321), 320);
    EXPECT_EQ(EvenDown(241), 240);
    EXPECT_EQ(EvenDown(240), 240);
}

TEST(PlayerOutput, PaletteToStudioRangeYuva)
{
    struct Case
    {
        std::uint32_t argb, ayuv;
        // clang-format off
    } cases[] = {
        {0xFF000000u, 0xFF108080u}, // black: Y 16
        {0x80FFFFFFu, 0x80EB8080u}, // white keeps its alpha: Y 235
        {0xFFFF0000u, 0xFF515AF0u}, // red
        {0x00000000u, 0x00108080u},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(PaletteEntryToYuva(c.argb), c.ayuv) << std::hex << c.argb;
}

namespace {

struct Picture
{
    int w, h;
    std::vector<std::uint8_t> y, u, v;
    TPlanarPicture planes;
    Picture(int w_, int h_, std::uint8_t luma, std::uint8_t chroma)
        : w(w_)
        , h(h_)
        , y(size_t(w * h), luma)
        , u(size_t((w / 2) * (h / 2)), chroma)
        , v(size_t((w / 2) * (h / 2)), chroma)
        , planes{{y.data(), u.data(), v.data()}, {w, w / 2, w / 2}, w, h}
    {
    }
};

} // namespace

TEST(PlayerOutput, SubtitleBlending)
{
    // Palette: 0 transparent, 1 opaque (Y 200, U 50, V 60).
    const std::uint32_t palette[2] = {0x00108080u, 0xFFC8323Cu};
    {
        Picture p(8, 8, 100, 128);
        const std::uint8_t idx[4] = {1, 1, 1, 1};
        BlendSubtitle(p.planes, {2, 2, 2, 2, idx, 2, palette});
        EXPECT_EQ(p.y[2 * 8 + 2], 200);
        EXPECT_EQ(p.y[3 * 8 + 3], 200);
        EXPECT_EQ(p.y[0], 100);        // outside untouched
        EXPECT_EQ(p.u[1 * 4 + 1], 50); // fully covered chroma sample
        EXPECT_EQ(p.v[1 * 4 + 1], 60);
        EXPECT_EQ(p.u[0], 128);
    }
    {
        // Transparent entries leave the picture as it is.
        Picture p(8, 8, 100, 128);
        const std::uint8_t idx[4] = {0, 0, 0, 0};
        BlendSubtitle(p.planes, {2, 2, 2, 2, idx, 2, palette});
        EXPECT_EQ(p.y[2 * 8 + 2], 100);
        EXPECT_EQ(p.u[1 * 4 + 1], 128);
    }
    {
        // A rectangle sticking out is moved inside (to 5,5); its odd left and top edges give
        // chroma samples that cover a single luma position.
        Picture p(8, 8, 100, 128);
        const std::uint8_t idx[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        BlendSubtitle(p.planes, {7, 7, 3, 3, idx, 3, palette});
        EXPECT_EQ(p.y[5 * 8 + 5], 200); // placed at 5,5
        EXPECT_EQ(p.y[4 * 8 + 4], 100);
        // Chroma (2,2) covers luma 4..5 x 4..5, of which only (5,5) is in the rectangle.
        EXPECT_EQ(p.u[2 * 4 + 2], 50);
        EXPECT_EQ(p.u[3 * 4 + 3], 50);
        EXPECT_EQ(p.u[1 * 4 + 1], 128);
    }
    {
        // Larger than the picture: clipped to it, nothing written outside.
        Picture p(4, 4, 100, 128);
        std::vector<std::uint8_t> idx(36, 1);
        BlendSubtitle(p.planes, {-3, -3, 6, 6, idx.data(), 6, palette});
        for (std::uint8_t value : p.y)
            EXPECT_EQ(value, 200);
    }
}

TEST(PlayerOutput, WaveFormBandsAndSeparators)
{
    static TSampleRing ring;
    // Two channels: left a positive constant, right a negative one.
    std::vector<std::int16_t> samples(2 * 400);
    for (size_t i = 0; i < samples.size(); i += 2) {
        samples[i] = 16384;
        samples[i + 1] = -16384;
    }
    ring.Append(samples.data(), int(samples.size()));
    EXPECT_EQ(ring.writeIndex.load(), 800);
    QImage image(100, 100, QImage::Format_RGB32);
    DrawWaveForm(image, ring, 0, 2);
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    // Band height 50, scale 22, centre lines 25 and 75: the left channel draws down from 25 by
    // 11, the right one up from 75 by 11; a separator line at 50.
    EXPECT_EQ(image.pixel(10, 30), white);
    EXPECT_EQ(image.pixel(10, 20), black);
    EXPECT_EQ(image.pixel(10, 70), white);
    EXPECT_EQ(image.pixel(10, 80), black);
    EXPECT_EQ(image.pixel(10, 50), white);
    EXPECT_EQ(image.pixel(99, 50), white);
    EXPECT_EQ(image.pixel(10, 0), black);

    // Silence, as before anything has played: no separator either, the picture is all black.
    static TSampleRing silent;
    std::vector<std::int16_t> zeros(2 * 400, 0);
    silent.Append(zeros.data(), int(zeros.size()));
    DrawWaveForm(image, silent, 0, 2);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), black) << x << "," << y;
}

TEST(PlayerOutput, SampleRingWraps)
{
    static TSampleRing ring;
    std::vector<std::int16_t> block(100000, 7);
    ring.Append(block.data(), int(block.size()));
    ring.Append(block.data(), int(block.size()));
    EXPECT_EQ(ring.writeIndex.load(), (200000 % TSampleRing::Size));
}
