// The generic option holders of a task's option state (optionstate.h).
#pragma once

#include "optionstate.h"

#include <string>

// Creates fresh holders (when the libraries are loaded) and forgets the remembered names.
void ResetGenericHolders(TGenericOptionHolders &holders);

// Re-creates the codec holder of `type` for the encoder `encoderName` (its current FFmpeg name),
// carrying the values set so far over, so that the encoder's private options can be set on it.
// Nothing changes when no encoder of that name and type exists or the holder is already bound
// to it.
void BindCodecHolder(TGenericOptionHolders &holders, AVMediaType type,
                     const std::string &encoderName);

// The same for the format holder and an output container format.
void BindFormatHolder(TGenericOptionHolders &holders, const std::string &formatName);
