/*
 * Encodes a picture as BMP, JPG, GIF or PNG in memory, and writes it to a numbered file beside
 * earlier snapshots. EncodeSnapshot finds the type in a table of four encoders and converts the
 * picture to BGR888, so every encoder reads the same packed three-byte rows. It returns the bytes,
 * or empty with an error text. WriteSnapshot stores the bytes through QSaveFile, and
 * NextSnapshotName picks the first unused "<base>_<n><extension>" path. The JPEG and PNG encoders
 * run the C libraries' long-jump error handling inside heap records, so a library failure comes
 * back as a message.
 */
#include "snapshotwriter.h"

#include "apppaths.h"

#include <QFileInfo>
#include <QSaveFile>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace {

using Bytes = std::vector<unsigned char>;

// A null error pointer means the caller does not want the text.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Little-endian: the low byte is written first.
void putLe16(Bytes &out, unsigned value)
{
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}

// The low half goes first, so 0x00010036 is written as the bytes 36 00 01 00.
void putLe32(Bytes &out, quint32 value)
{
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

// A 24-bit BI_RGB bitmap: bottom-up rows, each padded to a multiple of four bytes. The bytes of
// a BGR888 row are already in the file's blue, green, red order.
bool encodeBmp(const QImage &bgr, Bytes &out, QString &message)
{
    // Worked example: a width of 10 gives 30 row bytes and a stride of 32, so each row gets two
    // padding bytes. A height of 5 then gives 160 image bytes.
    const quint32 rowBytes = quint32(bgr.width()) * 3;
    const quint32 stride = (rowBytes + 3) & ~3u;
    const quint64 imageBytes = quint64(stride) * quint32(bgr.height());
    constexpr quint32 headerBytes = 14 + 40;
    // The file-size field is 32 bits wide, so a larger file cannot be described.
    if (imageBytes + headerBytes > 0xFFFFFFFFull) {
        message = QStringLiteral("picture too large");
        return false;
    }
    // Reserving the exact size avoids regrowing the vector for large pictures.
    out.reserve(size_t(headerBytes + imageBytes));
    out.push_back('B');
    out.push_back('M');
    putLe32(out, quint32(headerBytes + imageBytes));
    putLe32(out, 0); // reserved
    putLe32(out, headerBytes);
    putLe32(out, 40);
    putLe32(out, quint32(bgr.width()));
    putLe32(out, quint32(bgr.height())); // positive: bottom-up
    putLe16(out, 1);                     // planes
    putLe16(out, 24);
    putLe32(out, 0); // BI_RGB
    putLe32(out, quint32(imageBytes));
    putLe32(out, 0); // pixels per metre, unknown
    putLe32(out, 0);
    putLe32(out, 0); // no palette
    putLe32(out, 0);
    // The rows go out from the last one up, to match the positive height above.
    for (int y = bgr.height() - 1; y >= 0; --y) {
        const uchar *row = bgr.constScanLine(y);
        out.insert(out.end(), row, row + rowBytes);
        // Padding bytes are zero, bringing each row up to the stride.
        out.insert(out.end(), stride - rowBytes, 0);
    }
    return true;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back into
// runJpeg. Everything runJpeg touches after setjmp lives in this record, not in its own frame,
// so that no local with a destructor or a cached register value is skipped by the jump.
struct JpegJob
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // buffer and size belong to jpeg_mem_dest. Because the job is value-initialised, buffer starts
    // null and size zero, so libjpeg allocates the memory itself.
    unsigned char *buffer;
    unsigned long size;
};

// format_message needs a buffer of JMSG_LENGTH_MAX bytes, which is why message has that size.
void jpegErrorExit(j_common_ptr cinfo)
{
    auto *job = static_cast<JpegJob *>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, job->message);
    std::longjmp(job->jump, 1);
}

// Replaces output_message, so warnings are dropped instead of printed.
void jpegSilent(j_common_ptr) {}

