#include "unicodeprotocol.h"

#include "streamsource.h"

#include "ffapi.h"
#include "ffholders.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char UnicodePrefix[] = "unicode:utf8:";
constexpr std::size_t UnicodePrefixLength = sizeof UnicodePrefix - 1; // 13 bytes
// URL schemes FFmpeg opens itself; such names are never wrapped.
constexpr char KnownProtocols[] = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
// avio's own default buffer size.
constexpr int IoBufferSize = 32768;

std::atomic<bool> protocolRegistered{false};

// Converts between the narrow encoding of the current C locale (it follows setlocale at run
// time) and UTF-8; empty when some character has no representation.
std::optional<std::string> convert(const char *to, const char *from, const std::string &text)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out;
    out.resize(text.size() * 4 + 16);
    char *in = const_cast<char *>(text.data());
    std::size_t inLeft = text.size();
    char *outPtr = out.data();
    std::size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != std::size_t(-1))
            continue;
        if (errno == E2BIG) {
            const std::size_t used = std::size_t(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        ok = false;
        break;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(std::size_t(outPtr - out.data()));
    return out;
}

const char *localeCodeset()
{
    return nl_langinfo(CODESET);
}

std::optional<std::string> toNarrow(const QString &text)
{
    return convert(localeCodeset(), "UTF-8", text.toStdString());
}

std::optional<QString> fromNarrow(const std::string &bytes)
{
    if (const auto utf8 = convert("UTF-8", localeCodeset(), bytes))
        return QString::fromStdString(*utf8);
    return std::nullopt;
}

// The path of a "unicode" URL: whatever its first two ":"-terminated parts say, both go.
QString unicodeUrlPath(const std::string &url)
{
    const QString text = QString::fromUtf8(url);
    const int first = text.indexOf(QLatin1Char(':'));
    const int second = first < 0 ? -1 : text.indexOf(QLatin1Char(':'), first + 1);
    return second < 0 ? QString() : text.mid(second + 1);
}

bool isUnicodeUrl(const std::string &name)
{
    return name.compare(0, 8, "unicode:") == 0;
}

// Why a file could not be opened, as the system's own open would have said: QFile keeps only a
// text, and a folder or an unreadable file must not read as a missing one.
int openFailure(const QString &path, bool writing)
{
    const QFileInfo info(path);
    if (info.isDir())
        return AVERROR(EISDIR);
    if (info.exists())
        return (writing ? info.isWritable() : info.isReadable()) ? AVERROR(EIO) : AVERROR(EACCES);
    if (writing) {
        const QFileInfo folder(info.absolutePath());
        if (folder.isDir() && !folder.isWritable())
            return AVERROR(EACCES);
        if (folder.exists() && !folder.isDir())
            return AVERROR(ENOTDIR);
    }
    return AVERROR(ENOENT);
}

// One open file behind a custom AVIOContext.
struct UnicodeFile
{
    QFile file;
};

int ioError(const QFile &file)
{
    return file.error() == QFileDevice::ResourceError ? AVERROR(ENOSPC) : AVERROR(EIO);
}

int readPacket(void *opaque, uint8_t *buffer, int size)
{
    auto *f = static_cast<UnicodeFile *>(opaque);
    const qint64 n = f->file.read(reinterpret_cast<char *>(buffer), size);
    if (n < 0)
        return ioError(f->file);
    if (n == 0 && size > 0)
        return AVERROR_EOF;
    return int(n);
}

int writePacket(void *opaque, uint8_t *buffer, int size)
{
    auto *f = static_cast<UnicodeFile *>(opaque);
    const qint64 n = f->file.write(reinterpret_cast<const char *>(buffer), size);
    if (n < 0 || n != size)
        return ioError(f->file);
    return int(n);
}

int64_t seekFile(void *opaque, int64_t offset, int whence)
{
    auto *f = static_cast<UnicodeFile *>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence & AVSEEK_SIZE)
        return f->file.size();
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = f->file.pos() + offset;
        break;
    case SEEK_END:
        target = f->file.size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || !f->file.seek(target))
        return AVERROR(EINVAL);
    return f->file.pos();
}

