// Resolving encoder and decoder names of the option vocabulary.
#pragma once

#include "ffapi.h"

#include <string>

// The encoder or decoder of that name and media type; nullptr for an empty name and for the
// AMR-NB encoder name, which the engine serves itself. Raises FFmpegException "Unknown %s '%s'",
// "Invalid %s type '%s'" or the experimental-encoder message (strictness from `context`, which
// may be null).
const AVCodec *FindCodecByName(const std::string &name, AVMediaType type, bool encoder,
                               const AVCodecContext *context);

// Whether an encoder name asks for the engine's own AMR-NB encoder.
bool IsOwnAmrNbEncoder(const std::string &name);
