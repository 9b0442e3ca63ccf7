#include "outputstream.h"

#include "amrnbencoder.h"
#include "ffapi.h"

TOutputStream::TOutputStream() = default;

TOutputStream::~TOutputStream()
{
    // The packet loop builds and rebuilds these as the pictures and samples change.
    if (Scaler)
        ff::sws_freeContext(Scaler);
    if (Scaled)
        ff::av_frame_free(&Scaled);
    if (Graph)
        ff::avfilter_graph_free(&Graph);
    if (Resampler)
        ff::swr_free(&Resampler);
    if (ResamplerInLayout.nb_channels)
        ff::av_channel_layout_uninit(&ResamplerInLayout);
    if (Fifo)
        ff::av_audio_fifo_free(Fifo);
}
