// Opening a playback, the demux thread, seeking, pausing and the streams' decoders.
#include "playback.h"

#include "avprobe.h"
#include "errortext.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "ffplay.h"
#include "mainthread.h"
#include "rotation.h"
#include "unicodeprotocol.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Seconds on the same monotonic clock whose microsecond value the audio callback stores.
double Now()
{
    return double(ff::av_gettime_relative()) / 1000000.0;
}

// Waits for the demux thread's verdict; the main thread keeps serving hand-overs meanwhile,
// since the demux thread's log lines wait for it.
void WaitWhile(const std::function<bool()> &condition)
{
    while (condition()) {
        ProcessMainThreadMessages();
        SleepMs(10);
    }
}

} // namespace

// std::thread reports a failed start only by throwing system_error. This turns that into a false
// return plus a recorded error, so callers can unwind.
bool PlaybackState::StartThread(std::thread &thread, std::function<void()> body)
{
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error &) {
        owner->SetLastError(QStringLiteral("SDL_CreateThread() failed."), true);
        return false;
    }
}

PlaybackState::PlaybackState(TCustomPlayer *owner_, const QString &fileName, bool openPaused)
    : owner(owner_)
    , FileName(fileName)
{
    if (openPaused) {
        Paused = true;
        StepCount = 1;
    }
    // The silence buffer is allocated once, here, so the audio callback never allocates when the
    // queue runs dry.
    m_silence.assign(SilenceBytes, 0);
}

PlaybackState::~PlaybackState()
{
    Close();
}

// The demux thread sets OpenStatus while the main thread polls it and keeps serving its messages.
// On success the refresh thread starts too. On failure the second wait lasts until the demux
// thread has cleaned up and moved the status to -2, and only then does Close join it.
bool PlaybackState::Open()
{
    if (!StartThread(m_demuxThread, [this] { DemuxThread(); }))
        return false;
    WaitWhile([this] { return OpenStatus == 0; });
    if (OpenStatus == 1) {
        // This replaces the mode 2 that OpenInput set for a file without video; here it becomes 1
        // unless the display is disabled.
        if (!HasVideo() && !owner->m_disableDisplay)
            VisualisationMode = 1;
        if (StartThread(m_refreshThread, [this] { RefreshThread(); }))
            return true;
        // Close sets StopRequested, which the demux thread waits for before it ends, so the join
        // here completes.
        Close();
        return false;
    }
    WaitWhile([this] { return OpenStatus == -1; });
    Close();
    return false;
}

// StopRequested is set first so InterruptCallback aborts blocking I/O and the demux thread leaves
// its idle loop. That thread's CloseInput joins the video and subtitle threads and closes the
// audio device, so only the refresh thread is joined here. Picture slots and the shown frame are
// freed only after the threads that write them have stopped.
void PlaybackState::Close()
{
    StopRequested = true;
    if (m_demuxThread.joinable())
        m_demuxThread.join();
    if (m_refreshThread.joinable())
        m_refreshThread.join();
    for (PictureSlot &slot : pictq) {
        slot.overlay.reset();
        slot.Allocated = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_shownLock);
        m_shownFrame.reset();
    }
    m_displaySws.reset();
}

// Polled by the demuxing library during blocking I/O. A nonzero result makes it give up, which is
// how a stop request cuts short a stalled open or read.
int PlaybackState::InterruptCallback(void *opaque)
{
    return static_cast<PlaybackState *>(opaque)->StopRequested.load() ? 1 : 0;
}

// This thread owns the input. It opens it, runs the read loop, then idles until a stop is
// requested, so teardown through CloseInput happens on this thread whether the open succeeded or
// failed.
void PlaybackState::DemuxThread()
{
    if (OpenInput()) {
        // The probe reads the context here, before the read loop uses it.
        owner->m_probe->AttachContext(ic.get());
        OpenStatus = 1;
        ReadLoop();
        ReadLoopEnded = true;
        while (!StopRequested)
            SleepMs(100);
    }
    // On failure the status goes to -1 before cleanup and to -2 after it, which is what Open's
    // second wait watches for. A successful open keeps 1.
    const bool failed = OpenStatus != 1;
    if (failed)
        OpenStatus = -1;
    CloseInput();
    if (failed)
        OpenStatus = -2;
}

