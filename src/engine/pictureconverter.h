// Conversion of decoded pictures to the 24-bit B,G,R picture handed to hooks and previews, and
// back again after a hook changed it.
#pragma once

#include <QImage>

struct AVFrame;
struct SwsContext;

class TPictureConverter
{
public:
    TPictureConverter() = default;
    ~TPictureConverter();
    TPictureConverter(const TPictureConverter &) = delete;
    TPictureConverter &operator=(const TPictureConverter &) = delete;

    // Fills Picture() from the frame, at the frame's size; false when no scaler can be made.
    bool ToRGB(const AVFrame *frame);
    // Writes Picture() back into the frame (same size, the frame's pixel format); false when no
    // scaler can be made.
    bool FromRGB(AVFrame *frame);

    QImage &Picture() { return m_picture; }

private:
    SwsContext *m_toRGB = nullptr;
    SwsContext *m_fromRGB = nullptr;
    QImage m_picture; // QImage::Format_BGR888, bytes blue, green, red
};

// The preview window's caption for a time in microseconds: "hh:mm:ss.mmm", "N/A" when unknown.
QString FormatPreviewCaption(qint64 pts);
