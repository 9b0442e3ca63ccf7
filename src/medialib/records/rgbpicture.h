// The picture the engine hands to OnCustomHook and OnPreviewBitmap: 24 bits a pixel, bytes blue,
// green, red. Plain memory rather than a toolkit's image, so that the records (and the engine)
// need no window system; a program that draws wraps the rows in its own image type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

class TRGBPicture
{
public:
    TRGBPicture() = default;
    TRGBPicture(int width, int height) { Resize(width, height); }

    // Makes the picture width x height (contents undefined when the size changes). False, and
    // an empty picture, for a size that is not positive or memory that cannot be had.
    bool Resize(int width, int height)
    {
        if (width == m_width && height == m_height && !IsNull())
            return true;
        m_width = m_height = 0;
        m_bytes.clear();
        if (width <= 0 || height <= 0)
            return false;
        // Rows start on four-byte boundaries, as toolkits' images and scalers expect them.
        const std::size_t line = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
        try {
            m_bytes.resize(line * std::size_t(height));
        } catch (const std::bad_alloc &) {
            return false;
        } catch (const std::length_error &) {
            return false;
        }
        m_width = width;
        m_height = height;
        return true;
    }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsNull() const { return m_bytes.empty(); }
    std::size_t BytesPerLine() const { return (std::size_t(m_width) * 3 + 3) & ~std::size_t(3); }

    std::uint8_t *Bits() { return m_bytes.data(); }
    const std::uint8_t *Bits() const { return m_bytes.data(); }
    std::uint8_t *ScanLine(int y) { return m_bytes.data() + std::size_t(y) * BytesPerLine(); }
    const std::uint8_t *ScanLine(int y) const
    {
        return m_bytes.data() + std::size_t(y) * BytesPerLine();
    }

    void Fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red)
    {
        for (int y = 0; y < m_height; ++y) {
            std::uint8_t *p = ScanLine(y);
            for (int x = 0; x < m_width; ++x, p += 3) {
                p[0] = blue;
                p[1] = green;
                p[2] = red;
            }
        }
    }

    // The negative of the picture.
    void InvertPixels()
    {
        for (int y = 0; y < m_height; ++y) {
            std::uint8_t *p = ScanLine(y);
            for (std::size_t i = 0; i < std::size_t(m_width) * 3; ++i)
                p[i] = std::uint8_t(255 - p[i]);
        }
    }

    bool operator==(const TRGBPicture &other) const = default;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_bytes; // Height() rows of BytesPerLine(), padding zero at first
};