bool PlaybackState::OpenInput()
{
    TDictionary options;
    // Forces a frame size on inputs that take one, passed as a string such as 640x480.
    if (owner->m_frameWidth > 0 && owner->m_frameHeight > 0)
        ff::av_dict_set(options.address(), "video_size",
                        QString::asprintf("%dx%d", owner->m_frameWidth, owner->m_frameHeight)
                            .toLatin1()
                            .constData(),
                        0);
    AVFormatContext *context = ff::avformat_alloc_context();
    if (!context) {
        owner->SetLastError(QStringLiteral("av_mallocz() failed."), true);
        return false;
    }
    // Set before the open so that a stop request can interrupt the open itself and the stream
    // probing.
    context->interrupt_callback.callback = &PlaybackState::InterruptCallback;
    context->interrupt_callback.opaque = this;
    // The open takes the context over: a failed one frees it itself.
    const int rc = OpenInputFile(&context, ToFFmpegFileName(FileName), nullptr, options.address());
    if (rc < 0) {
        owner->SetLastError(FileName + QStringLiteral(": ") + ErrorDescription(rc), false);
        return false;
    }
    ic.reset(context);
    int found;
    {
        // Probing may open codecs, so it runs under the process-wide codec lock.
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        found = ff::avformat_find_stream_info(ic.get(), nullptr);
    }
    if (found < 0) {
        owner->SetLastError(
            QString::asprintf("%s: could not find codec parameters", FileName.toUtf8().constData()),
            false);
        return false;
    }
    // Clears an end-of-file flag that probing may have left set on the I/O context before reading
    // starts.
    if (ic->pb)
        ic->pb->eof_reached = 0;
    const char *name = ic->iformat ? ic->iformat->name : "";
    // For image-sequence input, ReadLoop does not log the end of file.
    IsImageSequence = qstrcmp(name, "image2") == 0;
    IsLiveCapture = qstrcmp(name, "vfwcap") == 0 || qstrcmp(name, "vfwcapture") == 0;
    // An unknown start time becomes 0 and an unknown duration -1, both in microseconds.
    StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

    // Of each kind, the library's best stream, which ranks by the frames seen while probing.
    int best[AVMEDIA_TYPE_NB];
    for (int &b : best)
        b = -1;
    // Every stream is discarded until its decoder opens, so the demuxer does not hand out packets
    // that nothing reads.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
    const struct
    {
        AVMediaType type;
        bool wanted;
    } kinds[] = {
        // clang-format off
        {AVMEDIA_TYPE_AUDIO,    !owner->m_disableAudio},
        {AVMEDIA_TYPE_VIDEO,    !owner->m_disableVideo},
        {AVMEDIA_TYPE_SUBTITLE, !owner->m_disableVideo},
        // clang-format on
    };
    // Subtitles are wanted only together with video. A negative result from av_find_best_stream,
    // meaning nothing fitted, is clamped to -1.
    for (const auto &kind : kinds)
        if (kind.wanted)
            best[kind.type] =
                std::max(-1, ff::av_find_best_stream(ic.get(), kind.type, -1, -1, nullptr, 0));
    // Audio opens first. A component that fails to open only leaves its stream index at -1; the
    // open fails below only when neither audio nor video is left.
    if (best[AVMEDIA_TYPE_AUDIO] >= 0)
        OpenStreamComponent(best[AVMEDIA_TYPE_AUDIO]);
    if (best[AVMEDIA_TYPE_VIDEO] >= 0)
        OpenStreamComponent(best[AVMEDIA_TYPE_VIDEO]);
    if (best[AVMEDIA_TYPE_SUBTITLE] >= 0)
        OpenStreamComponent(best[AVMEDIA_TYPE_SUBTITLE]);
    if (videoStream < 0 && !owner->m_disableDisplay)
        VisualisationMode = 2;
    if (videoStream < 0 && audioStream < 0) {
        owner->SetLastError(QString::asprintf("%s: could not open codecs, no stream to play.",
                                              FileName.toUtf8().constData()),
                            false);
        return false;
    }
    return true;
}

