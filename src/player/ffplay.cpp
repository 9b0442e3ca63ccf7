/*
 * Plays a media file through a PlaybackState and two threads: the play thread takes loop events
 * (quit, resize, expose, refresh, output reopen) and acts on them under the player lock, while the
 * event thread hands position and state events to the owner's handlers, on the main thread when so
 * configured. Open and Close are guarded by a recursive call lock and a call depth: an Open or
 * Close made by the same thread while one is running is only recorded in a single pending slot, so
 * the newest wins, and it runs once the outer call finishes. An ended playback moves to a retired
 * list and is freed later by FreeRetired. The screen widget is made and deleted on the main
 * thread, and SDL is started for each open and quit when that playback ends.
 */
#include "ffplay.h"

#include "avprobe.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "mainthread.h"
#include "playback.h"
#include "playerscreen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// SDL's audio driver names for the drivers the component offers; an empty name leaves SDL's
// own choice (and an externally set SDL_AUDIODRIVER) alone.
const char *AudioDriverName(TAudioDriver driver)
{
    // clang-format off
    static const char *const names[] = {
#ifdef Q_OS_WIN
        "", "directsound", "winmm",
#else
        "", "pulseaudio", "alsa",
#endif
    };
    // clang-format on
    return names[driver];
}

// The widget's address cut to unsigned width, used only to name the screen handle in SDL's
// start-up error message.
unsigned HandleNumber(QWidget *widget)
{
    return unsigned(reinterpret_cast<quintptr>(widget));
}

} // namespace

TCustomPlayer::TCustomPlayer()
    : m_probe(std::make_unique<TAVProbe>())
{
}

TCustomPlayer::~TCustomPlayer()
{
    // The handlers are cleared first so that the close below reaches none of them; with OnState
    // null, SetState still posts a StopThread event, so the event thread can end.
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
    // Order matters: Close waits for the play thread, the join ends both threads, FreeRetired then
    // deletes the ended playbacks, and only after that does the screen go.
    Close(true);
    JoinFinishedThreads();
    FreeRetired();
    delete m_screen;
}

bool TCustomPlayer::MediaLibrariesLoaded() const
{
    return TFFmpegLoader::Instance().LibrariesLoaded(PlayerLibraries);
}

bool TCustomPlayer::LoadMediaLibraries(const QString &folder)
{
    QString error;
    // A failed load stores the loader's message for LastErrorMessage without logging it.
    if (LoadMediaLibrarySet(PlayerLibraries, folder, &error))
        return true;
    SetLastError(error, false);
    return false;
}

QString TCustomPlayer::LastErrorMessage() const
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_lastErrorMessage;
}

void TCustomPlayer::SetLastError(const QString &text, bool log)
{
    {
        // The message is kept under its own mutex because the play and event threads also set it.
        std::lock_guard<std::mutex> guard(m_errorLock);
        m_lastErrorMessage = text;
    }
    if (log)
        DefaultLogger()->Log(this, llError, text);
}

bool TCustomPlayer::IsOpen() const
{
    return m_playback.load() != nullptr;
}

bool TCustomPlayer::IsPaused() const
{
    // Holding the player lock keeps the play thread from ending the playback while its pause flag
    // is read.
    std::unique_lock<std::timed_mutex> guard(m_playerLock);
    PlaybackState *pb = m_playback.load();
    return pb && pb->Paused.load();
}

double TCustomPlayer::ClockDifference() const
{
    std::unique_lock<std::timed_mutex> guard(m_playerLock);
    PlaybackState *pb = m_playback.load();
    // No playback, or a missing video or audio stream, gives 0; otherwise the result is positive
    // when the video clock is ahead of the audio clock.
    if (!pb || !pb->HasVideo() || !pb->HasAudio())
        return 0;
    return pb->VideoClock() - pb->AudioClock();
}

QWidget *TCustomPlayer::OutputWindow() const
{
    return m_screen ? m_screen->OwnWindow() : nullptr;
}

