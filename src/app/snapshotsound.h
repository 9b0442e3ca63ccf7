// The shutter sound of a snapshot: a short PCM wave file played on an audio device of its own
// while the caller goes on. The audio library is the one the preview player loaded; the player
// ends that library's audio as a whole when it closes, so the owner calls Stop before it opens
// or closes the player.
#pragma once

#include "ffholders.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <vector>

class TSnapshotSound : public QObject
{
public:
    explicit TSnapshotSound(QObject *parent = nullptr);
    ~TSnapshotSound() override;

    // Starts the file and returns at once; false when it is no 8- or 16-bit PCM wave file or
    // no audio device can be had (the audio library must be loaded).
    bool Play(const QString &fileName);
    // Ends the sound and frees its device.
    void Stop();
    // How many sounds were started.
    int Plays() const { return m_plays; }

private:
    static void callback(void *opaque, std::uint8_t *stream, int len);

    std::vector<std::uint8_t> m_samples;
    std::atomic<std::size_t> m_position{0}; // next byte to play; written by the audio thread
    std::uint8_t m_silence = 0;
    TSdlAudioDevice m_device;
    bool m_ownsAudio = false; // the audio subsystem was started here, not by the player
    int m_plays = 0;
    QTimer m_end;
};
