/*
 * Computes the player's drawing arithmetic: the display aspect and centred rectangle of a picture,
 * subtitle palettes converted to YUV and alpha-blended onto 4:2:0 planes, and the audio wave-form
 * panel. The panel's ring of interleaved 16-bit samples is filled by Append and read by
 * WaveStartIndex, which picks the first sample to show, and DrawWaveForm, which paints from there;
 * the write index is published with release and read with acquire.
 */
#include "outputmath.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

float DisplayAspect(float aspectRatio, int sarNum, int sarDen, int slotWidth, int slotHeight,
                    int outputWidth, int outputHeight)
{
    const bool outputHasSize = outputWidth > 0 && outputHeight > 0;
    // A negative ratio fills the output only when the output has a size; otherwise it falls
    // through to the picture's own aspect, as 0 does.
    if (aspectRatio < 0 && outputHasSize)
        return float(outputWidth) / float(outputHeight);
    if (aspectRatio > 0)
        return aspectRatio;
    // A missing or non-positive pixel aspect counts as square. Example: 720 x 576 at 16/15 gives
    // 16/15 * 720 / 576 = 1.333.
    float sar = (sarNum != 0 && sarDen != 0) ? float(sarNum) / float(sarDen) : 0.0f;
    if (!(sar > 0))
        sar = 1.0f;
    if (slotHeight <= 0)
        return 1.0f;
    return sar * float(slotWidth) / float(slotHeight);
}

QRect PlacePicture(float aspect, int outputWidth, int outputHeight)
{
    if (!(aspect > 0))
        aspect = 1.0f;
    // Example: a 640 x 480 output at 16/9 gives 480 * 1.778, rounded to 853 and evened to 852, too
    // wide, so width 640, height 360, placed at (0, 60).
    int height = outputHeight;
    int width = int(std::lrint(height * aspect)) & ~1;
    if (width > outputWidth) {
        // Even, as in the other branch: the scaler's packed writers fill pixels in pairs and
        // leave the last column of an odd width to chance, a grey line at the picture's edge.
        width = outputWidth & ~1;
        height = int(std::lrint(width / aspect)) & ~1;
    }
    const int x = (outputWidth - width) / 2;
    const int y = (outputHeight - height) / 2;
    return QRect(x, y, width, height);
}

namespace {

// Coefficients in fixed point with 10 fraction bits, taken as round(k * 1024 + 0.5).
constexpr int Scale(double k)
{
    return int(k * 1024 + 0.5 + 0.5);
}
constexpr int YR = Scale(0.25679), YG = Scale(0.50413), YB = Scale(0.09791);
constexpr int UR = Scale(0.14822), UG = Scale(0.29099), UB = Scale(0.43922);
constexpr int VR = Scale(0.43922), VG = Scale(0.36779), VB = Scale(0.07142);
static_assert(YR == 263 && YG == 517 && YB == 101);
static_assert(UR == 152 && UG == 298 && UB == 450);
static_assert(VR == 450 && VG == 377 && VB == 74);

} // namespace

std::uint32_t PaletteEntryToYuva(std::uint32_t argb)
{
    const int a = int(argb >> 24), r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff),
              b = int(argb & 0xff);
    // 0x4200: half a unit for rounding plus the studio-range black level 16 << 10.
    const int y = (YR * r + YG * g + YB * b + 0x4200) >> 10;
    // Example: white (255, 255, 255) gives y 235 with u and v 128; black gives y 16 with u and v
    // 128.
    const int u = ((-UR * r - UG * g + UB * b + 512 - 1) >> 10) + 128;
    const int v = ((VR * r - VG * g - VB * b + 512 - 1) >> 10) + 128;
    return (std::uint32_t(a) << 24) | (std::uint32_t(y & 0xff) << 16) |
           (std::uint32_t(u & 0xff) << 8) | std::uint32_t(v & 0xff);
}

