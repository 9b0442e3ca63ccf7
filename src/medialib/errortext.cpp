#include "errortext.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace {

struct TErrorText
{
    int Code;
    const char *Text;
};

// The texts users and logs have always seen. The codes are the ones this platform's C library and
// FFmpeg 5.1 give for each cause: errno values differ between systems (the old "unknown format"
// and "unsupported protocol" numbers name other errors here), and FFmpeg 5.1 reports several
// causes under its own tags beside the plain errno values.
const TErrorText ErrorTexts[] = {
    {AVERROR(ENOENT), "No such file or directory"},
    {AVERROR(EIO), "I/O error"},
    {AVERROR(ENOMEM), "Not enough memory"},
    {AVERROR(EINVAL), "Invalid data found when processing input"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR(EPIPE), "End of file"},
    {AVERROR_EOF, "End of file"},
    {AVERROR(EDOM), "Number syntax expected in filename"},
    {AVERROR(EILSEQ), "Unknown format"},
    {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
    {AVERROR_MUXER_NOT_FOUND, "Unknown format"},
    {AVERROR(EPROTONOSUPPORT), "Unsupported network protocol"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
    // A user must learn why a file cannot be read or written: a folder given as a file, no
    // right to read it, a full or read-only disk, a name the system refuses.
    {AVERROR(EACCES), "Permission denied"},
    {AVERROR(EISDIR), "Is a directory"},
    {AVERROR(ENOSPC), "No space left on device"},
    {AVERROR(EROFS), "Read-only file system"},
    {AVERROR(ENOTDIR), "Not a directory"},
    {AVERROR(ENAMETOOLONG), "File name too long"},
    // A named pipe whose writer never came.
    {AVERROR(ETIMEDOUT), "Nothing was written to the pipe"},
};

} // namespace

QString ErrorDescription(int code)
{
    for (const TErrorText &e : ErrorTexts)
        if (e.Code == code)
            return QString::fromLatin1(e.Text);
    return QString::asprintf("Error number %d occurred", code);
}