void TCustomPlayer::SetAspectRatioValue(float value)
{
    if (value == m_aspectRatio)
        return;
    // The value is kept even with nothing open; during playback the play thread rebuilds the video
    // output with it.
    m_aspectRatio = value;
    if (m_playback.load())
        PushLoopEvent(pleReopenOutput);
}

bool TCustomPlayer::StartSDL()
{
    const char *driver = AudioDriverName(m_audioDriver);
    // An empty driver name leaves SDL_AUDIODRIVER as the environment has it.
    if (*driver)
        qputenv("SDL_AUDIODRIVER", driver);
    // The host program owns the process's signals.
    ff::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (ff::SDL_Init(SDL_INIT_AUDIO) != 0) {
        SetLastError(QString::asprintf("Could not initialize SDL with ScreenHandle(%u): %s",
                                       HandleNumber(m_windowHandle), ff::SDL_GetError()),
                     true);
        return false;
    }
    // Marked only after a successful start, so QuitSDL calls SDL_Quit only for an SDL that really
    // started.
    m_sdlStarted = true;
    const char *name = ff::SDL_GetCurrentAudioDriver();
    DefaultLogger()->LogFmt(this, llDebug, "using audio driver: %s\n", name ? name : "");
    return true;
}

bool TCustomPlayer::Open(const QString &FileName, QWidget *ScreenHandle, bool OpenPaused)
{
    std::lock_guard<std::recursive_mutex> guard(m_callLock);
    // The call lock is recursive, so only the same thread gets in here re-entered, for example
    // from a handler served while a close pumps messages. The open is recorded and reported as
    // accepted; it replaces any call already waiting.
    if (m_callDepth > 0) {
        m_pendingCall = {PendingCall::OpenFile,   FileName,   ScreenHandle,
                         ScreenHandle != nullptr, OpenPaused, true};
        return true;
    }
    ++m_callDepth;
    // A call recorded while this open ran is carried out afterwards, and the result returned is
    // that of the last call run.
    const bool opened = RunPendingCalls(OpenNow(FileName, ScreenHandle, OpenPaused));
    --m_callDepth;
    return opened;
}

void TCustomPlayer::Close(bool Wait)
{
    std::lock_guard<std::recursive_mutex> guard(m_callLock);
    if (m_callDepth > 0) {
        m_pendingCall = {PendingCall::CloseFile, QString(), nullptr, false, false, Wait};
        return;
    }
    ++m_callDepth;
    CloseNow(Wait);
    RunPendingCalls(true);
    --m_callDepth;
}

bool TCustomPlayer::RunPendingCalls(bool result)
{
    // Loops because a call run here can itself record another one. The slot is emptied before each
    // call runs, so a call recorded during it is not lost.
    while (m_pendingCall.Kind != PendingCall::None) {
        const PendingCall call = m_pendingCall;
        m_pendingCall = PendingCall();
        if (call.Kind == PendingCall::OpenFile && call.HasScreen && !call.ScreenHandle) {
            result = false;
        } else if (call.Kind == PendingCall::OpenFile) {
            result = OpenNow(call.FileName, call.ScreenHandle, call.OpenPaused);
        } else {
            CloseNow(call.Wait);
            result = true;
        }
    }
    return result;
}

