// The FFmpeg, SDL2 and C run-time API as the program sees it: the libraries' own headers for
// types and constants, and one bound pointer per entry point (ffentries.h) in namespace ff.
// Call ff::avcodec_open2(...), never ::avcodec_open2(...): nothing of these libraries is linked,
// so a direct call does not link.
#pragma once

extern "C" {
#include <SDL2/SDL.h>
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffentries.h"

namespace ff {

#define VCONV_DECLARE_ENTRY(name) inline decltype(&::name) name = nullptr;
VCONV_AVCODEC_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_AVDEVICE_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_AVFILTER_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_AVFORMAT_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_AVUTIL_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_SWSCALE_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_SWRESAMPLE_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_CRT_ENTRIES(VCONV_DECLARE_ENTRY)
VCONV_SDL_ENTRIES(VCONV_DECLARE_ENTRY)
#undef VCONV_DECLARE_ENTRY

} // namespace ff
