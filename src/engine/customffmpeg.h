// One task's conversion context: the option state of a command-line style converter, its opened
// input and output files, and the transcode loop.
//
// The stage types own their FFmpeg objects: TInputFile and its TInputStreams (inputfile.h),
// TOutputFile (outputfile.h) and TOutputStream (outputstream.h). They are made by
// inputsetup.cpp (opening the input) and outputsetup.cpp (outputs and their streams), joined
// into a run by runsetup.cpp (stream choice, codecs, filter graph, headers) and run by
// transcodeloop.cpp (the packet loop and progress), audioout.cpp / videoout.cpp (encoding) and
// taskthread.cpp (start, run, stop, termination).
#pragma once

#include "ffmpegexception.h"
#include "ffmpeglogger.h"
#include "ffrecords.h"
#include "optionstate.h"

#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVBSFContext;
class TRunState;
class TAmrNbEncoder;
class TInputFile;
class TOutputFile;
struct TInputStream;
struct TOutputStream;
struct AVPacket;
struct AVSubtitle;
struct AVStream;
struct AVInputFormat;
struct AVOutputFormat;
class QByteArray;

// How a subtitle track reaches an output: unchanged, re-encoded in the container's text format,
// or not at all.
enum class TSubtitleWay { Copy, Encode, LeaveOut };

// Decoders named for the next input, by media type; null where none is named.
using TNamedDecoders = std::array<const AVCodec *, AVMEDIA_TYPE_NB>;

// Starts a task's worker thread; true when it runs (or already ran). Tests put a failing one in
// place of the real one to see a batch through a system that gives no more threads; null puts
// the real one back. Returns the one it replaced.
using TThreadStart = bool (*)(QThread &thread, QThread::Priority priority);
TThreadStart SetThreadStart(TThreadStart start);

class TCustomFFmpeg
{
public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg &) = delete;
    TCustomFFmpeg &operator=(const TCustomFFmpeg &) = delete;

    // Option state (options.cpp, genericoptions.cpp, presets.cpp).
    void ResetOptions();
    void ApplyOption(const std::string &name, const std::string &value);
    bool SetGenericOption(const std::string &name, const std::string &value);
    void ApplyPreset(const std::string &kind, const std::string &nameOrFile);
    void ApplyTargetPreset(const std::string &target, const std::string &norm,
                           const std::string &fallbackNorm);

    // Inputs and outputs. On failure the error text says why.
    bool OpenInputFile(const QString &fileName);
    int OpenOutputFile(const QString &fileName, bool join);
    // One more stream of `type` for `output`, made from the pending option state; raises
    // FFmpegException on failure.
    void NewStream(TOutputFile &output, AVMediaType type);
    void NewVideoStream(TOutputFile &output) { NewStream(output, AVMEDIA_TYPE_VIDEO); }
    void NewAudioStream(TOutputFile &output) { NewStream(output, AVMEDIA_TYPE_AUDIO); }
    void NewSubtitleStream(TOutputFile &output) { NewStream(output, AVMEDIA_TYPE_SUBTITLE); }
    // "newvideo", "newaudio", "newsubtitle": one more stream for the last opened output.
    void NewStreamOption(AVMediaType type);
    QString ErrorText() const { return m_errorText; }

    int InputCount() const { return int(m_inputs.size()); }
    int OutputCount() const { return int(m_outputs.size()); }
    AVFormatContext *InputContext(int index) const;
    QString InputFileName(int index) const;
    AVFormatContext *OutputContext(int index) const;
    // Microseconds, -1 when unknown: the longest input, or the recording time once set.
    std::int64_t ExpectedDuration() const { return m_expectedDuration; }
    void SetExpectedDuration(std::int64_t value) { m_expectedDuration = value; }

    // Running (taskthread.cpp).
    // Starts the task: in thread mode returns its (not yet started) worker thread, otherwise
    // runs it to its end and returns null.
    QThread *Start(bool threadMode, int priority);
    // Starts the worker that Start returned. False when the system gave no thread: the task
    // has then ended (OnTerminate) with that as its failure.
    bool StartWorker(QThread::Priority priority);
    void Run();
    void Terminate();
    void RequestStop(bool wait);
    void Stop(bool wait);
    // Pause takes effect between two packets of the loop, so that a paused task holds no lock.
    void Pause();
    void Resume();
    bool Running() const { return m_running; }
    bool Terminated() const { return m_terminated; }
    bool Finished() const { return m_finished; }
    bool HasException() const { return m_exception; }
    QString ExceptionMessage() const { return m_exceptionMessage; }
    // Microseconds of its longest output stream that the last run wrote, -1 before a run's end.
    std::int64_t ConvertedDuration() const { return m_convertedDuration; }
    bool StopRequested() const { return m_stopRequested; }

    // Progress interval in microseconds.
    void SetProgressInterval(std::int64_t value) { m_progressInterval = value; }
    void SetVerbosity(int value);
    int Verbosity() const;

    // Preview flags, changed by the component at any time.
    void SetPreviewFlags(bool preview, bool previewBitmap);

    // Callbacks to the component; empty until the component sets them.
    std::function<void(TCustomFFmpeg *, PHookInfo)> DoCustomHook;
    std::function<void(TCustomFFmpeg *, const TPreviewInfo &)> DoPreviewBitmap;
    std::function<void(TCustomFFmpeg *, PProgressInfo)> DoProgress;
    std::function<void(TCustomFFmpeg *)> DoTerminate;

    TOptionState m_opt;

