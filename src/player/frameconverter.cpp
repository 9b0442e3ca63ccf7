/*
 * Turns decoded pictures of any FFmpeg pixel format into a BGR888 QImage and that image back into
 * YUV 4:2:0 planes, each direction through the staging rows of m_rows and its own cached scaler
 * context. A round trip is ToBitmap, changes made through Bitmap(), then FromBitmap onto planes of
 * the bitmap's size.
 */
#include "frameconverter.h"

#include "ffapi.h"

#include <cstring>

TFrameConverter::~TFrameConverter()
{
    Reset();
}

void TFrameConverter::Reset()
{
    m_bitmap = QImage();
    m_toRGB.reset();
    m_fromRGB.reset();
}

bool TFrameConverter::ToBitmap(const std::uint8_t *const data[4], const int linesize[4], int format,
                               int width, int height)
{
    // Reallocated only when the size or format changes, so a run of same-sized pictures reuses one
    // image.
    if (m_bitmap.width() != width || m_bitmap.height() != height ||
        m_bitmap.format() != QImage::Format_BGR888)
        m_bitmap = QImage(width, height, QImage::Format_BGR888);
    // sws_getCachedContext hands back the context it was given or frees it for a new one.
    m_toRGB.reset(ff::sws_getCachedContext(m_toRGB.release(), width, height, AVPixelFormat(format),
                                           width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                           nullptr, nullptr));
    // A failed image allocation leaves a null QImage; it fails the call like a missing context,
    // before anything is scaled.
    if (!m_toRGB || m_bitmap.isNull())
        return false;
    if (!m_rows.Resize(width, height, 3))
        return false;
    ff::sws_scale(m_toRGB.get(), data, linesize, 0, height, m_rows.Planes(), m_rows.LineSizes());
    for (int y = 0; y < height; ++y)
        std::memcpy(m_bitmap.scanLine(y), m_rows.Data() + std::size_t(y) * m_rows.LineSize(),
                    std::size_t(width) * 3);
    return true;
}

bool TFrameConverter::FromBitmap(std::uint8_t *const data[4], const int linesize[4])
{
    const int width = m_bitmap.width(), height = m_bitmap.height();
    // A bitmap replaced through Bitmap() by one of another format is brought back to BGR888, so
    // the row copy below reads three bytes per pixel.
    if (m_bitmap.format() != QImage::Format_BGR888)
        m_bitmap = m_bitmap.convertToFormat(QImage::Format_BGR888);
    m_fromRGB.reset(ff::sws_getCachedContext(m_fromRGB.release(), width, height, AV_PIX_FMT_BGR24,
                                             width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                             nullptr, nullptr, nullptr));
    if (!m_fromRGB)
        return false;
    if (!m_rows.Resize(width, height, 3))
        return false;
    for (int y = 0; y < height; ++y)
        std::memcpy(m_rows.Data() + std::size_t(y) * m_rows.LineSize(), m_bitmap.constScanLine(y),
                    std::size_t(width) * 3);
    // The destination planes belong to the caller and must hold a 4:2:0 picture of the bitmap's
    // size.
    ff::sws_scale(m_fromRGB.get(), m_rows.Planes(), m_rows.LineSizes(), 0, height, data, linesize);
    return true;
}
