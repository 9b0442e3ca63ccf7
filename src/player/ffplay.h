// The preview player component: plays one media file at a time into a host widget (or into a
// window of its own), with pausing, seeking, a per-picture hook and snapshots of the picture on
// screen. Its events are merged in a small ring and delivered by an event thread, on the main
// thread unless TriggerEventInMainThread is cleared; OnHook runs on the video decoding thread.
#pragma once

#include "ffbasecomponent.h"
#include "frameconverter.h"
#include "playerevents.h"
#include "playersync.h"
#include "playertypes.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QWidget;
class PlaybackState;
class TAVProbe;
class TPlayerScreen;

class TCustomPlayer : public TFFBaseComponent
{
public:
    TCustomPlayer();
    ~TCustomPlayer() override;

    QString About() const { return m_about; }
    void SetAbout(const QString &value) { m_about = value; }
    QString Version() const { return QStringLiteral("2.3"); }

    TFileOpenEvent OnFileOpen;
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;
    THookEvent OnHook;

    bool MediaLibrariesLoaded() const;
    bool LoadMediaLibraries(const QString &folder);

    // ScreenHandle null: the player's own top-level window.
    bool Open(const QString &FileName, QWidget *ScreenHandle, bool OpenPaused);
    void Pause();
    void Resume();
    void TogglePause();
    // Flags: 1 backward, 2 by byte, 4 any frame, 8 by frame. Position in microseconds from the
    // start of the file, or a byte offset with flag 2.
    void Seek(int Flags, bool Wait, std::int64_t Position);
    // A 24-bit copy of the picture on screen (owned by the component, overwritten by the next
    // call) and its time; an empty picture and PTS -1 without video.
    QImage CurrentFrame(std::int64_t &PTS);
    void Close(bool Wait);

    TPlayState State() const { return m_state.load(); }
    QString LastErrorMessage() const;
    QString FileName() const { return m_fileName; }
    QWidget *WindowHandle() const { return m_windowHandle; }
    std::int64_t CurrentPosition() const { return m_currentPosition.load(); }
    // Reads the open playback's format context (owned by the playback); no file without one.
    TAVProbe *Probe() const { return m_probe.get(); }
    // The player's own output window while one is open (no host widget), else null.
    QWidget *OutputWindow() const;
    bool IsOpen() const;
    bool IsPaused() const;
    // Master clock minus video clock of the open playback in seconds (0 when not playing).
    double ClockDifference() const;

protected:
    float m_aspectRatio = 0;
    TAudioDriver m_audioDriver = adDefault;
    std::atomic<int> m_audioVolume{MaxAudioVolume};
    bool m_disableAudio = false;
    bool m_disableVideo = false;
    bool m_disableDisplay = false;
    std::atomic<bool> m_mute{false};
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    std::atomic<bool> m_hook{false};
    std::atomic<int> m_screenWidth{0};
    std::atomic<int> m_screenHeight{0};
    bool m_triggerEventInMainThread = true;
    TVideoDriver m_videoDriver = vdDefault;

    void SetAspectRatioValue(float value);

private:
    friend class PlaybackState;

    void SetLastError(const QString &text, bool log);
    bool StartSDL();
    void QuitSDL();
    void FireFileOpen();
    void PlayThread();
    void EventThread();
    void EndPlayback();
    void FreeRetired();
    void ResetPlaybackFields();
    void SetState(TPlayState state);
    void PostPlayerEvent(const TPlayerEvent &event);
    void PushLoopEvent(int type);
    void UpdatePosition(PlaybackState *pb);
    void RunHook(struct PictureSlot &slot, double pts, std::int64_t startTime);
    void JoinFinishedThreads();
    void WaitPumping(const std::function<bool()> &done, int sliceMs);
    bool OpenNow(const QString &FileName, QWidget *ScreenHandle, bool OpenPaused);
    void CloseNow(bool Wait);
    bool RunPendingCalls(bool result);
    bool ActsNow(const std::unique_lock<std::recursive_mutex> &guard) const;
    void SetScreenPaused(bool paused);

    // Open and Close wait for the playback's threads while serving the main thread's hand-overs,
    // and a handler served there may call Open or Close again. Such a nested call is not carried
    // out on top of the one in progress (its threads are not yet joined); the newest one is kept
    // and carried out when the outer call is done; a seek that waits defers them the same way.
    // Pausing and seeking inside such a call do nothing. m_callLock serialises the calls of
    // different threads; the fields below it are read and written only under it.
    struct PendingCall
    {
        enum Kind { None, OpenFile, CloseFile } Kind = None;
        QString FileName;
        QPointer<QWidget> ScreenHandle;
        bool HasScreen = false; // a host widget gone meanwhile is not replaced by a window
        bool OpenPaused = false;
        bool Wait = false;
    };
    std::recursive_mutex m_callLock;
    int m_callDepth = 0;
    PendingCall m_pendingCall;

