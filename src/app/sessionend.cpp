/*
 * Installs a TStopSignals for SIGTERM whose handler closes the main window. The QPointer makes a
 * signal that arrives after the window is destroyed do nothing.
 */
#include "sessionend.h"

#include "form1.h"

#include <QPointer>

#include <csignal>

std::unique_ptr<TStopSignals> CloseOnTerminateSignal(TForm1 *mainWindow)
{
    return std::make_unique<TStopSignals>(std::initializer_list<int>{SIGTERM},
                                          [window = QPointer<TForm1>(mainWindow)](int) {
                                              if (window)
                                                  window->close();
                                          });
}
