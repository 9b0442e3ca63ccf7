/*
 * Reads a start-up file only when the name opens to a regular file whose bytes stay within a cap
 * counted while reading, and tells Missing from Refused by the open error. IsForeign applies the
 * same type rule without opening, and SetAside renames a refused file to a ".damaged" sibling,
 * replacing an older one.
 */
#include "startupfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StartupFile {

TRead Read(const QString &path, qint64 cap, QByteArray *data)
{
    data->clear();
    // Non-blocking, so that opening a pipe with no writer returns at once; the type decides
    // before a byte is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? TRead::Missing : TRead::Refused;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return TRead::Refused;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The cap covers the bytes gathered so far plus this read, so a file that grows while
        // being read is still stopped: with cap 100 and 64 bytes read, a further 40 makes 104 and
        // Refused, with *data left empty.
        if (n < 0 || bytes.size() + n > cap) {
            ::close(fd);
            return TRead::Refused;
        }
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    *data = bytes;
    return TRead::Read;
}

bool IsForeign(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

void SetAside(const QString &path)
{
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::rename(path, aside);
}

} // namespace StartupFile