bool PlaybackState::OpenStreamComponent(int index)
{
    AVStream *st = ic->streams[index];
    const AVCodec *codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    TCodecContextPtr dec(codec ? ff::avcodec_alloc_context3(codec) : nullptr);
    // Codecs open and close under the process-wide codec lock: every way out of here that
    // drops the decoder holds it.
    const auto dropDecoder = [&dec] {
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        dec.reset();
    };
    // The decoder starts from the stream's parameters, and pkt_timebase lets it interpret packet
    // timestamps.
    bool ok = dec && ff::avcodec_parameters_to_context(dec.get(), st->codecpar) >= 0;
    if (ok) {
        dec->pkt_timebase = st->time_base;
        dec->workaround_bugs = 1;
        dec->err_recognition = AV_EF_CAREFUL;
        dec->error_concealment = 3;
        dec->thread_count = 0; // as many as the machine has
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        ok = ff::avcodec_open2(dec.get(), codec, nullptr) >= 0;
    }
    if (!ok) {
        DefaultLogger()->Log(owner, llError, QStringLiteral("avcodec_open() failed."));
        dropDecoder();
        return false;
    }
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        const int channels = dec->ch_layout.nb_channels;
        // Mono and stereo are kept as they are. Any other count, e.g. the 6 channels of 5.1, or a
        // missing count becomes 2, and the resampler in DecodeAudio mixes down to it.
        audioChannels = (channels < 1 || channels > 2) ? 2 : channels;
        audioRate = dec->sample_rate;
        // On a device failure, ownership moves back into dec so that dropDecoder frees the decoder
        // under the codec lock.
        audioDec = std::move(dec);
        audioStream = index;
        if (!OpenAudioDevice()) {
            dec = std::move(audioDec);
            audioStream = -1;
            dropDecoder();
            return false;
        }
        st->discard = AVDISCARD_DEFAULT;
        // Converted to microseconds, e.g. 90000 ticks at a time base of 1/90000 become 1000000.
        AudioStreamDuration =
            st->duration != AV_NOPTS_VALUE
                ? ff::av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000})
                : -1;
        // Start clears the queue and any abort, and the leading marker resets the decoder before
        // its first packet. Only then is the device unpaused, so the callback starts pulling from
        // a ready queue.
        audioq.Start();
        audioq.Put(FlushPacket());
        ff::SDL_PauseAudioDevice(audioDevice.get(), 0);
        break;
    }
    case AVMEDIA_TYPE_VIDEO:
        st->discard = AVDISCARD_DEFAULT;
        videoDec = std::move(dec);
        VideoRotation = StreamRotation(st);
        videoStream = index;
        videoq.Start();
        videoq.Put(FlushPacket());
        // If the thread cannot start, the decoder stays in videoDec with videoStream set, so
        // CloseInput later closes it like any other component.
        if (!StartThread(m_videoThread, [this] { VideoThread(); }))
            return false;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        st->discard = AVDISCARD_DEFAULT;
        subtitleDec = std::move(dec);
        subtitleStream = index;
        subtitleq.Start();
        subtitleq.Put(FlushPacket());
        if (!StartThread(m_subtitleThread, [this] { SubtitleThread(); }))
            return false;
        break;
    default:
        dropDecoder();
        return false;
    }
    return true;
}

// Order matters here: the queue is aborted so its consumer stops waiting, the consumer (thread or
// audio device) is stopped, and only then are the queued packets and the decoder freed, so nothing
// still running uses them.
void PlaybackState::CloseStreamComponent(int index)
{
    TCodecContextPtr *dec = nullptr;
    if (index == audioStream) {
        audioq.Abort();
        // The callback has stopped once the device is closed; what it used goes after.
        audioDevice.Reset();
        audioq.Flush();
        m_swr.reset();
        m_audioPacket.reset();
        m_audioFrame.reset();
        ff::av_channel_layout_uninit(&m_swrLayout);
        dec = &audioDec;
        audioStream = -1;
    } else if (index == videoStream) {
        videoq.Abort();
        {
            // Notified under the picture lock so that a video thread waiting for a free slot wakes
            // and sees the abort.
            std::lock_guard<std::mutex> guard(pictqLock);
            pictqCond.notify_all();
        }
        if (m_videoThread.joinable())
            m_videoThread.join();
        videoq.Flush();
        dec = &videoDec;
        videoStream = -1;
    } else if (index == subtitleStream) {
        subtitleq.Abort();
        {
            std::lock_guard<std::mutex> guard(subpqLock);
            // Invalidation and the wake-up happen under the subtitle lock so that a subtitle
            // thread waiting for a free slot cannot miss them.
            SubtitlesInvalidated = true;
            subpqCond.notify_all();
        }
        if (m_subtitleThread.joinable())
            m_subtitleThread.join();
        subtitleq.Flush();
        {
            std::lock_guard<std::mutex> guard(subpqLock);
            // Leftover subtitles are freed from the read index onward until subpqSize reaches
            // zero.
            while (subpqSize > 0)
                FreeSubtitle(subpqRIndex);
        }
        dec = &subtitleDec;
        subtitleStream = -1;
    } else {
        return;
    }
    // The stream goes back to being discarded, and its decoder is freed under the codec lock, as
    // it was opened.
    ic->streams[index]->discard = AVDISCARD_ALL;
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    dec->reset();
}

