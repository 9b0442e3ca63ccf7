/*
 * Frame-hook modules: shared libraries that see (and may change) every decoded picture of a
 * conversion before it is encoded. A conversion loads one with the option
 *     vhook=/path/to/module.so arg1 arg2 ...
 * (words split at "|" when the text holds one, else at spaces; the first word is the module).
 *
 * A module exports three C functions under these exact names:
 *   Configure (optional unless arguments are given) is called once per conversion that uses the
 *     module, with the module's own words (argv[0] is the module name). It stores its state in
 *     *ctxp and returns 0 on success, anything else to refuse.
 *   Process is called for each picture, in the conversion's thread, with the state that
 *     Configure stored (NULL without Configure). The picture is in the decoder's pixel format
 *     (an AVPixelFormat value of the FFmpeg the program runs on); pts is in microseconds.
 *   Release is called once when the conversion ends.
 * A module must not keep pointers into the picture after Process returns.
 */
#ifndef VCONV_VHOOK_H
#define VCONV_VHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VHookPicture {
    uint8_t *data[4];
    int linesize[4];   /* bytes from one row of a plane to the next */
    int rows[4];       /* rows of each plane (0 where a plane is absent) */
} VHookPicture;

typedef int (*VHookConfigureFn)(void **ctxp, int argc, char *argv[]);
typedef void (*VHookProcessFn)(void *ctx, VHookPicture *picture, int pix_fmt, int width,
                               int height, int64_t pts);
typedef void (*VHookReleaseFn)(void *ctx);

#ifdef __cplusplus
}
#endif

#endif
