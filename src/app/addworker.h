// Checking the sources of a several-files add away from the window's thread: each file is
// opened by a probe of the worker's own, and the window adds the readable ones as their
// results come in, so that it keeps repainting and answering while a long list is checked.
#pragma once

#include <QStringList>
#include <QThread>

#include <atomic>

class TAddWorker : public QThread
{
    Q_OBJECT
public:
    explicit TAddWorker(const QStringList &files, QObject *parent = nullptr);
    ~TAddWorker() override;

    // Stops after the file being checked; safe from any thread.
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

Q_SIGNALS:
    // One result per file, in the order given; error is the probe's message for an unreadable
    // file. Files after a missing one are not checked (the add ends there).
    void checked(int index, const QString &file, bool exists, bool readable, const QString &error);

protected:
    void run() override;

private:
    const QStringList m_files;
    std::atomic<bool> m_cancelled{false};
};
