#include "frameconverter.h"

#include "ffapi.h"

TFrameConverter::~TFrameConverter()
{
    Reset();
}

void TFrameConverter::Reset()
{
    m_bitmap = QImage();
    if (m_toRGB)
        ff::sws_freeContext(m_toRGB);
    if (m_fromRGB)
        ff::sws_freeContext(m_fromRGB);
    m_toRGB = m_fromRGB = nullptr;
}

bool TFrameConverter::ToBitmap(const std::uint8_t *const data[4], const int linesize[4],
                               int format, int width, int height)
{
    if (m_bitmap.width() != width || m_bitmap.height() != height
        || m_bitmap.format() != QImage::Format_BGR888)
        m_bitmap = QImage(width, height, QImage::Format_BGR888);
    m_toRGB = ff::sws_getCachedContext(m_toRGB, width, height, AVPixelFormat(format), width,
                                       height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                       nullptr);
    if (!m_toRGB || m_bitmap.isNull())
        return false;
    std::uint8_t *dst[4] = {m_bitmap.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(m_bitmap.bytesPerLine()), 0, 0, 0};
    ff::sws_scale(m_toRGB, data, linesize, 0, height, dst, dstStride);
    return true;
}

bool TFrameConverter::FromBitmap(std::uint8_t *const data[4], const int linesize[4])
{
    const int width = m_bitmap.width(), height = m_bitmap.height();
    if (m_bitmap.format() != QImage::Format_BGR888)
        m_bitmap = m_bitmap.convertToFormat(QImage::Format_BGR888);
    m_fromRGB = ff::sws_getCachedContext(m_fromRGB, width, height, AV_PIX_FMT_BGR24, width,
                                         height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
    if (!m_fromRGB)
        return false;
    const std::uint8_t *src[4] = {m_bitmap.constBits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(m_bitmap.bytesPerLine()), 0, 0, 0};
    ff::sws_scale(m_fromRGB, src, srcStride, 0, height, data, linesize);
    return true;
}
