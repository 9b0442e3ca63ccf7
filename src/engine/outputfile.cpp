#include "outputfile.h"

#include "errortext.h"
#include "ffapi.h"
#include "ffmpegexception.h"
#include "unicodeprotocol.h"

#include <QFileInfo>

TOutputFile::~TOutputFile()
{
    Close();
}

void TOutputFile::OpenFile()
{
    if (!NeedsFile || !Context || Context->pb)
        return;
    const int err = OpenFileIO(&Context->pb, ToFFmpegFileName(FileName), AVIO_FLAG_WRITE);
    if (err < 0)
        throw FFmpegException(FileName + QStringLiteral(": ") + ErrorDescription(err));
    Created = true;
}

void TOutputFile::Close()
{
    Streams.clear();
    if (Context) {
        if (Context->pb && !(Context->oformat->flags & AVFMT_NOFILE))
            CloseFileIO(&Context->pb);
        Context.reset();
    }
    if (Created && !FileName.isEmpty()) {
        QFileInfo info(FileName);
        if (info.exists() && info.isFile() && info.size() == 0)
            QFile::remove(FileName);
    }
}
