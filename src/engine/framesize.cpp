/*
 * Reads frame sizes and frame rates from option text into a positive width and height or a
 * positive rational, trying a numeric reading and FFmpeg's abbreviation readers. Integers go
 * through readInt, which refuses values outside int and moves the caller's pointer past the
 * digits.
 */
#include "framesize.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// strtol limited to the int range; false on overflow.
bool readInt(const char *&p, int *value)
{
    char *end = nullptr;
    // strtol sets errno only on overflow, so it is cleared first; the bounds check covers a long
    // wider than int. With no digits strtol gives 0 and leaves end at p.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return false;
    p = end;
    *value = int(v);
    return true;
}

} // namespace

bool ParseFrameSize(const std::string &text, int *width, int *height)
{
    int w = 0;
    int h = 0;
    // Numbers are read here: FFmpeg's own reader refuses trailing text and lets an overlong
    // number wrap around into a positive size. Abbreviations are FFmpeg's.
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+') {
        if (!readInt(p, &w))
            return false;
        // Exactly one separator character is skipped: "640 x 480" reads 640, skips the space,
        // finds no digits in "x 480" and gets a height of 0, which is refused.
        if (*p)
            ++p;
        if (!readInt(p, &h))
            return false;
    } else if (ff::av_parse_video_size(&w, &h, text.c_str()) < 0) {
        return false;
    }
    if (w <= 0 || h <= 0)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool ParseFrameRate(const std::string &text, AVRational *rate)
{
    AVRational q{0, 0};
    if (ff::av_parse_video_rate(&q, text.c_str()) < 0) {
        const char *p = text.c_str();
        const char *sep = nullptr;
        for (const char *c = p; *c; ++c)
            if (*c == '/' || *c == ':') {
                sep = c;
                break;
            }
        q = AVRational{0, 0};
        if (sep) {
            int num = 0;
            int den = 0;
            const char *n = p;
            // The numerator must end right at the separator, so "30 /1" is refused; the
            // denominator may be followed by anything.
            if (readInt(n, &num) && n == sep) {
                const char *d = sep + 1;
                if (readInt(d, &den)) {
                    q.num = num;
                    q.den = den;
                }
            }
        } else {
            char *end = nullptr;
            const double v = std::strtod(p, &end);
            if (end == p || !std::isfinite(v) || v <= 0 || v > INT_MAX)
                return false;
            q = ff::av_d2q(v, 1001000);
        }
    }
    if (q.num <= 0 || q.den <= 0)
        return false;
    *rate = q;
    return true;
}
