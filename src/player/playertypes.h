// Types shared by the player component, its playback engine and its output.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <limits>

class TCustomPlayer;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
using TAudioVolume = int; // 0 ... 128, the mixing volume scale of the audio library

constexpr TAudioVolume MaxAudioVolume = 128;

// FFmpeg's "no time known".
constexpr std::int64_t PlayerNoTime = std::numeric_limits<std::int64_t>::min();

using TFileOpenEvent =
    std::function<void(TCustomPlayer *Sender, std::int64_t ADuration, int AFrameWidth,
                       int AFrameHeight, int &AScreenWidth, int &AScreenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer *Sender, std::int64_t APTS)>;
using TPlayStateEvent = std::function<void(TCustomPlayer *Sender, TPlayState AState)>;
// ABitmap is a 24-bit picture (QImage::Format_BGR888) that the handler may draw on.
using THookEvent = std::function<void(TCustomPlayer *Sender, QImage &ABitmap, std::int64_t APTS)>;

// Requests handled by the play thread's loop; the numbers are those the component has always
// used for them.
enum TPlayLoopEvent {
    pleQuit = 12,
    pleResize = 16,
    pleExpose = 17,
    pleAllocPicture = 24,
    pleRefresh = 25,
    pleQuitRequest = 26,
    pleReopenOutput = 27,
};
