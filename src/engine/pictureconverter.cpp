#include "pictureconverter.h"

#include "ffapi.h"
#include "ffrecords.h"

TPictureConverter::~TPictureConverter()
{
    if (m_toRGB)
        ff::sws_freeContext(m_toRGB);
    if (m_fromRGB)
        ff::sws_freeContext(m_fromRGB);
}

bool TPictureConverter::ToRGB(const AVFrame *frame)
{
    m_toRGB = ff::sws_getCachedContext(m_toRGB, frame->width, frame->height,
                                       AVPixelFormat(frame->format), frame->width, frame->height,
                                       AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_toRGB)
        return false;
    if (m_picture.width() != frame->width || m_picture.height() != frame->height) {
        m_picture = QImage(frame->width, frame->height, QImage::Format_BGR888);
        if (m_picture.isNull())
            return false;
    }
    // The hook may have kept a shallow copy of the last picture: write into our own buffer.
    uint8_t *dst[4] = {m_picture.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(m_picture.bytesPerLine()), 0, 0, 0};
    ff::sws_scale(m_toRGB, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    return true;
}

bool TPictureConverter::FromRGB(AVFrame *frame)
{
    if (m_picture.width() != frame->width || m_picture.height() != frame->height
        || m_picture.format() != QImage::Format_BGR888)
        m_picture = m_picture.convertToFormat(QImage::Format_BGR888)
                        .scaled(frame->width, frame->height);
    m_fromRGB = ff::sws_getCachedContext(m_fromRGB, frame->width, frame->height,
                                         AV_PIX_FMT_BGR24, frame->width, frame->height,
                                         AVPixelFormat(frame->format), SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
    if (!m_fromRGB)
        return false;
    const uint8_t *src[4] = {m_picture.constBits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(m_picture.bytesPerLine()), 0, 0, 0};
    ff::sws_scale(m_fromRGB, src, srcStride, 0, frame->height, frame->data, frame->linesize);
    return true;
}

QString FormatPreviewCaption(qint64 pts)
{
    if (pts == NoTimeValue || pts < 0)
        return QStringLiteral("N/A");
    const qint64 ms = pts / 1000;
    return QString::asprintf("%.2d:%.2d:%.2d.%.3d", int(ms / 3600000), int(ms / 60000 % 60),
                             int(ms / 1000 % 60), int(ms % 1000));
}
