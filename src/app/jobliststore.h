// The job list kept on disk: every job's records, its catalogue entry, its row and the output
// its last run wrote, in "joblist.json" beside system.ini. Written whole into a temporary file
// that then replaces the old one, so a crash or a power cut leaves the old list or the new one,
// never half of either.
#pragma once

#include "ffrecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TSavedJob
{
    int FormatIndex = 0;
    TInputOptions Input;
    TOutputOptions Output;
    QString RunOutput; // the file the last run of the job wrote; empty before its first run
    // The row's texts from "视频源文件" to "状态" (the number column is rewritten anyway);
    // the progress cell as its percentage, -1 for an empty one.
    QStringList Row;
    int Progress = -1;
};

namespace JobListStore {

QString FilePath();

QByteArray Encode(const QList<TSavedJob> &jobs);
// False for anything that is not a job list of this program (damaged, truncated, foreign).
bool Decode(const QByteArray &data, QList<TSavedJob> *jobs);

bool Save(const QString &file, const QList<TSavedJob> &jobs, QString *error = nullptr);

enum class TLoad { Missing, Loaded, Damaged };
TLoad Load(const QString &file, QList<TSavedJob> *jobs);

} // namespace JobListStore
