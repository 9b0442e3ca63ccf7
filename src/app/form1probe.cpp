// The main window's use of the engine's probe: checking a source before it is added and
// gathering the texts of the media information window.
#include "form1.h"

#include "mediainfotext.h"

#include "avprobe.h"
#include "ffapi.h"
#include "streamsource.h"
#include "tracklist.h"

TAVProbe *TForm1::probe()
{
    return m_engine.AVProbe();
}

// Stream sources pass without being opened. Any other file must load in the probe: an exception
// counts as a failed load and its text is logged first, and a failure logs the probe's own error
// between two empty lines, then returns false.
bool TForm1::probeSource(const QString &file)
{
    // A pipe or a device gives its data once: the conversion is its only reader.
    if (IsStreamSource(file))
        return true;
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
}

// Fills a fresh set of texts and assigns it whole at the end, so texts from an earlier file never
// remain; without a probe the window gets empty texts.
void TForm1::gatherInfo(const QString &file)
{
    TMediaInfoTexts t;
    if (TAVProbe *probe = this->probe()) {
        try {
            // Reading a pipe or a device here would take its data from the conversion.
            if (IsStreamSource(file))
                probe->Close();
            else
                probe->LoadFile(file, QString());
        } catch (const std::exception &e) {
            // The texts below are still read from whatever the probe holds after the failed load.
            AppendLog(QString::fromUtf8(e.what()));
        }
        // For a stream source the probe was closed, so the name comes from the argument.
        t.FileName = IsStreamSource(file) ? file : probe->GetFileName();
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
        // Integer division keeps whole thousands: 128000 becomes "128", 999 becomes "0".
        t.AudioBitRate = QString::number(audio.BitRate / 1000);
        t.VideoBitRate = QString::number(video.BitRate / 1000);
        t.Height = QString::number(video.Height);
        t.Width = QString::number(video.Width);
        t.FrameRate = FrameRateText(video.FrameRateNum, video.FrameRateDen);
        t.Streams = StreamLines(info);
        // Each caption's keys are tried in order; the first key with a non-empty value gives that
        // caption's only tag, and captions without one add nothing.
        if (const AVFormatContext *context = probe->FormatContext())
            for (const TMetadataCaption &c : MetadataCaptions())
                for (const QString &key : c.Keys) {
                    const AVDictionaryEntry *e =
                        ff::av_dict_get(context->metadata, key.toUtf8().constData(), nullptr, 0);
                    if (e && e->value && *e->value) {
                        t.Tags << c.Caption + QStringLiteral("：") + QString::fromUtf8(e->value);
                        break;
                    }
                }
        t.Rotation = QString::number(video.Rotation) + QStringLiteral("°");
        // Any track that is not audio is labeled as a subtitle.
        for (const TTrackInfo &track : ListTracks(probe->FormatContext()))
            t.Tracks << (track.Audio ? QStringLiteral("音轨 ") : QStringLiteral("字幕 ")) +
                            TrackItem(track);
    }
    m_infoTexts = t;
}
