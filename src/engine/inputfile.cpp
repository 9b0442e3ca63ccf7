/*
 * Checks the demuxer's streams, not Streams, for any of the given media type.
 */
#include "inputfile.h"

bool TInputFile::HasStreamOfType(AVMediaType type) const
{
    for (unsigned i = 0; i < Context->nb_streams; ++i)
        if (Context->streams[i]->codecpar->codec_type == type)
            return true;
    return false;
}
