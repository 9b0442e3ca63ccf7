// The arithmetic of the player's picture output: placement with the aspect ratio, subtitle
// palettes and blending, and the audio wave-form display. Free of threads and windows.
#pragma once

#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>

// Both dimensions rounded down to even numbers: 4:2:0 chroma covers 2 x 2 luma samples.
inline int EvenDown(int value)
{
    return value & ~1;
}

// The display aspect to use for a picture of slotWidth x slotHeight with the pixel aspect
// sarNum/sarDen on an output of outputWidth x outputHeight. aspectRatio > 0 forces the value,
// 0 takes the picture's own, < 0 fills the output.
float DisplayAspect(float aspectRatio, int sarNum, int sarDen, int slotWidth, int slotHeight,
                    int outputWidth, int outputHeight);

// The rectangle of the output area the picture covers: as high as the output, or as wide when
// that would overflow, with even sizes, centred.
QRect PlacePicture(float aspect, int outputWidth, int outputHeight);

// An ARGB palette entry (alpha in the top byte) as AYUV in the same packing, with studio-range
// CCIR 601 coefficients.
std::uint32_t PaletteEntryToYuva(std::uint32_t argb);

// A planar 4:2:0 picture the subtitle is blended onto.
struct TPlanarPicture
{
    std::uint8_t *data[3]; // Y, U, V
    int linesize[3];
    int width;
    int height;
};

// A palettised subtitle rectangle whose palette already holds AYUV entries.
struct TSubtitleBitmap
{
    int x, y, w, h;
    const std::uint8_t *indexes;
    int linesize;
    const std::uint32_t *palette;
};

void BlendSubtitle(TPlanarPicture &picture, const TSubtitleBitmap &rect);

// The wave-form display's sample ring, written by the audio callback and read by the display.
struct TSampleRing
{
    static constexpr int Size = 131072;
    std::int16_t samples[Size];
    std::atomic<int> writeIndex{0};

    void Append(const std::int16_t *data, int count);
};

// The start index of the display: the samples being heard now, moved back to a rising zero
// crossing so that a steady tone stands still.
int WaveStartIndex(const TSampleRing &ring, int channels, int unplayedBytes,
                   std::int64_t sinceLastCallbackUs, int sampleRate, int outputWidth);

// Draws the wave form of every channel in its own band of the image (black background, white
// bars and separator lines).
void DrawWaveForm(QImage &image, const TSampleRing &ring, int startIndex, int channels);
