#include "outputfile.h"

#include "errortext.h"
#include "ffapi.h"
#include "ffmpegexception.h"
#include "unicodeprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int NameBytesMax = 255;

// A new, empty, regular file beside name, created exclusively (no link followed, nothing
// already there reused); empty with *error when none can be made.
QString createPartFile(const QString &name, int *error)
{
    const QFileInfo target(name);
    const QString folder = target.absolutePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString tag = QString::number(QRandomGenerator::global()->generate(), 36);
        QString part = QStringLiteral(".%1.%2.part").arg(target.fileName(), tag);
        if (QFile::encodeName(part).size() > NameBytesMax)
            part = QStringLiteral(".vconv-%1.part").arg(tag);
        const QString path = folder + u'/' + part;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            *error = AVERROR(errno);
            return QString();
        }
    }
    *error = AVERROR(EEXIST);
    return QString();
}

// Part files of the same output that a killed run left behind: the output now exists whole.
void removeStaleParts(const QString &name)
{
    const QFileInfo target(name);
    const QDir folder = target.absoluteDir();
    const QString prefix = u'.' + target.fileName() + u'.';
    const QString suffix = QStringLiteral(".part");
    for (const QString &entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(prefix) || !entry.endsWith(suffix))
            continue;
        const QString tag = entry.mid(prefix.size(), entry.size() - prefix.size() - suffix.size());
        if (!tag.isEmpty() && !tag.contains(u'.'))
            QFile::remove(folder.filePath(entry));
    }
}

} // namespace

TOutputFile::~TOutputFile()
{
    Close();
}

void TOutputFile::OpenFile()
{
    if (!Context || Context->pb || !m_partName.isEmpty())
        return;
    // A muxer that opens its files itself writes to the output's name too, unless the name is
    // a pattern of numbered files: it is given the part file's name instead.
    const bool ownFiles = (Context->oformat->flags & AVFMT_NOFILE) && Context->url &&
                          !ff::av_filename_number_test(Context->url);
    if (!NeedsFile && !ownFiles)
        return;
    int err = 0;
    const QString part = createPartFile(FileName, &err);
    if (part.isEmpty())
        throw FFmpegException(FileName + QStringLiteral(": ") + ErrorDescription(err));
    if (ownFiles) {
        // The file protocol takes the name's bytes as they are.
        ff::av_free(Context->url);
        Context->url = ff::av_strdup(QFile::encodeName(part).constData());
        m_partName = part;
        Created = true;
        return;
    }
    err = OpenFileIO(&Context->pb, ToFFmpegFileName(part), AVIO_FLAG_WRITE);
    if (err < 0) {
        QFile::remove(part);
        throw FFmpegException(FileName + QStringLiteral(": ") + ErrorDescription(err));
    }
    m_partName = part;
    Created = true;
}

bool TOutputFile::Close(bool keep, QString *error)
{
    Streams.clear();
    if (Context) {
        if (Context->pb && !(Context->oformat->flags & AVFMT_NOFILE))
            CloseFileIO(&Context->pb);
        Context.reset();
    }
    if (m_partName.isEmpty())
        return true;
    const QString part = std::exchange(m_partName, QString());
    const QFileInfo info(part);
    if (keep && info.size() > 0) {
        // rename replaces a link under the name itself, never the file it points to.
        if (::rename(QFile::encodeName(part).constData(),
                     QFile::encodeName(FileName).constData()) == 0) {
            removeStaleParts(FileName);
            return true;
        }
        if (error)
            *error = FileName + QStringLiteral(": ") + ErrorDescription(AVERROR(errno));
        QFile::remove(part);
        return false;
    }
    QFile::remove(part);
    return true;
}

bool TOutputFile::HoldsEveryStream() const
{
    if (Streams.empty())
        return false;
    for (const auto &stream : Streams)
        if (stream->LastMuxDts == AV_NOPTS_VALUE)
            return false;
    return true;
}
