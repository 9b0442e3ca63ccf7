#include "outputstream.h"

#include "amrnbencoder.h"
#include "ffapi.h"

TOutputStream::TOutputStream() = default;

TOutputStream::~TOutputStream()
{
    // A layout is a value that may own a channel map; the packet loop copies it in.
    if (ResamplerInLayout.nb_channels)
        ff::av_channel_layout_uninit(&ResamplerInLayout);
}