bool TCustomPlayer::OpenNow(const QString &FileName, QWidget *ScreenHandle, bool OpenPaused)
{
    if (!MediaLibrariesLoaded()) {
        SetLastError(QStringLiteral("libav or libsdl not loaded."), true);
        return false;
    }
    // The old playback is closed and waited for, its threads joined and retired playbacks freed
    // before the new one is set up.
    CloseNow(true);
    JoinFinishedThreads();
    FreeRetired();

    m_windowHandle = ScreenHandle;
    if (!StartSDL())
        return false;
    if (m_disableDisplay) {
        // With display turned off no video is decoded; otherwise pictures need a QApplication, and
        // a plain QCoreApplication makes the open fail.
        m_disableVideo = true;
    } else if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Pictures need a widget application to be shown in.
        SetLastError(QStringLiteral("SDL_GetVideoInfo() failed"), true);
        QuitSDL();
        return false;
    }

    // Clearing queued events and loop events keeps a quit left over from the last playback from
    // ending this one as soon as its play thread starts.
    m_events.Clear();
    m_eventThreadTerminated = false;
    {
        std::lock_guard<std::mutex> guard(m_loopLock);
        m_loopEvents.clear();
    }
    ResetPlaybackFields();
    m_hookConverter.Reset();
    {
        std::lock_guard<std::mutex> guard(m_snapshotLock);
        m_snapshotConverter.Reset();
    }
    if (!m_disableDisplay) {
        RunInMainThread([this, ScreenHandle] {
            delete m_screen;
            m_screen = new TPlayerScreen(ScreenHandle, [this] { PushLoopEvent(pleQuit); });
        });
    }

    PlaybackState *playback = nullptr;
    try {
        // Only an allocation failure is turned into a message here; a false result from Open leads
        // to the same cleanup below.
        playback = new PlaybackState(this, FileName, OpenPaused);
    } catch (const std::bad_alloc &) {
        SetLastError(QStringLiteral("av_mallocz() failed."), true);
    }
    if (!playback || !playback->Open()) {
        delete playback;
        RunInMainThread([this] {
            delete m_screen;
            m_screen = nullptr;
        });
        QuitSDL();
        return false;
    }
    {
        std::lock_guard<std::timed_mutex> guard(m_playerLock);
        // Published under the player lock, so code that holds it sees either no playback or a
        // fully opened one.
        m_playback = playback;
    }
    m_fileName = FileName;
    FireFileOpen();

    // The idle events are reset before the threads start, so a later wait is not satisfied by the
    // signal the previous threads left.
    m_eventThreadIdle.Reset();
    m_playThreadIdle.Reset();
    m_eventThread = std::thread([this] { EventThread(); });
    m_playThread = std::thread([this] { PlayThread(); });
    return true;
}

void TCustomPlayer::FireFileOpen()
{
    PlaybackState *pb = m_playback.load();
    if (pb && OnFileOpen) {
        // Image sequences report a duration of 0, and a frame size of -1 by -1 means no video or a
        // decoder width not yet known.
        const std::int64_t duration = pb->IsImageSequence ? 0 : pb->Duration;
        int frameWidth = -1, frameHeight = -1;
        if (pb->HasVideo() && pb->videoDec->width > 0) {
            frameWidth = pb->ShownWidth();
            frameHeight = pb->ShownHeight();
        }
        auto fire = [&] {
            int width = m_screenWidth, height = m_screenHeight;
            if (OnFileOpen)
                OnFileOpen(this, duration, frameWidth, frameHeight, width, height);
            // The handler may change the width and height passed by reference; what it leaves
            // becomes the screen size.
            m_screenWidth = width;
            m_screenHeight = height;
        };
        if (m_triggerEventInMainThread)
            RunInMainThread(fire);
        else
            fire();
    }
    QWidget *host = m_windowHandle;
    // If the screen size is still zero in either direction, it is taken from the host widget's
    // contents rectangle, which is read on the main thread.
    if (host && (m_screenWidth == 0 || m_screenHeight == 0)) {
        QSize size;
        RunInMainThread([&] { size = host->contentsRect().size(); });
        m_screenWidth = size.width();
        m_screenHeight = size.height();
    }
}

void TCustomPlayer::ResetPlaybackFields()
{
    m_currentPosition = 0;
    m_lastReportedPosition = PlayerNoTime;
    m_seeking = false;
    // Both events are left signalled, so a wait on them does not block while no playback is
    // running.
    m_seekDone.Set();
    m_frameQueued.Set();
}

void TCustomPlayer::PushLoopEvent(int type)
{
    std::lock_guard<std::mutex> guard(m_loopLock);
    // Events are handled in the order pushed; the notify wakes the play thread blocked in its
    // wait.
    m_loopEvents.push_back(type);
    m_loopChanged.notify_one();
}