// The byte I/O of a "unicode" URL; null with *error set when the file cannot be opened.
AVIOContext *openUnicodeIO(const std::string &url, int flags, int *error)
{
    const QString path = unicodeUrlPath(url);
    QIODevice::OpenMode mode;
    if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
        mode = QIODevice::ReadWrite | QIODevice::Truncate;
    else if (flags & AVIO_FLAG_WRITE)
        mode = QIODevice::WriteOnly | QIODevice::Truncate;
    else
        mode = QIODevice::ReadOnly | QIODevice::ExistingOnly;
    auto f = std::make_unique<UnicodeFile>();
    f->file.setFileName(path);
    if (path.isEmpty() || !f->file.open(mode | QIODevice::Unbuffered)) {
        *error = openFailure(path, (flags & AVIO_FLAG_WRITE) != 0);
        return nullptr;
    }
    TAvMemoryPtr buffer(ff::av_malloc(IoBufferSize));
    const bool writable = (flags & AVIO_FLAG_WRITE) != 0;
    const bool readable = !writable || (flags & AVIO_FLAG_READ);
    TIOContextPtr pb(buffer ? ff::avio_alloc_context(static_cast<unsigned char *>(buffer.get()),
                                                     IoBufferSize, writable ? 1 : 0, f.get(),
                                                     readable ? readPacket : nullptr,
                                                     writable ? writePacket : nullptr, seekFile)
                            : nullptr);
    if (!pb) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    // From here the context holds the buffer, and the file as its opaque (freeUnicodeIO).
    buffer.release();
    f.release();
    *error = 0;
    return pb.release();
}

void freeUnicodeIO(AVIOContext **pb)
{
    if (!*pb)
        return;
    TIOContextPtr io(std::exchange(*pb, nullptr));
    // The file goes after the context's last write reaches it.
    std::unique_ptr<UnicodeFile> file(static_cast<UnicodeFile *>(io->opaque));
    if (io->write_flag)
        ff::avio_flush(io.get());
    io.reset();
}

// A named pipe or a character device is a stream: it can be read once only, so it is opened
// once, by the program, and read without seeking. A pipe without a writer would block the
// open for ever; the writer gets this long to start writing.
constexpr int StreamWriterWaitMs = 10000;

struct StreamSource
{
    int fd = -1;
};

