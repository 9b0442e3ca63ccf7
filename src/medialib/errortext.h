// Descriptions of FFmpeg's error codes as the engine, the probe and the player report them when a
// file cannot be opened, read or written.
#pragma once

#include <QString>

// The designed text of a known code, otherwise "Error number %d occurred".
QString ErrorDescription(int code);
