// The ring through which the playback's threads hand position and state changes to the event
// thread. Writers never wait for the reader: a burst of positions (or of states) collapses into
// the newest one, and when the ring is full the oldest event is dropped.
#pragma once

#include "playertypes.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct TPlayerEvent
{
    enum Kind { None = 0, Position = 1, State = 2, StopThread = 3 };
    int kind = None;
    TPlayState state = psPlay;
    std::int64_t pts = 0;
};

class TPlayerEventRing
{
public:
    static constexpr int SlotCount = 10;

    void Post(const TPlayerEvent &event);
    // Takes the oldest event; false when the ring is empty.
    bool Take(TPlayerEvent &event);
    // Waits until an event is pending (or the time-out passes); true when one is.
    bool WaitPending(int timeoutMs);
    void Clear();
    int Count() const;

private:
    mutable std::mutex m_lock; // guards m_slots, m_read, m_write, m_pending
    std::condition_variable m_pendingChanged;
    TPlayerEvent m_slots[SlotCount];
    int m_read = 0;
    int m_write = 0;
    bool m_pending = false; // the EventsPending signal: set by Post, reset when the ring empties
};
