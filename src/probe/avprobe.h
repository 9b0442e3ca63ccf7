// The probe: opens a media file, reads its container and stream parameters without decoding, and
// describes them as records and as a multi-line information text.
#pragma once

#include "ffbasecomponent.h"
#include "ffholders.h"

#include <QString>

#include <cstdint>

struct TFileStreamInfo
{
    std::int64_t StartTime = -1; // microseconds
    std::int64_t Duration = -1;  // microseconds
    std::int32_t BitRate = -1;   // bit/s
    std::int64_t Timestamp = -1; // seconds since 1970-01-01 UTC
    std::int32_t Year = -1;
    std::int32_t Track = -1;
    QString Title;
    QString Author;
    QString Copyright;
    QString Comment;
    QString Album;
    QString Genre;
};

struct TAudioStreamInfo
{
    QString Language;
    QString CodecName;
    std::int64_t StartTime = -1; // in the stream's time base
    std::int64_t StartTimeUS = -1;
    std::int64_t Duration = -1; // in the stream's time base
    std::int64_t DurationUS = -1;
    std::int32_t BitRate = -1;
    std::int32_t Channels = -1;
    std::int32_t SampleRate = -1;
    std::int32_t SampleFormat = -1; // AVSampleFormat
};

struct TVideoStreamInfo
{
    QString Language;
    QString CodecName;
    std::int64_t StartTime = -1;
    std::int64_t StartTimeUS = -1;
    std::int64_t Duration = -1;
    std::int64_t DurationUS = -1;
    std::int32_t BitRate = -1;
    std::int32_t Height = -1;
    std::int32_t Width = -1;
    float DisplayAspectRatio = -1.0f;
    std::int32_t PixelFormat = -1; // AVPixelFormat
    std::int32_t FrameRateNum = -1;
    std::int32_t FrameRateDen = -1;
    // Clockwise turn that shows the picture upright (0, 90, 180, 270); Width and Height are
    // those of the stored picture.
    std::int32_t Rotation = 0;
};

class TCustomAVProbe : public TFFBaseComponent
{
public:
    TCustomAVProbe();
    ~TCustomAVProbe() override;
    TCustomAVProbe(const TCustomAVProbe &) = delete;
    TCustomAVProbe &operator=(const TCustomAVProbe &) = delete;

    // Opens fileName (formatName forces the input format; empty lets the libraries detect it).
    // Throws FFmpegException when the libraries are not loaded.
    bool LoadFile(const QString &fileName, const QString &formatName = QString());

    virtual void Refresh();
    // Describes a context the caller has opened and keeps owning.
    virtual void AttachContext(AVFormatContext *context);
    virtual void Close();

    // A negative stream index means the first stream of that type. All three report and return
    // false, leaving the "unknown" values, without a file or with a stream that does not fit.
    bool GetFileStreamInfo(TFileStreamInfo &info);
    bool GetAudioStreamInfo(int streamIndex, TAudioStreamInfo &info);
    bool GetVideoStreamInfo(int streamIndex, TVideoStreamInfo &info);

    QString GetInfoText();
    QString GetFileName();
    QString GetFormatName();
    QString GetFormatLongName();

    AVFormatContext *FormatContext() const { return m_context; }
    bool OwnsContext() const { return bool(m_ownedContext); }
    QString LastErrorMessage() const { return m_lastErrorMessage; }
    QString ForcedFormat() const { return m_forcedFormat; }
    std::int64_t FileSize() const { return m_fileSize; }
    int StreamCount() const { return m_streamCount; }
    int ProgramCount() const { return m_programCount; }
    int AudioStreamCount() const { return m_audioStreamCount; }
    int VideoStreamCount() const { return m_videoStreamCount; }
    int SubtitleStreamCount() const { return m_subtitleStreamCount; }
    int FirstAudioStream() const { return m_firstAudioStream; }
    int FirstVideoStream() const { return m_firstVideoStream; }
    int FirstSubtitleStream() const { return m_firstSubtitleStream; }

protected:
    // Logs text at the FFmpeg level (16 error, 24 warning) with the probe as sender and keeps it
    // as the last error.
    void report(int ffmpegLevel, const QString &text);

private:
    AVStream *checkedStream(int streamIndex, int mediaType, int firstOfType);
    QString streamBlock(int index);
    QString metadataBlock(const struct AVDictionary *metadata, const QString &indent);

    // The context described: the one LoadFile opened (and owns) or one a caller attached.
    AVFormatContext *m_context = nullptr;
    TInputFilePtr m_ownedContext;
    QString m_lastErrorMessage;
    QString m_forcedFormat;
    std::int64_t m_fileSize = -1;
    int m_streamCount = -1;
    int m_programCount = -1;
    int m_audioStreamCount = -1;
    int m_videoStreamCount = -1;
    int m_subtitleStreamCount = -1;
    int m_firstAudioStream = -1;
    int m_firstVideoStream = -1;
    int m_firstSubtitleStream = -1;
};

// The probe the components create. It may hold a decoder context, a packet and a frame for a
// caller that decodes through it; Close releases them.
class TAVProbe : public TCustomAVProbe
{
public:
    TAVProbe();
    ~TAVProbe() override;

    void Refresh() override;
    void Close() override;

private:
    TCodecContextPtr m_decoder;
    TPacketPtr m_packet;
    TFramePtr m_frame;
};

// The description of a stream's codec: decoder name and long name, or what the stream says of
// itself when no decoder is known.
QString CodecDescription(const AVStream *stream);
