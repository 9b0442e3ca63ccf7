/*
 * Implements the bounded event ring. Post coalesces and enqueues under one mutex, Take drains
 * events oldest first, and WaitPending blocks on the condition variable until Post sets the
 * pending flag. One slot is left unused so that m_read == m_write means empty, which caps the
 * queue at SlotCount - 1 events.
 */
#include "playerevents.h"

#include <chrono>

void TPlayerEventRing::Post(const TPlayerEvent &event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The slot just before m_write holds the newest event; when m_write is 0 this is slot 9.
    const int last = (m_write + SlotCount - 1) % SlotCount;
    // The last state of a playback ends the event thread: it is never overwritten.
    const bool lastEnds =
        m_slots[last].kind == TPlayerEvent::StopThread ||
        (m_slots[last].kind == TPlayerEvent::State && m_slots[last].state == psStop);
    // A new slot is opened only when the ring is empty, the newest event is of another kind, or
    // the newest event ends playback. Otherwise the event overwrites the newest one, so two
    // Position posts in a row leave one slot with the second pts.
    if (m_read == m_write || m_slots[last].kind != event.kind || lastEnds) {
        m_write = (m_write + 1) % SlotCount;
        // When the ring is full, m_read moves on and the oldest event is lost instead of the
        // writer waiting.
        if (m_write == m_read)
            m_read = (m_read + 1) % SlotCount;
    }
    m_slots[(m_write + SlotCount - 1) % SlotCount] = event;
    m_pending = true;
    m_pendingChanged.notify_all();
}

bool TPlayerEventRing::Take(TPlayerEvent &event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_read == m_write) {
        m_pending = false;
        return false;
    }
    event = m_slots[m_read];
    m_read = (m_read + 1) % SlotCount;
    if (m_read == m_write)
        m_pending = false;
    return true;
}

bool TPlayerEventRing::WaitPending(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (timeoutMs < 0) {
        m_pendingChanged.wait(guard, [this] { return m_pending; });
        return true;
    }
    return m_pendingChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [this] { return m_pending; });
}

void TPlayerEventRing::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_read = m_write = 0;
    m_pending = false;
}

int TPlayerEventRing::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return (m_write - m_read + SlotCount) % SlotCount;
}
