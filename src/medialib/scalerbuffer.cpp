/*
 * Sizes and keeps the aligned, zero-filled memory a picture lives in while the scaler works on it.
 * The block grows only when a larger picture needs it. Resize exposes it as the single packed
 * plane that sws_scale takes, and leaves the other three plane and line-size entries null and
 * zero.
 */
#include "scalerbuffer.h"

#include <cstdlib>
#include <cstring>

int TScalerBuffer::LineSize(int width, int bytesPerPixel)
{
    const int bytes = width * bytesPerPixel;
    // Rounds each row up to a whole number of Alignment blocks; for example, 100 pixels of 3 bytes
    // makes 300 bytes, which becomes 320.
    return (bytes + Alignment - 1) / Alignment * Alignment;
}

std::size_t TScalerBuffer::Size(int lineSize, int height)
{
    // Adds a whole spare row plus Alignment bytes: 10 rows of 320 bytes need 320 * 11 + 64 = 3584
    // bytes, which is a multiple of 64 as aligned_alloc requires.
    return std::size_t(lineSize) * std::size_t(height + 1) + Alignment;
}

std::uint8_t *TScalerBuffer::Allocate(int lineSize, int height)
{
    if (lineSize <= 0 || height <= 0)
        return nullptr;
    const std::size_t size = Size(lineSize, height); // a multiple of Alignment
    auto *p = static_cast<std::uint8_t *>(std::aligned_alloc(Alignment, size));
    if (p)
        std::memset(p, 0, size);
    return p;
}

void TScalerBuffer::TFree::operator()(std::uint8_t *p) const
{
    std::free(p);
}

bool TScalerBuffer::Resize(int width, int height, int bytesPerPixel)
{
    const int lineSize = LineSize(width, bytesPerPixel);
    if (lineSize <= 0 || height <= 0)
        return false;
    const std::size_t size = Size(lineSize, height);
    // When the new picture fits in the old block, the block is reused and its bytes are not zeroed
    // again.
    if (size > m_capacity) {
        m_data.reset(Allocate(lineSize, height));
        m_capacity = m_data ? size : 0;
        if (!m_data)
            return false;
    }
    m_lineSize = lineSize;
    m_planes[0] = m_data.get();
    m_lineSizes[0] = lineSize;
    return true;
}
