// The playback engine of one open file: a demux thread fills three packet queues; a video
// thread decodes into a two-slot picture queue; a subtitle thread fills a four-slot subtitle
// queue; the audio device's callback decodes audio on demand; a refresh thread asks the play
// thread to show pictures when their time has come. Audio is the master clock whenever the file
// has audio; video follows it by shortening, lengthening or dropping frame delays.
//
// Lock order: the owner's player lock, then a picture slot's overlay lock, then the picture
// queue lock; the clock lock and the audio clock lock are leaves.
#pragma once

#include "ffholders.h"
#include "outputmath.h"
#include "packetfifo.h"
#include "playersync.h"
#include "playertypes.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <SDL2/SDL_audio.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct AVFilterContext;

// The largest amount of demuxed data held in all queues together: a few seconds of HD video.
constexpr std::int64_t MaxQueueBytes = 15 * 1024 * 1024;
// Below this much queued audio (about 1.8 s of 44.1 kHz stereo PCM-equivalent compressed data)
// the demuxer keeps reading.
constexpr std::int64_t MinAudioQueueBytes = 327680;
constexpr int MinQueuedPackets = 5;
constexpr int PictureSlotCount = 2;
constexpr int SubtitleSlotCount = 4;
// Differences of video against the master clock below this are not corrected.
constexpr double SyncThreshold = 0.01;
// Beyond this difference the clocks are taken as unrelated (a jump) and not corrected.
constexpr double NoSyncThreshold = 10.0;
constexpr int AudioBufferSamples = 1024;
constexpr int RefreshPeriodMs = 5;
constexpr int VisualisationRefreshMs = 20;
// Size of the silence played when the audio queue runs dry, so that the callback never waits.
constexpr int SilenceBytes = 1024;

struct PictureSlot
{
    double PTS = 0;    // seconds
    double ShowAt = 0; // seconds on the display clock; guarded by the picture queue lock
    std::int64_t Pos = -1;
    TFramePtr overlay; // planar YUV 4:2:0 of width x height; pixels under overlayLock
    int width = 0;
    int height = 0;
    bool Allocated = false;
    int format = -1;        // pixel format of the decoded pictures
    AVRational sar{0, 1};   // pixel aspect of the picture in the overlay
    std::mutex overlayLock; // guards the overlay's pixels
};

struct SubtitleSlot
{
    double PTS = 0;
    TSubtitle sub;
};

// The PTS choice of the video decoder: counts timestamps that fail to increase and trusts the
// kind (reordered PTS or packet DTS) that failed less often.
struct TPtsGuess
{
    std::int64_t lastPTS = PlayerNoTime;
    std::int64_t lastDTS = PlayerNoTime;
    std::int64_t ptsFaults = 0;
    std::int64_t dtsFaults = 0;

    void Reset() { *this = TPtsGuess(); }
    std::int64_t Choose(std::int64_t reorderedPTS, std::int64_t packetDTS);
};

class PlaybackState
{
public:
    PlaybackState(TCustomPlayer *owner, const QString &fileName, bool openPaused);
    ~PlaybackState();
    PlaybackState(const PlaybackState &) = delete;
    PlaybackState &operator=(const PlaybackState &) = delete;

    // Starts the demux thread and waits (serving the main thread's messages) until the file is
    // open or has failed; false on failure.
    bool Open();
    // Stops every thread and frees the streams.
    void Close();

    void RequestSeek(int flags, bool wait, std::int64_t relative, std::int64_t position);
    void TogglePause();
    // The play thread's handling of a refresh request, and of an expose or resize while
    // paused (advance false).
    void RefreshDisplay(bool advance);
    void ShowCurrentPicture();
    bool OpenVideoOutput(bool force);

    double AudioClock();
    double VideoClock();
    double MasterClock();

    bool HasVideo() const { return videoStream >= 0; }
    bool HasAudio() const { return audioStream >= 0; }
    // Copies the picture on screen into the converter; false without one.
    bool SnapshotReadSlot(class TFrameConverter &converter, std::int64_t &pts);

    TCustomPlayer *owner;
    QString FileName;

    // Control (written by the main thread, read by the workers).
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> Paused{false};
    std::atomic<bool> SeekPending{false};
    // SeekMode, SeekTarget and SeekOffset are written before SeekPending is set and read after
    // it has been seen set.
    int SeekMode = 0;
    std::int64_t SeekTarget = 0;
    std::int64_t SeekOffset = 0;

    // Input (written while opening, read-only afterwards).
    TInputFilePtr ic;
    std::int64_t StartTime = 0; // microseconds, 0 when unknown
    std::int64_t Duration = -1; // microseconds, -1 when unknown
    std::int64_t AudioStreamDuration = -1;
    bool IsImageSequence = false;
    bool IsLiveCapture = false;

    // Status.
    std::atomic<int> OpenStatus{0}; // 0 opening, 1 open, -1 failed, -2 failed and cleaned up
    std::atomic<bool> EofReported{false};
    std::atomic<bool> EndReported{false};
    std::atomic<bool> EofDone{false};
    std::atomic<bool> ReadingPacket{false};
    std::atomic<int> StepCount{0};
    std::atomic<bool> PausedBeforeSeek{false};
    std::atomic<bool> SeekFlush{false};
    std::atomic<bool> FlushSeen{false};
    std::atomic<bool> RefreshPending{false};
    // The demux thread no longer takes up seeks; the video thread no longer queues pictures.
    std::atomic<bool> ReadLoopEnded{false};
    std::atomic<bool> VideoThreadEnded{false};

