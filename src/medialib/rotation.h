// How a video stream is meant to be shown: phones store the picture as the sensor saw it and
// put the turn beside it, as a display matrix or, in older files, a "rotate" tag.
#pragma once

struct AVStream;

// The clockwise turn, in degrees, that shows the stream upright: 0, 90, 180 or 270. Turns that
// are not a multiple of 90 degrees are rounded to the nearest one.
int StreamRotation(const AVStream *stream);

// True when the turn exchanges the picture's width and height.
inline bool RotationSwapsSize(int degrees)
{
    return degrees == 90 || degrees == 270;
}