void TCustomPlayer::PlayThread()
{
    SetState(psPlay);
    // Sets PlayLoopRunning on the playback once the loop is about to start taking events.
    if (PlaybackState *pb = m_playback.load())
        pb->PlayLoopRunning.Set();
    try {
        for (;;) {
            int type;
            {
                std::unique_lock<std::mutex> guard(m_loopLock);
                m_loopChanged.wait(guard, [this] { return !m_loopEvents.empty(); });
                type = m_loopEvents.front();
                m_loopEvents.pop_front();
            }
            // Each event is taken under the loop lock and then handled under the player lock; once
            // the playback is gone, the loop ends.
            std::unique_lock<std::timed_mutex> guard(m_playerLock);
            PlaybackState *pb = m_playback.load();
            if (!pb)
                break;
            bool leave = false;
            switch (type) {
            case pleQuit:
            case pleQuitRequest:
                EndPlayback();
                leave = true;
                break;
            case pleResize:
            case pleExpose:
                // A paused playback only has its current display redrawn, while a running one
                // shows its current picture.
                if (pb->Paused)
                    pb->RefreshDisplay(false);
                else
                    pb->ShowCurrentPicture();
                break;
            case pleRefresh:
                pb->RefreshDisplay(true);
                pb->RefreshPending = false;
                break;
            case pleReopenOutput:
                pb->OpenVideoOutput(true);
                pb->ShowCurrentPicture();
                break;
            default:
                break;
            }
            if (leave)
                break;
        }
    } catch (const std::exception &e) {
        DefaultLogger()->Log(this, llFatal,
                             QStringLiteral("PlayThread Exception: ") +
                                 QString::fromLocal8Bit(e.what()));
        // After an exception the playback is still ended here, so a failed loop leaves nothing
        // open.
        std::unique_lock<std::timed_mutex> guard(m_playerLock);
        if (m_playback.load())
            EndPlayback();
    }
    // The stop is posted before the idle event is set; EventThread relies on this order so that
    // its last drain delivers the stop.
    SetState(psStop);
    m_playThreadIdle.Set();
}

void TCustomPlayer::FreeRetired()
{
    std::vector<std::unique_ptr<PlaybackState>> retired;
    {
        std::lock_guard<std::timed_mutex> guard(m_playerLock);
        // The retired playbacks are swapped out under the lock and destroyed when the local vector
        // goes, so their destructors run without the player lock held.
        retired.swap(m_retired);
    }
}

// Called with the player lock held.
void TCustomPlayer::EndPlayback()
{
    PlaybackState *pb = m_playback.load();
    if (!pb)
        return;
    pb->Close();
    m_playback = nullptr;
    // The playback is not deleted here but retired, and FreeRetired frees it later outside the
    // player lock.
    m_retired.emplace_back(pb);
    ResetPlaybackFields();
    if (TPlayerScreen *screen = m_screen) {
        // The screen belongs to the main thread; it goes when that thread next runs its loop.
        m_screen = nullptr;
        screen->deleteLater();
    }
    // QuitSDL can be reached again from CloseNow; its exchange makes only the first of these calls
    // act.
    QuitSDL();
}

void TCustomPlayer::SetState(TPlayState state)
{
    m_state = state;
    TPlayerEvent event;
    // Without an OnState handler, only the stop still posts an event, StopThread, which ends the
    // event thread; other states then post nothing.
    if (OnState) {
        event.kind = TPlayerEvent::State;
        event.state = state;
        PostPlayerEvent(event);
    } else if (state == psStop) {
        event.kind = TPlayerEvent::StopThread;
        PostPlayerEvent(event);
    }
}

void TCustomPlayer::PostPlayerEvent(const TPlayerEvent &event)
{
    m_events.Post(event);
}

