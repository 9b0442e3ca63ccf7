#include "stopsignals.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The handler may only do what is safe inside a signal: remember, write to a pipe, _exit.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_received = 0;
std::vector<int> g_installed;

extern "C" void onStopSignal(int signalNumber)
{
    if (g_received != 0) {
        if (signalNumber == SIGINT) {
            // The user learns why the program is gone without its report; outputs under way
            // stay under their temporary names, never under the outputs' own.
            static const char said[] = "Interrupted again: ending at once\n";
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, said, sizeof said - 1);
            _exit(TStopSignals::ExitStatus(SIGINT));
        }
        return;
    }
    g_received = signalNumber;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(std::initializer_list<int> signalNumbers,
                           std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal))
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return; // the signals keep their default action
    }
    g_received = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { deliver(); });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : signalNumbers)
        if (sigaction(s, &action, nullptr) == 0)
            g_installed.push_back(s);
}

TStopSignals::~TStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : g_installed)
        sigaction(s, &action, nullptr);
    g_installed.clear();
    m_notifier.reset();
    for (int &fd : g_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void TStopSignals::deliver()
{
    unsigned char byte = 0;
    while (read(g_pipe[0], &byte, 1) == 1) {
        if (m_received != 0)
            continue;
        m_received = byte;
        if (m_onSignal)
            m_onSignal(m_received);
    }
}

#else
// Elsewhere the signals keep their default action.
TStopSignals::TStopSignals(std::initializer_list<int>, std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal))
{
}

TStopSignals::~TStopSignals() = default;

void TStopSignals::deliver() {}
#endif

int TStopSignals::Received() const
{
    return m_received;
}
