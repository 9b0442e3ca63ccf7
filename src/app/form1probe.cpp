// The main window's use of the engine's probe: checking a source before it is added and
// gathering the texts of the media information window.
#include "form1.h"

#include "mediainfotext.h"

#if __has_include("avprobe.h")
#include "avprobe.h"
#define VCONV_HAVE_PROBE 1
#endif

#include <QFileInfo>

TAVProbe *TForm1::probe()
{
#ifdef VCONV_HAVE_PROBE
    if (TAVProbe *own = m_engine.AVProbe())
        return own;
    // Without a probe every file would pass the check unseen, so the window keeps its own.
    if (!m_ownProbe)
        m_ownProbe = std::make_shared<TAVProbe>();
    return m_ownProbe.get();
#else
    return nullptr;
#endif
}

bool TForm1::probeSource(const QString &file)
{
#ifdef VCONV_HAVE_PROBE
    TAVProbe *probe = this->probe();
    bool loaded = false;
    try {
        loaded = probe->LoadFile(file, QString());
    } catch (const std::exception &e) {
        AppendLog(QString::fromUtf8(e.what()));
    }
    if (loaded)
        return true;
    AppendLog(QString());
    AppendLog(QStringLiteral("***文件打开失败 ") + probe->LastErrorMessage());
    AppendLog(QString());
    return false;
#else
    return QFileInfo(file).isReadable();
#endif
}

void TForm1::gatherInfo(const QString &file)
{
    TMediaInfoTexts t;
#ifdef VCONV_HAVE_PROBE
    if (TAVProbe *probe = this->probe()) {
        try {
            probe->LoadFile(file, QString());
        } catch (const std::exception &e) {
            AppendLog(QString::fromUtf8(e.what()));
        }
        t.FileName = probe->GetFileName();
        t.FormatName = probe->GetFormatName();
        const QString info = probe->GetInfoText();
        t.FormatLongName = probe->GetFormatLongName();
        t.Cuts = CutInfoText(info);
        TAudioStreamInfo audio;
        probe->GetAudioStreamInfo(probe->FirstAudioStream(), audio);
        TVideoStreamInfo video;
        probe->GetVideoStreamInfo(probe->FirstVideoStream(), video);
        t.SampleRate = QString::number(audio.SampleRate);
        t.Channels = QString::number(audio.Channels);
        t.AudioBitRate = QString::number(audio.BitRate / 1000);
        t.VideoBitRate = QString::number(video.BitRate / 1000);
        t.Height = QString::number(video.Height);
        t.Width = QString::number(video.Width);
        t.FrameRate = FrameRateText(video.FrameRateNum, video.FrameRateDen);
    }
#else
    t.FileName = file;
    t.Cuts = CutInfoText(QString());
#endif
    m_infoTexts = t;
}