    QString m_about;
    QString m_fileName;
    QPointer<QWidget> m_windowHandle;
    mutable std::mutex m_errorLock; // guards m_lastErrorMessage
    QString m_lastErrorMessage;
    std::atomic<TPlayState> m_state{psStop};
    std::atomic<std::int64_t> m_currentPosition{0};
    std::atomic<std::int64_t> m_lastReportedPosition{PlayerNoTime};
    std::atomic<bool> m_seeking{false};

    // The player lock: serialises the play thread's handling of each request against an end of
    // playback forced by Close; guards m_playback (the pointer) and m_screen's replacement.
    mutable std::timed_mutex m_playerLock;
    std::atomic<PlaybackState *> m_playback{nullptr};
    // Ended playbacks, kept until the main thread frees them (in Open, Close(true) or the
    // destructor), so that an operation of the main thread that raced with the end still works
    // on a valid, stopped playback. Guarded by m_playerLock.
    std::vector<std::unique_ptr<PlaybackState>> m_retired;
    TPlayerScreen *m_screen = nullptr; // lives on the main thread

    // Manual-reset events.
    TManualEvent m_seekDone{true};
    TManualEvent m_frameQueued{true};
    TManualEvent m_playThreadIdle{true};
    TManualEvent m_eventThreadIdle{true};

    std::atomic<bool> m_sdlStarted{false}; // SDL_Init succeeded and SDL_Quit has not run since
    TPlayerEventRing m_events;
    std::atomic<bool> m_eventThreadTerminated{false};

    // The play thread's request queue.
    std::mutex m_loopLock; // guards m_loopEvents
    std::condition_variable m_loopChanged;
    std::deque<int> m_loopEvents;

    std::thread m_playThread;
    std::thread m_eventThread;

    // Converters: the hook's is used by the video thread only; the snapshot's by the caller of
    // CurrentFrame, under m_snapshotLock.
    std::unique_ptr<TAVProbe> m_probe;
    TFrameConverter m_hookConverter;
    TFrameConverter m_snapshotConverter;
    std::mutex m_snapshotLock;
};

// The published component.
class VUDIdeziz : public TCustomPlayer
{
public:
    float AspectRatio() const { return m_aspectRatio; }
    // A different value while playing re-opens the video output.
    void SetAspectRatio(float value) { SetAspectRatioValue(value); }
    TAudioDriver AudioDriver() const { return m_audioDriver; }
    void SetAudioDriver(TAudioDriver value) { m_audioDriver = value; }
    TAudioVolume AudioVolume() const { return m_audioVolume.load(); }
    void SetAudioVolume(TAudioVolume value)
    {
        m_audioVolume = value < 0 ? 0 : (value > MaxAudioVolume ? MaxAudioVolume : value);
    }
    bool DisableAudio() const { return m_disableAudio; }
    void SetDisableAudio(bool value) { m_disableAudio = value; }
    bool DisableVideo() const { return m_disableVideo; }
    void SetDisableVideo(bool value) { m_disableVideo = value; }
    bool DisableDisplay() const { return m_disableDisplay; }
    void SetDisableDisplay(bool value) { m_disableDisplay = value; }
    bool Mute() const { return m_mute.load(); }
    void SetMute(bool value) { m_mute = value; }
    int FrameWidth() const { return m_frameWidth; }
    void SetFrameWidth(int value) { m_frameWidth = value; }
    int FrameHeight() const { return m_frameHeight; }
    void SetFrameHeight(int value) { m_frameHeight = value; }
    bool Hook() const { return m_hook.load(); }
    void SetHook(bool value) { m_hook = value; }
    int ScreenWidth() const { return m_screenWidth.load(); }
    void SetScreenWidth(int value) { m_screenWidth = value; }
    int ScreenHeight() const { return m_screenHeight.load(); }
    void SetScreenHeight(int value) { m_screenHeight = value; }
    bool TriggerEventInMainThread() const { return m_triggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool value) { m_triggerEventInMainThread = value; }
    TVideoDriver VideoDriver() const { return m_videoDriver; }
    void SetVideoDriver(TVideoDriver value) { m_videoDriver = value; }
};