int readStream(void *opaque, uint8_t *buffer, int size)
{
    auto *source = static_cast<StreamSource *>(opaque);
    for (;;) {
        const ssize_t n = ::read(source->fd, buffer, std::size_t(size));
        if (n > 0)
            return int(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

AVIOContext *openStreamIO(const QString &path, int *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = AVERROR(errno);
        return nullptr;
    }
    pollfd entry = {fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, StreamWriterWaitMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        ::close(fd);
        *error = AVERROR(ETIMEDOUT);
        return nullptr;
    }
    // From here reads wait for the writer, as they would on a pipe opened the ordinary way.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto source = std::make_unique<StreamSource>();
    source->fd = fd;
    TAvMemoryPtr buffer(ff::av_malloc(IoBufferSize));
    AVIOContext *pb =
        buffer ? ff::avio_alloc_context(static_cast<unsigned char *>(buffer.get()), IoBufferSize, 0,
                                        source.get(), readStream, nullptr, nullptr)
               : nullptr;
    if (!pb) {
        ::close(fd);
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    buffer.release();
    source.release();
    pb->seekable = 0;
    *error = 0;
    return pb;
}

void freeStreamIO(AVIOContext **pb)
{
    TIOContextPtr io(std::exchange(*pb, nullptr));
    std::unique_ptr<StreamSource> source(static_cast<StreamSource *>(io->opaque));
    io.reset();
    ::close(source->fd);
}

// What a local file opened by FFmpeg's own file protocol may reach from inside it.
constexpr char LocalFileWhitelist[] = "file,crypto,data";

} // namespace

bool IsStreamSource(const QString &path)
{
    struct stat info = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

bool IsCustomFileIO(const AVIOContext *pb)
{
    return pb && (pb->seek == seekFile || pb->read_packet == readStream);
}

bool NeedsUnicodeProtocol(const QString &path)
{
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString scheme = QLatin1Char(':') + path.left(colon) + QLatin1Char(':');
        const auto narrow = toNarrow(scheme);
        if (narrow && std::string_view(KnownProtocols).find(*narrow) != std::string_view::npos)
            return false;
    }
    const auto narrow = toNarrow(path);
    if (!narrow)
        return true;
    const auto back = fromNarrow(*narrow);
    return !back || *back != path;
}

std::string ToFFmpegFileName(const QString &path)
{
    if (NeedsUnicodeProtocol(path))
        return (QLatin1String(UnicodePrefix) + path).toStdString();
    // A known URL scheme followed by characters the locale lacks still reaches FFmpeg whole.
    if (const auto narrow = toNarrow(path))
        return *narrow;
    return path.toStdString();
}

QString FromFFmpegFileName(const std::string &name)
{
    if (name.size() >= UnicodePrefixLength + 1 &&
        name.compare(0, UnicodePrefixLength, UnicodePrefix) == 0)
        return unicodeUrlPath(name);
    // An input read through the "unicode" form is known to FFmpeg by its UTF-8 bytes; a narrow
    // name of a legacy encoding is seldom valid UTF-8 as well.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString utf8 = decoder(QByteArrayView(name.data(), qsizetype(name.size())));
    if (!decoder.hasError())
        return utf8;
    if (const auto wide = fromNarrow(name))
        return *wide;
    return QString::fromStdString(name);
}

void RegisterUnicodeProtocol()
{
    // FFmpeg 5.1 takes no protocols from outside: the names are served by OpenInputFile and
    // OpenFileIO through their own AVIOContext, which needs avio bound.
    assert(ff::avio_alloc_context && ff::avformat_open_input &&
           "UnicodeProtocol: avformat not bound");
    protocolRegistered.store(true);
}

bool UnicodeProtocolRegistered()
{
    return protocolRegistered.load();
}

int OpenInputFile(AVFormatContext **ctx, const std::string &name, const AVInputFormat *fmt,
                  AVDictionary **options)
{
    const QString path = FromFFmpegFileName(name);
    const bool stream = IsStreamSource(path);
    if (!isUnicodeUrl(name) && !stream)
        return ff::avformat_open_input(ctx, name.c_str(), fmt, options);
    // Like avformat_open_input, a failure frees the caller's context.
    TFormatContextPtr context(std::exchange(*ctx, nullptr));
    int error = 0;
    AVIOContext *pb =
        stream ? openStreamIO(path, &error) : openUnicodeIO(name, AVIO_FLAG_READ, &error);
    if (!pb)
        return error;
    if (!context)
        context.reset(ff::avformat_alloc_context());
    if (!context) {
        stream ? freeStreamIO(&pb) : freeUnicodeIO(&pb);
        return AVERROR(ENOMEM);
    }
    context->pb = pb;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A context with its own I/O takes no protocol limits from it: those FFmpeg's file protocol
    // would have handed on apply, unless the caller's options set others.
    if (!context->protocol_whitelist)
        context->protocol_whitelist = ff::av_strdup(LocalFileWhitelist);
    // avformat_open_input takes the context over and frees it itself when it fails.
    *ctx = context.release();
    // The demuxer knows the file by its path as the file protocol takes it (the name's UTF-8
    // bytes), so that the entries of a playlist or a concat list are resolved and opened as for
    // any local file, under the limits above; a "unicode" URL would give them a scheme no
    // protocol serves.
    const std::string url = QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
    const int result = ff::avformat_open_input(ctx, url.c_str(), fmt, options);
    if (result < 0) // the context is gone already, the custom pb is left to us
        stream ? freeStreamIO(&pb) : freeUnicodeIO(&pb);
    return result;
}

void CloseInputFile(AVFormatContext **ctx)
{
    if (!ctx || !*ctx)
        return;
    AVIOContext *pb = (*ctx)->pb;
    const bool custom = IsCustomFileIO(pb);
    // avformat_close_input would release a pb it did not open with avio_close.
    if (custom)
        (*ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
    TInputFormatPtr(std::exchange(*ctx, nullptr)).reset();
    if (custom && pb->read_packet == readStream)
        freeStreamIO(&pb);
    else if (custom)
        freeUnicodeIO(&pb);
}

int OpenFileIO(AVIOContext **pb, const std::string &name, int flags)
{
    if (!isUnicodeUrl(name))
        return ff::avio_open(pb, name.c_str(), flags);
    int error = 0;
    *pb = openUnicodeIO(name, flags, &error);
    return error;
}

void CloseFileIO(AVIOContext **pb)
{
    if (!pb || !*pb)
        return;
    if ((*pb)->read_packet == readStream)
        freeStreamIO(pb);
    else if (IsCustomFileIO(*pb))
        freeUnicodeIO(pb);
    else
        ff::avio_closep(pb);
}
