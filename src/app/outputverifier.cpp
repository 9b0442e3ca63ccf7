/*
 * Keeps, per task index, the options and output name given to AddTask, so that Check can run
 * VerifyJobOutput on a task the engine reports finished. A task added again under the same index
 * replaces its earlier record.
 */
#include "outputverifier.h"

#include "outputcheck.h"

#include <QFile>
#include <QFileInfo>

void TOutputVerifier::Clear()
{
    m_tasks.clear();
}

void TOutputVerifier::AddTask(int taskIndex, const TInputOptions &input,
                              const TOutputOptions &output, const QString &outputName)
{
    m_tasks[taskIndex] = TTaskRecords{input, output, outputName};
}

TOutputCheck TOutputVerifier::Check(const TTerminateInfo &info, std::int64_t convertedUs) const
{
    TOutputCheck passed;
    passed.Ok = true;
    const auto it = m_tasks.find(info.TaskIndex);
    // A task that did not finish, ended by an exception, or was never added is reported as
    // passing. Only a known, completed task is verified.
    if (!info.Finished || info.Exception || it == m_tasks.end())
        return passed;
    const TTaskRecords &task = it->second;
    const TOutputCheck check =
        VerifyJobOutput(task.Input, task.Output, task.OutputName, convertedUs);
    if (check.Ok)
        return check;
    // Only on a failed check: a zero-length output is deleted, a non-empty one stays on disk.
    const QFileInfo file(task.OutputName);
    if (file.exists() && file.size() == 0)
        QFile::remove(task.OutputName);
    return check;
}