void BlendSubtitle(TPlanarPicture &picture, const TSubtitleBitmap &rect)
{
    // A rectangle larger than the picture keeps only its top-left part, and one partly outside is
    // moved inside by the clamps rather than cropped; indexes are always read from the rectangle's
    // own top-left.
    const int w = std::min(rect.w, picture.width);
    const int h = std::min(rect.h, picture.height);
    if (w <= 0 || h <= 0)
        return;
    const int x0 = std::clamp(rect.x, 0, picture.width - w);
    const int y0 = std::clamp(rect.y, 0, picture.height - h);

    auto entry = [&](int col, int row) {
        return rect.palette[rect.indexes[row * rect.linesize + col]];
    };
    // Luma: every covered sample with its own alpha.
    for (int row = 0; row < h; ++row) {
        std::uint8_t *line = picture.data[0] + (y0 + row) * picture.linesize[0] + x0;
        for (int col = 0; col < w; ++col) {
            const std::uint32_t e = entry(col, row);
            const int a = int(e >> 24), y = int((e >> 16) & 0xff);
            line[col] = std::uint8_t(((255 - a) * line[col] + a * y) / 255);
        }
    }
    // Chroma: each sample covers 2 x 2 luma positions; at odd edges only the covered ones count.
    const int cx0 = x0 >> 1, cx1 = (x0 + w - 1) >> 1;
    const int cy0 = y0 >> 1, cy1 = (y0 + h - 1) >> 1;
    for (int cy = cy0; cy <= cy1; ++cy) {
        for (int cx = cx0; cx <= cx1; ++cx) {
            int count = 0, alpha = 0, sumU = 0, sumV = 0;
            for (int dy = 0; dy < 2; ++dy) {
                const int row = cy * 2 + dy - y0;
                if (row < 0 || row >= h)
                    continue;
                for (int dx = 0; dx < 2; ++dx) {
                    const int col = cx * 2 + dx - x0;
                    if (col < 0 || col >= w)
                        continue;
                    const std::uint32_t e = entry(col, row);
                    const int a = int(e >> 24);
                    alpha += a;
                    sumU += int((e >> 8) & 0xff);
                    sumV += int(e & 0xff);
                    ++count;
                }
            }
            // Covered rows and columns are 1 or 2 each, so count is 1, 2 or 4 and s is its base-2
            // logarithm; a becomes the mean alpha and the old sample is scaled by count to match
            // the sums. Example: four opaque entries give a = 1020 >> 2 = 255 and a result of sumU
            // / 4.
            const int s = count == 4 ? 2 : (count == 2 ? 1 : 0);
            const int a = alpha >> s;
            std::uint8_t *u = picture.data[1] + cy * picture.linesize[1] + cx;
            std::uint8_t *v = picture.data[2] + cy * picture.linesize[2] + cx;
            *u = std::uint8_t(((255 - a) * (*u << s) + a * sumU) / (255 << s));
            *v = std::uint8_t(((255 - a) * (*v << s) + a * sumV) / (255 << s));
        }
    }
}

void TSampleRing::Append(const std::int16_t *data, int count)
{
    // Only the writer moves the index, so a relaxed load suffices; the release store below makes
    // the copied samples visible before the new index.
    int index = writeIndex.load(std::memory_order_relaxed);
    while (count > 0) {
        const int n = std::min(count, Size - index);
        std::copy(data, data + n, samples + index);
        data += n;
        count -= n;
        index = (index + n) % Size;
    }
    writeIndex.store(index, std::memory_order_release);
}

int WaveStartIndex(const TSampleRing &ring, int channels, int unplayedBytes,
                   std::int64_t sinceLastCallbackUs, int sampleRate, int outputWidth)
{
    if (channels <= 0)
        channels = 1;
    const int n = 2 * channels;
    // Bytes become frames at two bytes per sample per channel. Example: stereo with 8192 bytes
    // unplayed and 10 ms since the callback at 48000 Hz gives 2048 - 480 = 1568 frames, plus 1280
    // for a 640-pixel output, 2848 frames behind the write index.
    std::int64_t delay = unplayedBytes / n;
    if (sinceLastCallbackUs >= 0)
        delay -= sinceLastCallbackUs * sampleRate / 1000000;
    delay += 2 * outputWidth;
    if (delay < outputWidth)
        delay = outputWidth;
    const int size = TSampleRing::Size;
    auto wrap = [size](std::int64_t i) { return int(((i % size) + size) % size); };
    const int x = wrap(ring.writeIndex.load(std::memory_order_acquire) - delay * channels);

    int best = x;
    int bestScore = std::numeric_limits<int>::min();
    // Searches up to 1000 samples back from x, one frame per step, for a sign change between the
    // samples four and five frames on; each crossing scores samples[i] minus the sample nine
    // frames on, the first highest wins, and with no crossing x is returned.
    for (int k = 0; k < 1000; k += channels) {
        const int i = wrap(std::int64_t(x) - k);
        const int a = ring.samples[wrap(i + 4 * channels)];
        const int b = ring.samples[wrap(i + 5 * channels)];
        if ((a < 0) == (b < 0))
            continue;
        const int score = ring.samples[i] - ring.samples[wrap(i + 9 * channels)];
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

void DrawWaveForm(QImage &image, const TSampleRing &ring, int startIndex, int channels)
{
    image.fill(Qt::black);
    if (channels <= 0)
        return;
    const int width = image.width();
    // Each channel gets an equal band and h2 is 45 percent of it; the shift by 15 maps the sample
    // range onto plus or minus h2. Example: band 200, h2 90, sample 16384 draws a 45-row bar.
    const int h = image.height() / channels;
    const int h2 = h * 9 / 20;
    const QRgb white = qRgb(255, 255, 255);
    const int size = TSampleRing::Size;
    bool drawn = false;
    for (int c = 0; c < channels; ++c) {
        // Samples are interleaved, so channel c starts at startIndex + c and advances by channels
        // per column.
        int i = (startIndex + c) % size;
        const int y1 = c * h + h / 2;
        for (int x = 0; x < width; ++x) {
            const int y = (int(ring.samples[i]) * h2) >> 15;
            const int top = y < 0 ? y1 + y : y1;
            const int length = std::abs(y);
            drawn = drawn || length > 0;
            for (int row = top; row < top + length; ++row)
                if (row >= 0 && row < image.height())
                    reinterpret_cast<QRgb *>(image.scanLine(row))[x] = white;
            i = (i + channels) % size;
        }
    }
    // Nothing played yet (a sound file opened paused): the panel stays plain black rather than
    // showing the channels' separators as a lone line.
    if (!drawn)
        return;
    for (int c = 1; c < channels; ++c) {
        const int row = c * h;
        if (row < image.height()) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(row));
            std::fill(line, line + width, white);
        }
    }
}
