// Frame sizes and frame rates as the option vocabulary writes them.
#pragma once

#include "ffapi.h"

#include <string>

// "WxH" with any single separator character and anything after the height ignored, so that an
// annotated list item such as "480*272  (PSP ...)" reads as 480x272; or one of FFmpeg's size
// abbreviations ("vga", "cif", ...). False when width or height is not positive.
bool ParseFrameSize(const std::string &text, int *width, int *height);

// A fraction ("30000/1001", "15:1"), a decimal number, or one of FFmpeg's rate abbreviations
// ("ntsc", "pal", "film"); text after the number is ignored. False unless the rate is positive.
bool ParseFrameRate(const std::string &text, AVRational *rate);
