/*
 * Checks each given file in turn on the worker thread and reports each one through checked. A
 * missing file ends the run. A stream source is reported readable without being opened. Any other
 * file is opened and closed by one probe that is reused for the next file.
 */
#include "addworker.h"

#include "avprobe.h"
#include "streamsource.h"

#include <QFileInfo>

TAddWorker::TAddWorker(const QStringList &files, QObject *parent)
    : QThread(parent)
    , m_files(files)
{
}

TAddWorker::~TAddWorker()
{
    // Cancel comes first so that wait returns after the file being checked, not after the whole
    // remaining list.
    Cancel();
    wait();
}

void TAddWorker::run()
{
    TAVProbe probe;
    for (int i = 0; i < m_files.size() && !m_cancelled; ++i) {
        const QString &file = m_files[i];
        if (!QFileInfo::exists(file)) {
            Q_EMIT checked(i, file, false, false, QString());
            return;
        }
        // A pipe or a device gives its data once: the conversion is its only reader.
        if (IsStreamSource(file)) {
            Q_EMIT checked(i, file, true, true, QString());
            continue;
        }
        bool readable = false;
        try {
            readable = probe.LoadFile(file, QString());
        } catch (const std::exception &) {
            readable = false;
        }
        // The probe's message is taken before Close, which comes next.
        const QString error = readable ? QString() : probe.LastErrorMessage();
        probe.Close();
        Q_EMIT checked(i, file, true, readable, error);
    }
}