bool runJpeg(JpegJob *job, const QImage *bgr)
{
    job->cinfo.err = jpeg_std_error(&job->mgr);
    job->mgr.error_exit = jpegErrorExit;
    job->mgr.output_message = jpegSilent; // warnings do not go to stderr
    job->cinfo.client_data = job;
    // setjmp returns zero on the first pass and non-zero when jpegErrorExit jumps back. Then the
    // compressor is destroyed, which frees libjpeg's internal state before reporting failure.
    if (setjmp(job->jump)) {
        jpeg_destroy_compress(&job->cinfo);
        return false;
    }
    jpeg_create_compress(&job->cinfo);
    jpeg_mem_dest(&job->cinfo, &job->buffer, &job->size);
    job->cinfo.image_width = JDIMENSION(bgr->width());
    job->cinfo.image_height = JDIMENSION(bgr->height());
    job->cinfo.input_components = 3;
    // JCS_EXT_BGR is a libjpeg-turbo colour space that reads the BGR888 rows directly, with no
    // byte swapping here.
    job->cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&job->cinfo);
    jpeg_start_compress(&job->cinfo, TRUE);
    while (job->cinfo.next_scanline < job->cinfo.image_height) {
        // The library's row type is non-const, hence the cast.
        JSAMPROW row = const_cast<JSAMPROW>(bgr->constScanLine(int(job->cinfo.next_scanline)));
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    jpeg_destroy_compress(&job->cinfo);
    return true;
}

bool encodeJpeg(const QImage &bgr, Bytes &out, QString &message)
{
    // The record lives on the heap, as the comment on JpegJob requires.
    auto *job = new JpegJob{};
    const bool ok = runJpeg(job, &bgr);
    if (ok)
        out.assign(job->buffer, job->buffer + job->size);
    else
        message = QString::fromLocal8Bit(job->message);
    // buffer is freed on success, after the bytes were copied, and on failure; free on a null
    // pointer does nothing.
    std::free(job->buffer);
    delete job;
    return ok;
}

// libpng, like libjpeg, leaves its functions by a long jump on errors; the same arrangement.
struct PngJob
{
    png_structp png;
    png_infop info;
    Bytes *out;
    char message[256];
};

void pngError(png_structp png, png_const_charp text)
{
    auto *job = static_cast<PngJob *>(png_get_error_ptr(png));
    // The text is cut to fit 255 characters plus the terminator, and a null text becomes empty.
    std::snprintf(job->message, sizeof job->message, "%s", text ? text : "");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Appends libpng's output to the caller's vector. png_error is called only after the catch block
// has ended, so no exception is still in flight when the long jump leaves this frame.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *job = static_cast<PngJob *>(png_get_io_ptr(png));
    bool grown = true;
    try {
        job->out->insert(job->out->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        grown = false; // no exception may pass through libpng's frames
    }
    if (!grown)
        png_error(png, "out of memory");
}

void pngFlush(png_structp) {}

bool runPng(PngJob *job, const QImage *bgr)
{
    // libpng jumps back here from pngError. The caller destroys the structs in both cases.
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_write_fn(job->png, job, pngWrite, pngFlush);
    png_set_IHDR(job->png, job->info, png_uint_32(bgr->width()), png_uint_32(bgr->height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    // png_set_bgr tells libpng that the rows arrive as blue, green, red, matching BGR888.
    png_set_bgr(job->png);
    for (int y = 0; y < bgr->height(); ++y)
        png_write_row(job->png, const_cast<png_bytep>(bgr->constScanLine(y)));
    png_write_end(job->png, nullptr);
    return true;
}

bool encodePng(const QImage &bgr, Bytes &out, QString &message)
{
    auto *job = new PngJob{};
    job->out = &out;
    // job is passed as the error pointer, which is how pngError finds the message buffer.
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
    if (job->png)
        job->info = png_create_info_struct(job->png);
    bool ok = job->png && job->info;
    if (!ok)
        std::snprintf(job->message, sizeof job->message, "out of memory");
    else
        ok = runPng(job, &bgr);
    if (!ok)
        message = QString::fromLocal8Bit(job->message);
    // A null pointer is passed for each struct that was never created, so only the structs that
    // exist are freed.
    png_destroy_write_struct(job->png ? &job->png : nullptr, job->info ? &job->info : nullptr);
    delete job;
    return ok;
}

// Returning less than length tells giflib the write failed.
int gifWrite(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        return 0; // giflib turns a short write into E_GIF_ERR_WRITE_FAILED
    }
    return length;
}

// One frame with a 256-entry global colour table chosen by giflib's median-cut quantiser.
bool encodeGif(const QImage &bgr, Bytes &out, QString &message)
{
    const int width = bgr.width(), height = bgr.height();
    const size_t pixels = size_t(width) * size_t(height);
    // One byte per pixel in each of four buffers; 640 by 480 makes 307200 bytes each.
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
    for (int y = 0; y < height; ++y) {
        const uchar *row = bgr.constScanLine(y);
        const size_t base = size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            // In a BGR888 row the bytes of each pixel come in blue, green, red order.
            blue[base + x] = row[3 * x];
            green[base + x] = row[3 * x + 1];
            red[base + x] = row[3 * x + 2];
        }
    }
    // palette starts zeroed, and the map made below always has 256 entries, matching the colour
    // resolution 8 given to the screen descriptor.
    GifColorType palette[256] = {};
    int paletteSize = 256;
    if (GifQuantizeBuffer(unsigned(width), unsigned(height), &paletteSize, red.data(), green.data(),
                          blue.data(), indices.data(), palette) != GIF_OK) {
        message = QStringLiteral("colour quantisation failed");
        return false;
    }
    ColorMapObject *map = GifMakeMapObject(256, palette);
    if (!map) {
        message = QString::fromLocal8Bit(GifErrorString(E_GIF_ERR_NOT_ENOUGH_MEM));
        return false;
    }
    int error = E_GIF_SUCCEEDED;
    GifFileType *gif = EGifOpen(&out, gifWrite, &error);
    bool ok = gif != nullptr;
    if (ok)
        ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(width), width) == GIF_OK;
    // The error is read from the handle before closing, because closing frees it.
    if (gif && !ok)
        error = gif->Error;
    if (gif) {
        int closeError = E_GIF_SUCCEEDED;
        // Closing always runs, to free the handle; its error is used only if everything before it
        // succeeded.
        if (EGifCloseFile(gif, &closeError) != GIF_OK && ok) {
            ok = false;
            error = closeError;
        }
    }
    GifFreeMapObject(map);
    if (!ok)
        message = QString::fromLocal8Bit(GifErrorString(error));
    return ok;
}

