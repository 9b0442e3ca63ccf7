// The signals that ask a program to end (Ctrl+C, a terminal closed, a log-out or a service
// manager) turned into a call on the main thread, so that running conversions can be stopped
// the way the engine's stop does it (trailers written, playable files) before the program ends.
// A second SIGINT while that runs ends the process at once. One instance at a time; the
// handlers are the default ones again when it goes.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

class TStopSignals : public QObject
{
public:
    TStopSignals(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal);
    ~TStopSignals() override;

    // The first signal received, 0 before any.
    int Received() const;
    // The exit status of a program that a signal ended: 128 + its number (130 for SIGINT).
    static int ExitStatus(int signalNumber) { return 128 + signalNumber; }

private:
    void deliver();

    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_received = 0;
};
