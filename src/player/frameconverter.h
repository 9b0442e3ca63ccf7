// Conversion between decoded planar pictures and the 24-bit bitmaps handed to the host
// (hook and snapshot). Scaler contexts are cached and the bitmap only reallocated when its size
// changes.
#pragma once

#include "ffholders.h"
#include "scalerbuffer.h"

#include <QImage>

#include <cstdint>

class TFrameConverter
{
public:
    TFrameConverter() = default;
    ~TFrameConverter();
    TFrameConverter(const TFrameConverter &) = delete;
    TFrameConverter &operator=(const TFrameConverter &) = delete;

    void Reset();
    // Converts the picture (FFmpeg pixel format `format`) into Bitmap(); false when no scaler
    // context could be made.
    bool ToBitmap(const std::uint8_t *const data[4], const int linesize[4], int format, int width,
                  int height);
    // Converts Bitmap() back into planar YUV 4:2:0 planes of its size.
    bool FromBitmap(std::uint8_t *const data[4], const int linesize[4]);
    QImage &Bitmap() { return m_bitmap; }

private:
    QImage m_bitmap; // Format_BGR888
    // The scaler works in these and the rows are copied to or from m_bitmap, whose rows have no
    // room for the scaler's overrun.
    TScalerBuffer m_rows;
    TSwsContextPtr m_toRGB;
    TSwsContextPtr m_fromRGB;
};