void TCustomPlayer::EventThread()
{
    bool done = false;
    // The thread ends on a stop event, on a psStop state, or once the play thread was seen idle
    // before a drain; otherwise it waits up to 100 ms for more events.
    while (!done && !m_eventThreadTerminated) {
        // Read before the ring is drained: the play thread posts its last state before it
        // says it is idle, so once it has, this drain delivers everything it posted. A state
        // posted from outside after that (a pause racing with the end) cannot keep this thread
        // waiting for a stop that it replaced.
        const bool playEnded = m_playThreadIdle.Wait(0);
        TPlayerEvent event;
        while (!done && m_events.Take(event)) {
            auto deliver = [&] {
                if (event.kind == TPlayerEvent::Position && OnPosition)
                    OnPosition(this, event.pts);
                else if (event.kind == TPlayerEvent::State && OnState)
                    OnState(this, event.state);
            };
            // Handler exceptions are logged and dropped, so one failing handler does not end event
            // delivery.
            if (event.kind == TPlayerEvent::Position || event.kind == TPlayerEvent::State) {
                try {
                    if (m_triggerEventInMainThread)
                        RunInMainThread(deliver);
                    else
                        deliver();
                } catch (const std::exception &e) {
                    DefaultLogger()->Log(this, llError, QString::fromLocal8Bit(e.what()));
                }
            }
            if (event.kind == TPlayerEvent::StopThread ||
                (event.kind == TPlayerEvent::State && event.state == psStop))
                done = true;
        }
        if (playEnded)
            done = true;
        if (!done)
            m_events.WaitPending(100);
    }
    m_eventThreadIdle.Set();
}

void TCustomPlayer::UpdatePosition(PlaybackState *pb)
{
    if (pb->IsImageSequence)
        return;
    std::int64_t position;
    if (pb->HasVideo()) {
        // Clocks are in seconds and positions in microseconds from the start: a video clock of
        // 12.5 s with StartTime 1,000,000 gives 12,500,000 - 1,000,000 = 11,500,000.
        position = std::llround(pb->VideoClock() * 1000000.0) - pb->StartTime;
    } else if (pb->HasAudio()) {
        position = std::llround(pb->AudioClock() * 1000000.0) - pb->StartTime;
        // Audio that runs out before the container's duration jumps to that duration, so an
        // audio-only playback still reaches the end.
        if (pb->AudioStreamDuration > 0 && position >= pb->AudioStreamDuration &&
            position < pb->Duration)
            position = pb->Duration;
    } else {
        return;
    }
    m_currentPosition = position;
    std::int64_t last = m_lastReportedPosition;
    // At the end, last is zeroed unless the end was already reported: with last 9,995,000 and
    // Duration 10,000,000 the 5,000 µs step would be skipped, but after zeroing the gap is
    // 10,000,000 and the end is posted.
    if (pb->Duration > 0 && position >= pb->Duration) {
        position = pb->Duration;
        if (position != last)
            last = 0;
    }
    // A position is posted only the first time or after moving more than 10,000 µs (10 ms); the
    // last value is kept even when no handler is set.
    if (last == PlayerNoTime || std::llabs(last - position) > 10000) {
        last = position;
        if (OnPosition) {
            TPlayerEvent event;
            event.kind = TPlayerEvent::Position;
            event.pts = position;
            PostPlayerEvent(event);
        }
    }
    m_lastReportedPosition = last;
    if (!pb->IsLiveCapture && !pb->EndReported && pb->EofDone) {
        if (pb->HasVideo())
            pb->EndReported = true;
        SetState(psEnd);
    }
}

void TCustomPlayer::Pause()
{
    // try_to_lock makes a pause during another thread's open or close return at once instead of
    // blocking.
    std::unique_lock<std::recursive_mutex> guard(m_callLock, std::try_to_lock);
    if (!ActsNow(guard))
        return;
    PlaybackState *pb = m_playback.load();
    if (!pb || pb->Paused)
        return;
    pb->TogglePause();
    SetScreenPaused(true);
    // No pause state is posted if the playback was replaced or ended while the pause was being
    // switched.
    if (m_playback.load() == pb)
        SetState(psPause);
}

void TCustomPlayer::Resume()
{
    std::unique_lock<std::recursive_mutex> guard(m_callLock, std::try_to_lock);
    if (!ActsNow(guard))
        return;
    PlaybackState *pb = m_playback.load();
    if (!pb || !pb->Paused)
        return;
    pb->TogglePause();
    SetScreenPaused(false);
    if (m_playback.load() == pb)
        SetState(psResume);
}