protected:
    friend class TRunState;

    // Input set-up (inputsetup.cpp).
    const AVInputFormat *TakeInputFormat();
    void ClearPendingCodecNames();
    // Stream analysis; false when it finds no stream it can describe.
    bool AnalyseInput(TInputFile &input);
    void SeekInput(TInputFile &input);
    // One TInputStream with its decoder context per stream; false when a context cannot be had.
    bool AddInputStreams(TInputFile &input, const TNamedDecoders &named);
    // The input's picture and sound become the defaults of the outputs that follow.
    void TakeVideoDefaults(const AVStream *st, AVCodecContext *dec);
    void TakeAudioDefaults(AVCodecContext *dec);

    // Output set-up (outputsetup.cpp). TakeOutputFormat says in the error text why it found
    // no format.
    const AVOutputFormat *TakeOutputFormat(const QByteArray &fileName);
    std::array<bool, AVMEDIA_TYPE_NB> WantedStreamTypes(const AVOutputFormat *format) const;
    void SetOutputMetadata(AVFormatContext *oc);
    void SetMuxerOptions(AVFormatContext *oc);
    // The output's tracks beyond its first video and audio stream, and the sources of all
    // (tracks.cpp): the chosen sound track, every track with "all_tracks", the cover picture of
    // music, subtitles kept, converted, burnt in or left out. kinds are the per-kind options as
    // they stood before the first streams were made. Raises FFmpegException for a track or
    // subtitle file that cannot be had.
    void ChooseTracks(TOutputFile &output, const std::array<bool, AVMEDIA_TYPE_NB> &use,
                      const std::array<TStreamKindOptions, AVMEDIA_TYPE_NB> &kinds);
    TInputStream *ChosenAudioTrack(const std::vector<TInputStream *> &tracks) const;
    TInputStream *ChosenSubtitleTrack(const std::vector<TInputStream *> &tracks) const;
    TSubtitleWay SubtitleWay(const AVOutputFormat *format, const TInputStream &source) const;
    void NewTrackStream(TOutputFile &output, AVMediaType type, TInputStream *source,
                        const TStreamKindOptions &kind);
    void BurnSubtitles(TOutputFile &output, const std::vector<TInputStream *> &tracks);
    static void CheckSubtitleFile(const QString &fileName);
    // Adds the subtitle file as one more input and returns its text track, kept as the output's
    // subtitle track.
    TInputStream *OpenSubtitleFile(const QString &fileName);
    // Creates (or truncates) the files of the outputs, just before their headers are written.
    void OpenOutputFiles();

    // Run body (runsetup.cpp, transcodeloop.cpp, videoout.cpp, audioout.cpp).
    void Transcode();
    // The run set-up, in this order (runsetup.cpp).
    void PrepareConversion();
    void BindInputStreams();
    // Every output has a stream, and the stream maps fit them.
    void CheckOutputs() const;
    // A source (and a sync stream) for every output stream, from the maps or by type.
    void MapOutputStreams();
    TInputStream *FindInputStream(int file, int stream) const;
    TInputStream *ChooseSource(AVMediaType type) const;
    void SetUpStreamCopy(TOutputStream &ost);
    void CheckCopyAllowed(const TOutputStream &ost) const;
    void SetUpEncoding(TOutputStream &ost);
    void SetUpVideoEncoding(TOutputStream &ost);
    // The steps before cropping and scaling, each its own piece of filter text (picturesteps.cpp).
    void ChoosePictureSteps(TOutputStream &ost);
    std::string StillPictureStep(const TOutputStream &ost) const;
    std::string DeinterlaceStep(const TOutputStream &ost) const;
    std::string RotationStep(const TOutputStream &ost) const;
    std::string ToneMapStep(const TOutputStream &ost) const;
    void SetColourTags(TOutputStream &ost) const;
    // A stream copy keeps the source's display turn where the container holds one.
    void KeepRotation(TOutputStream &ost) const;
    void SetUpPassLog(TOutputStream &ost);
    // Picture subtitles burnt into an output stream (burntsubtitles.cpp): the track decoded
    // for them and their canvas at set-up; each decoded subtitle drawn on a canvas of its own,
    // and the one due handed to the filter graph with every picture.
    void PrepareBurntSubtitles(TOutputStream &ost);
    void QueueBurntSubtitle(TOutputStream &ost, const AVSubtitle &sub, std::int64_t packetDuration);
    void FeedBurntSubtitle(TOutputStream &ost, std::int64_t pts);
    // Encoders and decoders, under the process-wide codec lock.
    void OpenCodecs();
    void OpenEncoder(TOutputStream &ost);
    void OpenDecoder(TInputStream &ist);
    void TakeSubtitleHeader(TOutputStream &ost);
    [[noreturn]] void CodecFailure(const QString &stage, const QString &text);
    void StartInputClocks();
    void CopyMetadataMaps();
    void CopyChapters();
    void SetUpBitStreamFilters();
    void WriteHeaders();
    void LogStreamMapping();
    int indexOfOutput(const TOutputStream &ost) const;
    // One turn of the packet loop: the input to read next (-1: none now), waiting for inputs
    // that had nothing to give, the size limit, reading, and the packet's way to the outputs.
    int ChooseInputFile(double *runawayTime);
    bool WaitForInput();
    bool OutputSizeReached() const;
    int ReadPacket(int fileIndex, AVPacket *pkt);
    // False when the packet went nowhere (no stream wants it, past the recording time).
    bool HandlePacket(int fileIndex, AVPacket *pkt);
    TInputStream *WantedStream(int fileIndex, const AVPacket &pkt) const;
    void ShiftTimestamps(TInputStream &ist, int fileIndex, AVPacket *pkt);
    void CloseDiscontinuity(TInputStream &ist, int formatFlags, AVPacket *pkt);
    void ReportDecodingError(const TInputStream &ist);
    void ReportIfDue(int fileIndex);
    // Drains decoders and encoders, writes the trailers and the final report.
    void FinishRun(double runawayTime, double knownDuration);
    void WriteTrailers();
    bool ProcessPacket(TInputStream &ist, AVPacket *pkt);
    void EmulateRate(const TInputStream &ist) const;
    void CopyPacket(TInputStream &ist, AVPacket *pkt);
    bool DecodeSubtitle(TInputStream &ist, AVPacket *pkt);
    bool DecodeFrames(TInputStream &ist, AVPacket *pkt);
    void VideoFrameDecoded(TInputStream &ist, AVFrame *frame);
    void AudioFrameDecoded(TInputStream &ist, AVFrame *frame);
    void DecodedVideo(TInputStream &ist, AVFrame *frame);
    // A decoded frame before the clip's start, of the output's "ss" or of the input's seek.
    bool BeforeClipStart(const TInputStream &ist) const;
    // (Re)builds the output stream's scaler or filter graph when the picture's size or pixel
    // format is not what they were built for (videoscaling.cpp).
    void MatchVideoInput(TOutputStream &ost, TInputStream &ist, const AVFrame *frame);
    void RebuildFilterGraph(TOutputStream &ost, TInputStream &ist, const AVFrame *frame);
    void RebuildScaler(TOutputStream &ost, int width, int height, AVPixelFormat format);
    // Hands what the output's filter graph has ready to the encoder, timed in microseconds.
    void TakeFilteredPictures(TOutputStream &ost, TInputStream &ist);
    // Pictures a filter graph still holds at the end (a deinterlacer keeps one back).
    void FlushFilterGraphs();
    void DoVideoOut(TOutputStream &ost, TInputStream &ist, AVFrame *frame);
    long FramesToWrite(TOutputStream &ost, const TInputStream &ist, const AVFrame &frame);
    // Crops (into `cropped`) and scales a picture for an output without a filter graph.
    AVFrame *ShapePicture(TOutputStream &ost, AVFrame *frame, TFramePtr &cropped);
    void WriteVideoFrames(TOutputStream &ost, const TInputStream &ist, const AVFrame &picture,
                          long frames);
    void EncodeVideoFrame(TOutputStream &ost, AVFrame *frame);
    void DoAudioOut(TOutputStream &ost, TInputStream &ist, AVFrame *frame);
    void MatchResampler(TOutputStream &ost, const AVFrame *frame, const AVChannelLayout &inLayout);
    // Returns the samples to drop from the front of the block.
    int SyncAudio(TOutputStream &ost, TInputStream &ist, const AVFrame *frame);
    void AddSilence(TOutputStream &ost, int samples);
    bool ResampleIntoFifo(TOutputStream &ost, const AVFrame *frame, int channels, int skip);
    void EncodeAudioFifo(TOutputStream &ost, bool flushing);
    void EncodeAmrFrame(TOutputStream &ost, const AVFrame *frame);
    void FlushAudio(TOutputStream &ost);
    void DoSubtitleOut(TOutputStream &ost, TInputStream &ist, AVSubtitle *sub);
    void DoStreamCopy(TOutputStream &ost, TInputStream &ist, AVPacket *pkt);
    // Drains the encoder's finished packets into the output.
    void ReceivePackets(TOutputStream &ost);
    int ReadQualityStats(TOutputStream &ost, const AVPacket &pkt);
    void WritePacket(TOutputStream &ost, AVPacket *pkt);
    bool FilterPacket(TOutputStream &ost, AVPacket *pkt);
    void RepairTimestamps(TOutputStream &ost, AVFormatContext *oc, AVPacket *pkt);
    // Output time (seconds) past which a run is taken to run away, 0 when there is no bound;
    // *knownDuration receives the input duration it is based on.
    double RunawayLimit(double *knownDuration) const;
    void FlushEncoders();
    void PrintReport(bool final, int fileIndex);
    bool ReportVideo(TProgressInfo &info, QString &text, bool final) const;
    void WriteVideoStats(TOutputStream &ost, int frameSize, int pictureType);
    // Picture hooks (OnCustomHook, frame-hook modules) before encoding, preview after.
    void PreProcessPicture(const TInputStream &ist, AVFrame *frame);
    AVFrame *WorkingPicture(const TInputStream &ist, const AVFrame *frame, bool *deinterlaced);
    // Returns whether the hooks stop.
    bool RunCustomHook(const TInputStream &ist, AVFrame *picture, std::int64_t pts);
    void FeedPreview(const TOutputStream &ost, AVFrame *frame, std::int64_t pts);
    void ShowPreview(const TOutputStream &ost, bool toBitmap, std::int64_t pts);
    // Closes files (deleting outputs left empty, and every output this task wrote when its run
    // failed) and frees everything the task opened.
    void CleanUp();
    void CloseCodecs();
    void WaitWhilePaused();

    std::vector<std::unique_ptr<TInputFile>> m_inputs;
    std::vector<std::unique_ptr<TOutputFile>> m_outputs;
    std::int64_t m_expectedDuration = -1;
    QString m_errorText;

    std::unique_ptr<TRunState> m_run;

    // Run flags: written by the thread that runs the task and read by the component's thread.
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_exception{false};
    QString m_exceptionMessage; // written before m_terminated is set
    // Set by Run when the conversion failed without a stop request: CleanUp then removes the
    // partial outputs, which have no index and would not play.
    bool m_removePartialOutputs = false;
    std::int64_t m_progressInterval = 500000;
    std::atomic<bool> m_preview{false};
    std::atomic<bool> m_previewBitmap{false};
    bool m_videoHook = false; // OnCustomHook wanted for this task

    // Worker and pause state. m_stateLock guards m_paused and m_worker.
    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    bool m_paused = false;
    std::unique_ptr<QThread> m_worker;
    // Set while the worker is inside Run (the run event); waited on by RequestStop.
    std::atomic<bool> m_inRun{false};
    std::atomic<bool> m_terminating{false};
    std::unique_ptr<QThread> m_terminateThread;