struct SnapshotEncoding
{
    const char *type;
    const char *extension;
    bool (*encode)(const QImage &bgr, Bytes &out, QString &message);
};

// clang-format off
const SnapshotEncoding Encodings[] = {
    {"BMP", ".bmp", encodeBmp},
    {"JPG", ".jpg", encodeJpeg},
    {"GIF", ".gif", encodeGif},
    {"PNG", ".png", encodePng},
};
// clang-format on

const SnapshotEncoding *findEncoding(const QString &type)
{
    // The match is exact and case-sensitive, so "png" finds nothing.
    for (const SnapshotEncoding &e : Encodings)
        if (type == QLatin1String(e.type))
            return &e;
    return nullptr;
}

} // namespace

QString SnapshotExtension(const QString &type)
{
    const SnapshotEncoding *e = findEncoding(type);
    // An unknown type gives an empty extension.
    return e ? QString::fromLatin1(e->extension) : QString();
}

QString NextSnapshotName(const QString &folder, const QString &sourceFile, const QString &type)
{
    // completeBaseName drops only the last suffix: "clip.part1.mp4" gives "clip.part1", so the
    // names become "clip.part1_1.bmp", "clip.part1_2.bmp" and so on.
    const QString base = QFileInfo(sourceFile).completeBaseName();
    const QString extension = SnapshotExtension(type);
    // Counts up from 1 and returns the first name that does not exist, so a gap left by a deleted
    // file is filled again.
    for (int n = 1;; ++n) {
        const QString name =
            AppPaths::Join(folder, base + QLatin1Char('_') + QString::number(n) + extension);
        if (!QFileInfo::exists(name))
            return name;
    }
}

QByteArray EncodeSnapshot(const QImage &picture, const QString &type, QString *error)
{
    const SnapshotEncoding *encoding = findEncoding(type);
    if (!encoding) {
        setError(error, QStringLiteral("Unknown snapshot type %1").arg(type));
        return QByteArray();
    }
    // A null or zero-sized picture is rejected before conversion.
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        setError(error, QStringLiteral("No picture to save"));
        return QByteArray();
    }
    // Any source format becomes packed 24-bit BGR, the layout every encoder expects.
    const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
    Bytes out;
    QString message;
    if (!encoding->encode(bgr, out, message)) {
        setError(error, QStringLiteral("Cannot encode the snapshot as %1: %2").arg(type, message));
        return QByteArray();
    }
    // The bytes are copied out of the vector into the returned array.
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

bool WriteSnapshot(const QImage &picture, const QString &fileName, const QString &type,
                   QString *error)
{
    // An empty result means EncodeSnapshot failed and has already set the error.
    const QByteArray data = EncodeSnapshot(picture, type, error);
    if (data.isEmpty())
        return false;
    // Written beside the target and renamed at the end, so that a full disk or a failing
    // folder never leaves a truncated picture under a name the "_n" rule would then skip.
    QSaveFile file(fileName);
    // commit moves the finished file into place. If any step fails, the target name is not created
    // or changed.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    return true;
}
