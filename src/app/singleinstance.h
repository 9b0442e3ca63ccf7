// One window per job list: a second start of the program hands its files to the window that
// runs already and ends, instead of opening a second window that would save over the first's
// job list.
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

// The name both starts agree on: one per data folder, and so one per joblist.json.
QString InstanceServerName();

// Hands files (absolute paths, in order; possibly none) to the running window of this data
// folder. Returns whether one took them; false when none runs.
bool HandToRunningInstance(const QStringList &files, int timeoutMs = 5000);

// The running window's end: receives what later starts hand over.
class TInstanceServer : public QObject
{
    Q_OBJECT
public:
    explicit TInstanceServer(QObject *parent = nullptr);
    // Starts listening under InstanceServerName(), taking over a name left by a program that
    // ended without closing it. False when another window listens already.
    bool Listen();
    bool Listening() const;

Q_SIGNALS:
    void filesReceived(const QStringList &files);

private:
    void accept();
    QLocalServer *m_server;
};
