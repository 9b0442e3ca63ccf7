// Picture rows for the scaler. swscale's vector code writes (and reads) whole blocks of pixels,
// so a row whose width is not a multiple of the block runs past its last pixel: into the next
// row, and past the end of the last row into whatever the heap keeps there. Pictures handed to
// the scaler are therefore kept in buffers with aligned rows and slack after the last one, and
// copied into the caller's image afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TScalerBuffer
{
public:
    // Rows start on this boundary, and this much slack follows the last one (plus a whole row).
    static constexpr int Alignment = 64;

    // Row size in bytes of a picture width pixels wide with bytesPerPixel bytes each.
    static int LineSize(int width, int bytesPerPixel);
    // Bytes to allocate for height rows of lineSize bytes, slack included.
    static std::size_t Size(int lineSize, int height);
    // Zero-filled memory of Size(lineSize, height) bytes on an Alignment boundary, freed with
    // std::free; null when it cannot be had.
    static std::uint8_t *Allocate(int lineSize, int height);

    // Makes room for a width x height picture of bytesPerPixel bytes; keeps the memory when it
    // is large enough. False when the memory cannot be had.
    bool Resize(int width, int height, int bytesPerPixel);
    std::uint8_t *Data() { return m_data.get(); }
    const std::uint8_t *Data() const { return m_data.get(); }
    int LineSize() const { return m_lineSize; }
    // The plane and line-size arrays of sws_scale (one packed plane).
    std::uint8_t *const *Planes() { return m_planes; }
    const int *LineSizes() const { return m_lineSizes; }

private:
    struct TFree
    {
        void operator()(std::uint8_t *p) const;
    };
    std::unique_ptr<std::uint8_t, TFree> m_data;
    std::size_t m_capacity = 0;
    int m_lineSize = 0;
    std::uint8_t *m_planes[4] = {};
    int m_lineSizes[4] = {};
};
