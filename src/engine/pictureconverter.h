// Conversion of decoded pictures to the 24-bit B,G,R picture handed to hooks and previews, and
// back again after a hook changed it; the working copy that deinterlacing and the hooks write.
#pragma once

#include "ffholders.h"
#include "rgbpicture.h"
#include "scalerbuffer.h"

#include <QString>

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct SwsContext;

class TPictureConverter
{
public:
    TPictureConverter() = default;
    TPictureConverter(const TPictureConverter &) = delete;
    TPictureConverter &operator=(const TPictureConverter &) = delete;

    // Fills Picture() from the frame, at the frame's size; false when no scaler can be made.
    bool ToRGB(const AVFrame *frame);
    // Writes Picture() back into the frame (the frame's size and pixel format; a picture the
    // hook resized is scaled to it); false when no scaler can be made.
    bool FromRGB(AVFrame *frame);

    TRGBPicture &Picture() { return m_picture; }

private:
    TSwsContextPtr m_toRGB;
    TSwsContextPtr m_fromRGB;
    TRGBPicture m_picture;
    // The scaler works in these and the rows are copied to or from m_picture, whose rows have no
    // room for the scaler's overrun.
    TScalerBuffer m_rows;
};

// The pre-processing stage's working copy of a decoded picture. The decoder keeps references to
// its pictures (reference frames), so hooks never write into the decoded picture itself.
class TPicturePreprocessor
{
public:
    TPicturePreprocessor() = default;
    TPicturePreprocessor(const TPicturePreprocessor &) = delete;
    TPicturePreprocessor &operator=(const TPicturePreprocessor &) = delete;

    // A writable picture of the frame's format and size (contents undefined); null when it
    // cannot be allocated. Reused from frame to frame while the encoder holds no reference to it.
    AVFrame *Buffer(const AVFrame *frame);
    // Writes the deinterlaced frame into `into` (a Buffer() of that frame); false on failure.
    bool Deinterlace(const AVFrame *frame, AVFrame *into);
    // Makes `frame` show the buffer's picture, keeping the frame's own properties (time stamps,
    // side data).
    static bool Replace(AVFrame *frame, const AVFrame *buffer);

private:
    bool buildDeinterlacer(const AVFrame *frame);
    void freeDeinterlacer();

    TFramePtr m_buffer;
    // FFmpeg 5.1 has no picture deinterlacer call; libpostproc's "fd" filter is the same 5-tap
    // (-1 4 2 4 -1) low-pass over every second line and, unlike yadif, gives one picture per
    // picture without delay. Rebuilt when the format or size changes.
    TFilterGraphPtr m_graph;
    AVFilterContext *m_source = nullptr;
    AVFilterContext *m_sink = nullptr;
    TFramePtr m_deinterlaced;
    int m_width = 0, m_height = 0, m_format = -1;
    bool m_graphFailed = false; // for m_width/m_height/m_format: not retried every picture
};

// The preview window's caption for a time in microseconds: "hh:mm:ss.mmm", "N/A" when unknown.
QString FormatPreviewCaption(qint64 pts);