void PlaybackState::CloseInput()
{
    // The probe is detached first so it cannot read a context that is about to be freed.
    if (owner->m_probe->FormatContext() == ic.get())
        owner->m_probe->AttachContext(nullptr);
    if (ic) {
        if (audioStream >= 0)
            CloseStreamComponent(audioStream);
        if (videoStream >= 0)
            CloseStreamComponent(videoStream);
        if (subtitleStream >= 0)
            CloseStreamComponent(subtitleStream);
        ic.reset();
    }
}

// Runs on the demux thread with the fields RequestSeek wrote, in microseconds. A relative seek
// limits the landing window to the side it came from, kept 2 clear of the start: e.g. target
// 10000000 with offset +5000000 allows 5000002 and up.
void PlaybackState::DoSeek()
{
    const std::int64_t target = SeekTarget;
    const std::int64_t minimum =
        SeekOffset > 0 ? target - SeekOffset + 2 : std::numeric_limits<std::int64_t>::min();
    const std::int64_t maximum =
        SeekOffset < 0 ? target - SeekOffset - 2 : std::numeric_limits<std::int64_t>::max();
    int rc = ff::avformat_seek_file(ic.get(), -1, minimum, target, maximum, SeekMode);
    // Falls back to av_seek_frame, then to the opposite direction, before giving up.
    if (rc < 0)
        rc = ff::av_seek_frame(ic.get(), -1, target, SeekMode);
    if (rc < 0)
        rc = ff::av_seek_frame(ic.get(), -1, target, SeekMode ^ AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        DefaultLogger()->LogFmt(owner, llError, "%s: error while seeking",
                                FileName.toUtf8().constData());
        // Setting the frame event on failure releases a caller waiting in RequestSeek for a new
        // picture.
        if (HasVideo())
            owner->m_frameQueued.Set();
    } else {
        // Each open queue drops its stale packets and gets a marker that resets its decoder.
        if (audioStream >= 0) {
            audioq.Flush();
            audioq.Put(FlushPacket());
        }
        if (subtitleStream >= 0) {
            subtitleq.Flush();
            subtitleq.Put(FlushPacket());
        }
        if (videoStream >= 0) {
            // FlushSeen is cleared and the frame event reset, so a waiting RequestSeek blocks
            // until the video side sets the event again.
            FlushSeen = false;
            videoq.Flush();
            videoq.Put(FlushPacket());
            owner->m_frameQueued.Reset();
        }
    }
    // These are cleared whether or not the seek worked, so reading resumes and end-of-input
    // handling starts over. SeekPending is cleared only after the other state is updated, and then
    // the waiter is released.
    EofReported = false;
    EofDone = false;
    SeekFlush = true;
    SeekPending = false;
    owner->m_seekDone.Set();
    // Without video, no picture will end the seek, so the seeking flag is dropped here.
    if (!HasVideo())
        owner->m_seeking = false;
    m_inputEnded = false;
    m_readErrorReported = false;
}