void TCustomPlayer::TogglePause()
{
    std::unique_lock<std::recursive_mutex> guard(m_callLock, std::try_to_lock);
    if (!ActsNow(guard))
        return;
    PlaybackState *pb = m_playback.load();
    if (!pb)
        return;
    pb->TogglePause();
    const bool paused = pb->Paused;
    SetScreenPaused(paused);
    // A playback that ended meanwhile has reported its stop; no pause may follow that.
    if (m_playback.load() == pb)
        SetState(paused ? psPause : psResume);
}

bool TCustomPlayer::ActsNow(const std::unique_lock<std::recursive_mutex> &guard) const
{
    // Inside an open or close in progress (a handler served by its wait, or another thread's
    // call) the playback is being replaced: there is nothing to pause or seek, and the newest
    // open or close decides what plays next.
    return guard.owns_lock() && m_callDepth == 0;
}

void TCustomPlayer::SetScreenPaused(bool paused)
{
    // Waits at most 100 ms for the player lock; if it cannot get it, the screen keeps its old
    // paused look.
    std::unique_lock<std::timed_mutex> guard(m_playerLock, std::chrono::milliseconds(100));
    if (guard.owns_lock() && m_screen)
        m_screen->SetPaused(paused);
}

void TCustomPlayer::Seek(int Flags, bool Wait, std::int64_t Position)
{
    std::unique_lock<std::recursive_mutex> guard(m_callLock, std::try_to_lock);
    if (!ActsNow(guard))
        return;
    PlaybackState *pb = m_playback.load();
    if (!pb)
        return;
    // Only the low four flag bits are kept. For a time seek, a target above a known Duration is
    // clamped: Position 5,000,000 with Duration 3,000,000 and StartTime 500,000 becomes 3,500,000.
    // A target of zero or less is passed with relative set to 1.
    Flags &= 0xF;
    std::int64_t relative = 0;
    std::int64_t target = Position;
    if (!(Flags & AVSEEK_FLAG_BYTE)) {
        // An unknown duration gives no upper bound.
        if (pb->Duration >= 0 && target > pb->Duration)
            target = pb->Duration;
        relative = target <= 0 ? 1 : 0;
        target += pb->StartTime;
    }
    // A seek that waits serves hand-overs; an open or close asked for meanwhile would free the
    // playback it waits on, so it is carried out once the wait is over.
    ++m_callDepth;
    // Byte seeks pass Position unchanged.
    pb->RequestSeek(Flags, Wait, relative, target);
    RunPendingCalls(true);
    --m_callDepth;
}

QImage TCustomPlayer::CurrentFrame(std::int64_t &PTS)
{
    // The snapshot lock is taken before the player lock; any other path that takes both must keep
    // this order.
    std::lock_guard<std::mutex> snapshotGuard(m_snapshotLock);
    std::unique_lock<std::timed_mutex> guard(m_playerLock);
    PlaybackState *pb = m_playback.load();
    if (!pb || !pb->HasVideo()) {
        PTS = -1;
        m_snapshotConverter.Bitmap() = QImage();
        return QImage();
    }
    // The picture starts as black BGR888 at the shown size; only the rows and columns both images
    // share are copied, at 3 bytes per pixel.
    QImage bitmap(pb->ShownWidth(), pb->ShownHeight(), QImage::Format_BGR888);
    bitmap.fill(Qt::black);
    PTS = -1;
    std::int64_t pts = 0;
    if (pb->SnapshotReadSlot(m_snapshotConverter, pts)) {
        PTS = pts;
        const QImage &picture = m_snapshotConverter.Bitmap();
        for (int y = 0; y < std::min(picture.height(), bitmap.height()); ++y)
            std::memcpy(bitmap.scanLine(y), picture.constScanLine(y),
                        size_t(std::min(picture.width(), bitmap.width())) * 3);
    } else if (pts != PlayerNoTime) {
        PTS = pts;
        bitmap = QImage();
    }
    m_snapshotConverter.Bitmap() = bitmap;
    return bitmap;
}

void TCustomPlayer::WaitPumping(const std::function<bool()> &done, int sliceMs)
{
    // Messages are served each round, so a thread waiting on RunInMainThread can go on. On the
    // main thread with an application no sleep is made, and the pace comes from the wait inside
    // done.
    while (!done()) {
        ProcessMainThreadMessages();
        if (!IsMainThread() || !QCoreApplication::instance())
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
    }
}

