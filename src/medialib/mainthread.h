// The blocking main-thread call shared by the logger, the engine and the player.
#pragma once

#include <functional>

// Runs fn on the main (window) thread: at once when called there, otherwise queued to the main
// thread's event loop while the calling thread waits until fn has returned. Without an
// application object there is no event loop to hand over to, and fn runs on the caller.
void RunInMainThread(const std::function<void()> &fn);

bool IsMainThread();

// Lets the main thread serve pending hand-overs (and window messages) while it waits.
void ProcessMainThreadMessages();
