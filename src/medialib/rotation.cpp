/*
 * Works out the clockwise quarter turn that shows a video stream upright. It reads the
 * display-matrix side data first and falls back on a "rotate" metadata tag when the matrix is
 * missing, too short or degenerate; with neither it returns 0. Both sources pass through
 * quarterTurns, which rounds to the nearest multiple of 90 degrees.
 */
#include "rotation.h"

#include "ffapi.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

int quarterTurns(double degrees)
{
    const long turn = std::lround(degrees / 90.0) % 4;
    // The remainder keeps the sign of the dividend, so negative turns are folded forward: -90
    // gives lround(-1.0) % 4 = -1, then 3 * 90 = 270.
    return int(turn < 0 ? turn + 4 : turn) * 90;
}

} // namespace

int StreamRotation(const AVStream *stream)
{
    if (!stream)
        return 0;
    std::size_t size = 0;
    const std::uint8_t *matrix =
        ff::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(std::int32_t)) {
        // The matrix turns counter-clockwise; NaN comes from a matrix that scales to nothing.
        const double ccw =
            ff::av_display_rotation_get(reinterpret_cast<const std::int32_t *>(matrix));
        if (!std::isnan(ccw))
            return quarterTurns(-ccw);
    }
    if (const AVDictionaryEntry *tag = ff::av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        char *end = nullptr;
        const double cw = std::strtod(tag->value, &end);
        if (end != tag->value && std::isfinite(cw))
            return quarterTurns(cw);
    }
    return 0;
}
