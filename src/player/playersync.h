// Small synchronisation helpers of the player.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A manual-reset event: stays signalled until reset, wakes every waiter.
class TManualEvent
{
public:
    explicit TManualEvent(bool signalled)
        : m_signalled(signalled)
    {
    }

    void Set()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
        m_changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = false;
    }
    bool IsSet() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_signalled;
    }
    // True when the event was signalled within the time-out.
    bool Wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_signalled; });
    }

private:
    mutable std::mutex m_lock; // guards m_signalled
    std::condition_variable m_changed;
    bool m_signalled;
};
