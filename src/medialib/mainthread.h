// The blocking main-thread call shared by the logger, the engine and the player.
#pragma once

#include <functional>

// Runs fn on the main (window) thread: at once when called there, otherwise queued to the main
// thread's event loop while the calling thread waits until fn has returned. Without an
// application object there is no event loop to hand over to, and fn runs on the caller.
void RunInMainThread(const std::function<void()> &fn);

bool IsMainThread();

// Lets the main thread serve pending hand-overs (and window messages, but no user input) while
// it waits.
void ProcessMainThreadMessages();

// Marks, for its lifetime, that the main thread serves no hand-overs: it runs work that waits for
// other threads (a task run in the caller's thread, whose codec threads log) without processing
// messages. Threads that would wait for the main thread meanwhile must not. Has no effect when
// made on another thread.
class TMainThreadBusy
{
public:
    TMainThreadBusy();
    ~TMainThreadBusy();
    TMainThreadBusy(const TMainThreadBusy &) = delete;
    TMainThreadBusy &operator=(const TMainThreadBusy &) = delete;

private:
    bool m_counted;
};

bool MainThreadBusy();