void TCustomPlayer::CloseNow(bool Wait)
{
    PlaybackState *pb = m_playback.load();
    if (pb) {
        // A paused playback is resumed before the quit request is pushed.
        if (pb->Paused)
            pb->TogglePause();
        PushLoopEvent(pleQuitRequest);
    }
    if (!Wait)
        return;
    int attempts = 0;
    // Each round waits up to 100 ms for the play thread. Ten requests are sent first, then up to
    // ten more only while no packet read is under way; after that the playback is ended from this
    // thread, so on round 11 with ReadingPacket true EndPlayback runs.
    while (m_playThread.joinable() && !m_playThreadIdle.Wait(100)) {
        ProcessMainThreadMessages();
        if (!m_playback.load())
            break;
        std::unique_lock<std::timed_mutex> guard(m_playerLock, std::chrono::milliseconds(100));
        if (!guard.owns_lock())
            continue;
        pb = m_playback.load();
        if (!pb)
            break;
        ++attempts;
        // The play thread may be stuck behind a demux thread that sits in a blocking read;
        // after enough polite requests the playback is ended from here.
        if (attempts <= 10 || (attempts <= 20 && !pb->ReadingPacket))
            PushLoopEvent(pleQuitRequest);
        else
            EndPlayback();
    }
    JoinFinishedThreads();
    // Retired playbacks are freed here only on the main thread; otherwise they wait for the next
    // open or the destructor.
    if (IsMainThread())
        FreeRetired();
    QuitSDL();
}

void TCustomPlayer::QuitSDL()
{
    // exchange makes one SDL_Quit for each successful StartSDL, whichever of EndPlayback or
    // CloseNow comes first.
    if (m_sdlStarted.exchange(false))
        ff::SDL_Quit();
}

void TCustomPlayer::JoinFinishedThreads()
{
    if (m_playThread.joinable()) {
        // Waiting with message pumping before join lets a thread that is waiting on the main
        // thread finish instead of deadlocking the join.
        WaitPumping([this] { return m_playThreadIdle.Wait(10); }, 10);
        m_playThread.join();
    }
    if (m_eventThread.joinable()) {
        // The event thread may be handing an event to this very thread.
        WaitPumping([this] { return m_eventThreadIdle.Wait(10); }, 10);
        m_eventThread.join();
    }
    // Runs the deleteLater that EndPlayback queued for the screen now, rather than at the main
    // loop's next turn.
    if (IsMainThread() && QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TCustomPlayer::RunHook(PictureSlot &slot, double pts, std::int64_t startTime)
{
    if (!m_hook || !OnHook)
        return;
    AVFrame *overlay = slot.overlay.get();
    // The overlay is converted from YUV420P to a bitmap for the handler, and the time it gets is
    // in microseconds relative to startTime.
    if (!m_hookConverter.ToBitmap(overlay->data, overlay->linesize, AV_PIX_FMT_YUV420P, slot.width,
                                  slot.height)) {
        DefaultLogger()->Log(this, llError,
                             QStringLiteral("Cannot initialize the toRGB conversion context"));
        return;
    }
    const std::int64_t apts = std::llround(pts * 1000000.0) - startTime;
    try {
        OnHook(this, m_hookConverter.Bitmap(), apts);
    } catch (const std::exception &e) {
        DefaultLogger()->Log(this, llError,
                             QStringLiteral("Error occurs OnHook: ") +
                                 QString::fromLocal8Bit(e.what()));
        return;
    } catch (...) {
        DefaultLogger()->Log(this, llError, QStringLiteral("Error occurs OnHook: "));
        return;
    }
    // A same-size bitmap is converted back into the overlay, so the handler's drawing shows on
    // screen.
    if (m_hookConverter.Bitmap().size() != QSize(slot.width, slot.height))
        return; // the handler replaced the picture by one of another size; keep the plain copy
    if (!m_hookConverter.FromBitmap(overlay->data, overlay->linesize))
        DefaultLogger()->Log(this, llError,
                             QStringLiteral("Cannot initialize the fromRGB conversion context"));
}
