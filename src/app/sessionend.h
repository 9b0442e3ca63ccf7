// The desktop program's answer to SIGTERM (a log-out, a service manager): the main window
// closes as if the user closed it, which stops a running batch the way "停止" does (trailers
// written, playable files) and saves the job list; the program then ends.
#pragma once

#include "stopsignals.h"

#include <memory>

class TForm1;

std::unique_ptr<TStopSignals> CloseOnTerminateSignal(TForm1 *mainWindow);
