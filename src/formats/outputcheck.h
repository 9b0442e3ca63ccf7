// The check of a finished conversion's output: it is opened as a player would open it and must
// hold the streams, codecs, picture size and length the job asked for, and pictures and sound
// must decode at its start, middle and end. An engine that ends without an error has not proved
// that the file is whole: a full disk, a muxer that drops a stream or a file cut short behind
// the engine's back all end "finished".
//
// Needs the media libraries loaded (TranscoderLibraries). Safe to call from any thread; decoders
// are opened under CodecLock like everywhere else.
#pragma once

#include "ffrecords.h"

#include <QString>

#include <cstdint>

// What an output must show. Empty texts and zero or negative numbers are not checked.
struct TOutputExpectation
{
    bool Video = false; // a video stream must be there ...
    bool Audio = false;
    bool NoVideo = false; // ... or must not
    QString VideoCodec;   // FFmpeg codec name, "hevc"
    QString AudioCodec;
    int Width = 0;
    int Height = 0;
    std::int64_t DurationUs = -1;
};

struct TOutputCheck
{
    bool Ok = false;
    QString Reason;               // English, for logs and the command line; empty when Ok
    QString Text;                 // the same in Chinese, for the window; empty when Ok
    std::int64_t DurationUs = -1; // the output's length as decoded at its end, -1 unknown
};

// What a job's records promise for its source: the source is probed for its streams, size and
// length. The length is the span the engine converted: the source's from the clip's start ("ss"
// of the records or of the extended options) to its end ("t"), or `convertedUs` when the engine
// read more than the header declares (joined recordings, a clock that restarts), -1 unknown.
// Fails (Ok false) when the source itself cannot be read.
TOutputCheck ExpectOutput(const TInputOptions &input, const TOutputOptions &output,
                          TOutputExpectation &expected, std::int64_t convertedUs = -1);

// Checks `file` against `expected`.
TOutputCheck CheckOutput(const QString &file, const TOutputExpectation &expected);

// Both in one: the check that follows a finished job. The output's name is output.FileName
// unless outputFile is given (the engine may have been handed another name); `convertedUs` is
// the length the engine reports it wrote (TFFmpegVCL::ConvertedDuration), -1 unknown.
TOutputCheck VerifyJobOutput(const TInputOptions &input, const TOutputOptions &output,
                             const QString &outputFile = QString(), std::int64_t convertedUs = -1);

// Why a job that copies streams ("copy" as its video or audio encoder) cannot put its source's
// streams into its output container, in English; empty when it can (or copies nothing). The
// muxer itself would only fail at its header with a message that names no stream.
QString StreamCopyProblem(const TInputOptions &input, const TOutputOptions &output);

// The acceptable difference between an output's length and the expected one: one second or
// five per cent, whichever is larger (muxers and encoders round to frames and packets).
std::int64_t DurationToleranceUs(std::int64_t expectedUs);
