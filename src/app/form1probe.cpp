// The main window's use of the engine's probe: checking a source before it is added and
// gathering the texts of the media information window.
#include "form1.h"

#include "mediainfotext.h"

#if __has_include("avprobe.h")
#include "avprobe.h"
#define VCONV_HAVE_PROBE 1
#endif

#include <QFileInfo>

bool TForm1::probeSource(const QString &file)
{
#ifdef VCONV_HAVE_PROBE
    TAVProbe *probe = m_engine.AVProbe();
    if (!probe)
        return true;
    if (probe->LoadFile(file, QString()))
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
    if (TAVProbe *probe = m_engine.AVProbe()) {
        probe->LoadFile(file, QString());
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