    // Audio.
    int audioStream = -1;
    TCodecContextPtr audioDec; // closed under the codec lock (CloseStreamComponent)
    PacketFifo audioq;
    int audioChannels = 0;
    int audioRate = 0;
    TSdlAudioDevice audioDevice;
    std::atomic<std::int64_t> AudioCallbackTime{PlayerNoTime}; // microseconds

    // Audio visualisation.
    std::atomic<int> VisualisationMode{0};
    TSampleRing sampleRing;
    int lastWaveStart = 0; // play thread only

    // Video.
    int videoStream = -1;
    TCodecContextPtr videoDec;
    // The clockwise turn that shows the stream upright (set with videoDec); pictures leave the
    // graph turned, so the picture's size as shown swaps with a quarter turn.
    int VideoRotation = 0;
    int ShownWidth() const;
    int ShownHeight() const;
    PacketFifo videoq;
    std::atomic<double> PredictedVideoPTS{0};
    PictureSlot pictq[PictureSlotCount];
    int pictqSize = 0;   // guarded by pictqLock
    int pictqRIndex = 0; // play thread
    int pictqWIndex = 0; // video thread
    std::mutex pictqLock;
    std::condition_variable pictqCond;
    std::atomic<float> DecodeSkipRatio{1.0f};
    float DecodeSkipCounter = 0; // video thread

    // Subtitles.
    int subtitleStream = -1;
    TCodecContextPtr subtitleDec;
    PacketFifo subtitleq;
    std::atomic<bool> SubtitlesInvalidated{false};
    SubtitleSlot subpq[SubtitleSlotCount];
    int subpqSize = 0; // guarded by subpqLock
    int subpqRIndex = 0;
    int subpqWIndex = 0;
    std::mutex subpqLock;
    std::condition_variable subpqCond;

    // Set by the play thread once it runs: pictures (and the pause that follows the first two
    // of a paused opening) wait for it, so that its psPlay always comes first.
    TManualEvent PlayLoopRunning{false};

    // Output rectangle inside the output area (left and top are 0).
    std::atomic<int> outputWidth{0};
    std::atomic<int> outputHeight{0};

private:
    bool StartThread(std::thread &thread, std::function<void()> body);

    // Demux (playbackdemux.cpp).
    void DemuxThread();
    bool OpenInput();
    void ReadLoop();
    void DoSeek();
    bool OpenStreamComponent(int index);
    void CloseStreamComponent(int index);
    void CloseInput();
    static int InterruptCallback(void *opaque);

    // Video (playbackvideo.cpp).
    void VideoThread();
    int GetVideoFrame(AVFrame *frame);
    int OutputPicture(AVFrame *frame, double pts, std::int64_t pos);
    int QueuePicture(AVFrame *frame, double pts, std::int64_t pos);
    double ComputeTargetTime(double pts);
    void FlushVideo();
    void SubtitleThread();
    void FreeSubtitle(int index);
    void AdvanceSubtitles();
    void BlendSubtitles(PictureSlot &slot);
    void ShowWaveForm();
    void RefreshThread();

    // Audio (playbackaudio.cpp).
    bool OpenAudioDevice();
    static void AudioCallback(void *opaque, Uint8 *stream, int len);
    void FillAudio(Uint8 *stream, int len);
    int DecodeAudio();

    // Demux state, demux thread only.
    bool m_demuxPausedState = false;
    std::atomic<int> m_demuxPauseResult{0};
    bool m_readErrorReported = false;
    bool m_inputEnded = false;

    // Clocks: guarded by m_clockLock.
    std::mutex m_clockLock;
    double m_displayTimer = 0;
    double m_previousPicturePTS = 0;
    double m_previousDelay = 0;
    double m_shownPTS = 0;
    double m_shownPTSDrift = 0;
    std::int64_t m_shownPosition = -1;

    // Audio decoding: the callback thread only, except the clock pair below.
    TPacketPtr m_audioPacket;
    TFramePtr m_audioFrame;
    TSwrContextPtr m_swr;
    int m_swrFormat = -1;
    int m_swrRate = 0;
    AVChannelLayout m_swrLayout{};
    bool m_audioPacketPending = false;
    std::vector<std::uint8_t> m_audioBuffer;
    std::vector<std::uint8_t> m_silence;
    const std::uint8_t *m_audioData = nullptr;
    int m_audioSize = 0;
    int m_audioIndex = 0;
    // Guards m_audioTime and m_audioUnplayed, read by the clocks of other threads.
    std::mutex m_audioClockLock;
    double m_audioTime = 0;
    int m_audioUnplayed = 0;

    // Video decoding, video thread only.
    bool m_videoDrained = false;
    bool m_videoDraining = false;
    TPtsGuess m_ptsGuess;
    TFilterGraphPtr m_graph;
    AVFilterContext *m_bufferSrc = nullptr;
    AVFilterContext *m_bufferSink = nullptr;
    int m_graphWidth = 0, m_graphHeight = 0, m_graphFormat = -1;

    // Display, play thread only.
    TSwsContextPtr m_displaySws;
    // The picture on screen: a reference to the overlay last shown, so that a snapshot gets
    // that picture even after its slot has been handed back to the video thread (which then
    // writes into fresh buffers). Guarded by m_shownLock.
    std::mutex m_shownLock;
    TFramePtr m_shownFrame;
    double m_shownFramePTS = 0;
    AVRational m_shownSar{0, 1};
    bool ShowFrame(AVFrame *picture, AVRational sar, double pts);
    bool ConfigureVideoGraph(const AVFrame *frame);
    void FreeVideoGraph();

    std::thread m_demuxThread;
    std::thread m_videoThread;
    std::thread m_subtitleThread;
    std::thread m_refreshThread;
};
