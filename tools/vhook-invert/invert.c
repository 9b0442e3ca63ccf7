/* Example frame-hook module: inverts the picture (every plane, every byte of the visible area).
 * Usage: vhook=<folder>/libvhook_invert.so [planes]
 * where planes limits the planes inverted (default all; "1" inverts only the luma of YUV). */
#include "vconv_vhook.h"

#include <stdlib.h>

typedef struct InvertContext
{
    int planes;
} InvertContext;

int Configure(void **ctxp, int argc, char *argv[])
{
    InvertContext *ctx = calloc(1, sizeof(*ctx));
    if (!ctx)
        return -1;
    ctx->planes = argc > 1 ? atoi(argv[1]) : 4;
    if (ctx->planes < 1 || ctx->planes > 4) {
        free(ctx);
        return -1;
    }
    *ctxp = ctx;
    return 0;
}

void Process(void *opaque, VHookPicture *picture, int pix_fmt, int width, int height, int64_t pts)
{
    const InvertContext *ctx = opaque;
    int planes = ctx ? ctx->planes : 4;
    (void)pix_fmt;
    (void)pts;
    for (int p = 0; p < planes && picture->data[p]; ++p) {
        /* Whole rows of linesize: the padding beyond the visible width is inverted too, which
         * is harmless and keeps the module free of pixel-format knowledge. */
        if (picture->linesize[p] <= 0)
            continue;
        for (int y = 0; y < picture->rows[p]; ++y) {
            uint8_t *row = picture->data[p] + (long)y * picture->linesize[p];
            for (int x = 0; x < picture->linesize[p]; ++x)
                row[x] = (uint8_t)(255 - row[x]);
        }
    }
    (void)width;
    (void)height;
}

void Release(void *ctx)
{
    free(ctx);
}