void PlaybackState::ReadLoop()
{
    const TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return;
    while (!StopRequested) {
        // Pause changes reach the demuxer only on a transition. The av_read_pause result is kept
        // because TogglePause treats ENOSYS differently.
        if (Paused != m_demuxPausedState) {
            m_demuxPausedState = Paused;
            if (m_demuxPausedState)
                m_demuxPauseResult = ff::av_read_pause(ic.get());
            else
                ff::av_read_play(ic.get());
        }
        // A pending seek is handled before any read, so no packet from the old position is queued
        // after the markers.
        if (SeekPending) {
            DoSeek();
            continue;
        }
        // Reading waits 10 ms when all queues together hold over 15 MiB, or when every open stream
        // has enough: audio above 327680 bytes, video and subtitles above 5 packets each. Example:
        // 400000 audio bytes with 6 video packets and no subtitles counts as enough.
        const std::int64_t total = audioq.Size() + videoq.Size() + subtitleq.Size();
        const bool short_of_data = (audioStream >= 0 && audioq.Size() <= MinAudioQueueBytes) ||
                                   (videoStream >= 0 && videoq.Count() <= MinQueuedPackets) ||
                                   (subtitleStream >= 0 && subtitleq.Count() <= MinQueuedPackets);
        if (total > MaxQueueBytes || !short_of_data) {
            SleepMs(10);
            continue;
        }
        // Once the input has ended only drain markers are sent, and EofDone is set once all three
        // queues are empty.
        if (m_inputEnded) {
            // One drain marker at a time: while paused at the end nobody takes them, and they
            // must not pile up.
            if (videoStream >= 0) {
                if (videoq.Count() == 0) {
                    const TPacketPtr empty(ff::av_packet_alloc());
                    if (empty) {
                        empty->stream_index = videoStream;
                        videoq.Put(empty.get());
                    }
                }
                // Set on every pass so that a wait for a picture after the end does not hang.
                owner->m_frameQueued.Set();
            }
            SleepMs(10);
            if (audioq.Size() == 0 && videoq.Size() == 0 && subtitleq.Size() == 0)
                EofDone = true;
            continue;
        }
        ReadingPacket = true;
        // ReadingPacket tells other threads that this call may be blocked in I/O.
        const int rc = ff::av_read_frame(ic.get(), packet.get());
        ReadingPacket = false;
        // A stop during the read may have interrupted it through InterruptCallback, so its result
        // is thrown away.
        if (StopRequested) {
            ff::av_packet_unref(packet.get());
            break;
        }
        if (rc < 0) {
            // EAGAIN means no data yet rather than the end, so the read is retried after 10 ms.
            if (rc == AVERROR(EAGAIN)) {
                SleepMs(10);
                continue;
            }
            if (HasVideo())
                owner->m_frameQueued.Set();
            if (!IsImageSequence && !m_readErrorReported) {
                m_readErrorReported = true;
                if (rc == AVERROR_EOF)
                    DefaultLogger()->LogFmt(owner, llInfo, "reach end of file: %s",
                                            FileName.toUtf8().constData());
                else
                    DefaultLogger()->LogFmt(owner, llError, "error #%d while reading file: %s", rc,
                                            FileName.toUtf8().constData());
            }
            // Any other failure ends the input as well: what was read is played to the end.
            m_inputEnded = true;
            EofReported = true;
            // Only an I/O error other than end of file ends the loop. Otherwise it keeps polling
            // every 100 ms, so seeks and pauses still work at the end.
            if (ic->pb && ic->pb->error && rc != AVERROR_EOF)
                break;
            SleepMs(100);
            continue;
        }
        // Packets of streams with no open decoder are dropped. Put takes its own reference, so the
        // local packet is unreferenced after every read.
        if (packet->stream_index == audioStream)
            audioq.Put(packet.get());
        else if (packet->stream_index == videoStream)
            videoq.Put(packet.get());
        else if (packet->stream_index == subtitleStream)
            subtitleq.Put(packet.get());
        ff::av_packet_unref(packet.get());
    }
}

// Only one seek is in flight at a time: a request made while one is pending is ignored. The fields
// are written before SeekPending is set because the demux thread reads them only after it sees the
// flag.
void PlaybackState::RequestSeek(int flags, bool wait, std::int64_t relative, std::int64_t position)
{
    if (SeekPending)
        return;
    owner->m_seeking = true;
    PausedBeforeSeek = Paused.load();
    SeekTarget = position;
    SeekOffset = relative;
    SeekMode = flags & 0xF;
    owner->m_seekDone.Reset();
    SeekPending = true;
    // With wait set, it waits for DoSeek and then, if there is video, for the frame event, serving
    // main-thread messages between 100 ms polls.
    if (!wait)
        return;
    // Neither wait outlasts the threads that would end it.
    while (!owner->m_seekDone.Wait(100) && !StopRequested && !ReadLoopEnded)
        ProcessMainThreadMessages();
    if (HasVideo())
        while (!owner->m_frameQueued.Wait(100) && !StopRequested && !VideoThreadEnded)
            ProcessMainThreadMessages();
}

// Waits up to 250 ms for a seek in flight, then forces the event set so later calls do not block
// on it.
void PlaybackState::TogglePause()
{
    if (!owner->m_seekDone.Wait(250))
        owner->m_seekDone.Set();
    if (StopRequested)
        return;
    // On resume the display clock moves past the paused time. Example: paused at shown PTS 10 with
    // drift -90, resumed at now 105: the timer gains 5, shown PTS becomes 15 and drift stays -90.
    // After ENOSYS the PTS stays 10 and drift becomes -95.
    if (Paused) {
        std::lock_guard<std::mutex> guard(m_clockLock);
        const double now = Now();
        m_displayTimer += now + m_shownPTSDrift - m_shownPTS;
        if (m_demuxPauseResult != AVERROR(ENOSYS))
            m_shownPTS = now + m_shownPTSDrift;
        m_shownPTSDrift = m_shownPTS - now;
        Paused = false;
    } else {
        // Before pausing, waits up to 250 ms for the frame event and then forces it set, so later
        // waits on it do not block.
        if (HasVideo() && !owner->m_frameQueued.Wait(250))
            owner->m_frameQueued.Set();
        if (StopRequested)
            return;
        Paused = true;
    }
}
