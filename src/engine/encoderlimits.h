// What the encoders and containers of FFmpeg 5.1 accept beyond what their own tables list
// (picture sizes, frame rates, channel layouts, sample rates, bit rates), and the nearest
// accepted value to a request. Each change is logged at llWarning, the way the engine already
// reports a sample rate taken from an encoder's list. The rules are data (tables in
// encoderlimits.cpp), not branches spread over the set-up code.
#pragma once

#include "ffapi.h"

#include <cstdint>

// Picture size for `encoder` (with pixel format `pixFmt`): multiples, largest size, largest
// number of macroblocks, fixed size lists. Sizes of 0 (unknown) are left alone.
void FitVideoSize(const AVCodec *encoder, AVPixelFormat pixFmt, int &width, int &height);

// Frame rate for `encoder`: its list of rates (unless `forceFps`) and its largest time-base
// denominator.
AVRational FitFrameRate(const AVCodec *encoder, AVRational rate, bool forceFps);

// Channel layout for `encoder`: a listed layout of the requested count, else the listed one
// nearest below it (5.1 to stereo for MP2/MP3, 7.1 to 5.1 for AC-3), else the nearest above;
// encoders without a list but with a channel limit get the default layout of that limit.
void FitChannelLayout(const AVCodec *encoder, AVChannelLayout &layout);

// Sample rate for `encoder` in container `format`: the encoder's list (ties: the first listed),
// narrowed by what the container takes for that codec (FLV, SWF), and the encoder's limit.
int FitSampleRate(const AVCodec *encoder, const AVOutputFormat *format, int rate);

// Bit rate (bit/s) for `encoder` at `sampleRate` with `channels`: table values (MP2, AC-3),
// lower and upper bounds (WMA, AC-3, Vorbis). 0 (not set) is left alone.
std::int64_t FitAudioBitRate(const AVCodec *encoder, int sampleRate, int channels,
                             std::int64_t bitRate);