public:
    void SetVideoHook(bool value) { m_videoHook = value; }
    void CleanUpNeverStarted() { CleanUp(); }
    // Why the last SetOutputFile of the component failed; a task that has no output when it
    // starts ends with this message (or the general one when no output was ever refused).
    void SetOutputFailure(const QString &message) { m_outputFailure = message; }
    // A task waiting for its turn may let its files go, so that a long list holds open no more
    // than the tasks that run. `remake` makes them again, in the task's own thread when it
    // starts; it raises FFmpegException when the source no longer opens as it did.
    void LetFilesGo(std::function<void(TCustomFFmpeg &)> remake);
    bool FilesLetGo() const { return bool(m_remake); }
    // Makes the files again now; raises as `remake` does.
    void TakeFilesBack();
    // The task's position in its component, which the log names as the owner of its lines.
    void SetLogTask(int index) { m_logTask = index; }
    // A log line of this task, said by the task itself or by one of its stages (enginelog.h).
    void Log(TLogLevel level, const QString &text) const;
    void Log(const QString &stage, TLogLevel level, const QString &text) const;

private:
    // Why the task cannot run with the files it has, empty when it can.
    QString StartFailure() const;

    QString m_outputFailure;
    std::function<void(TCustomFFmpeg &)> m_remake;
    // The input is being opened a second time: its description was logged at the first.
    bool m_remaking = false;
    // Why a task started on a worker cannot run; the worker reports it, not the starting thread.
    QString m_startFailure;
    std::atomic<std::int64_t> m_convertedDuration{-1};
    int m_logTask = -1;
};
