// The main window's saved job list: restored at start, written after every change of the list
// (rows added, removed, moved, a status changed) so that a crash, a power cut or closing the
// window loses no queued job.
#include "form1.h"

#include "jobliststore.h"
#include "joblistview.h"
#include "jobrecords.h"

#include <QFile>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

namespace {

const QString StatusInterrupted = QStringLiteral("中断");

// A job that was converting when the program ended did not end by the user's stop.
bool wasConverting(const QString &status)
{
    return status == QStringLiteral("转换中...") || status == QStringLiteral("暂停");
}

} // namespace

void TForm1::watchJobList()
{
    // Changes come in bursts (an add of many files, a start writes every row): one write
    // when the burst is over, from the event loop.
    m_jobListSaver = new QTimer(this);
    m_jobListSaver->setSingleShot(true);
    m_jobListSaver->setInterval(0);
    connect(m_jobListSaver, &QTimer::timeout, this, [this] { SaveJobList(); });
    QAbstractItemModel *model = m_list->model();
    const auto schedule = [this] {
        if (!m_closing)
            m_jobListSaver->start();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(model, &QAbstractItemModel::modelReset, this, schedule);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [schedule](const QModelIndex &from, const QModelIndex &to) {
                // Progress and time change twice a second; the status is what a restart needs.
                if (from.column() <= jcStatus && to.column() >= jcStatus)
                    schedule();
            });
}

bool TForm1::SaveJobList()
{
    QList<TSavedJob> jobs;
    for (int row = 0; row < m_list->RowCount() && row < TJobTable::SlotCount; ++row) {
        if (m_jobs.SlotState(row) != TJobTable::StateFull)
            break;
        TSavedJob job;
        job.FormatIndex = m_jobs.FormatIndexes[std::size_t(row)];
        job.Input = m_jobs.JobInputs[std::size_t(row)];
        job.Output = m_jobs.JobOutputs[std::size_t(row)];
        job.RunOutput = m_jobs.RunOutputs[std::size_t(row)];
        for (int column = jcSource; column < JobColumnCount; ++column)
            job.Row << m_list->Text(row, column);
        job.Progress = m_list->Progress(row);
        jobs << job;
    }
    QString error;
    if (JobListStore::Save(JobListStore::FilePath(), jobs, &error))
        return true;
    AppendLog(QStringLiteral("Cannot save the job list: ") + error);
    return false;
}

void TForm1::RestoreJobList()
{
    const QString file = JobListStore::FilePath();
    QList<TSavedJob> jobs;
    const JobListStore::TLoad result = JobListStore::Load(file, &jobs);
    if (result == JobListStore::TLoad::Damaged) {
        // Kept aside for a look, out of the way of the next save.
        const QString aside = file + QStringLiteral(".damaged");
        QFile::remove(aside);
        QFile::rename(file, aside);
        const QString message = QStringLiteral("上次保存的转换列表已损坏，无法恢复，列表为空。");
        statusBar()->showMessage(message);
        AppendLog(message);
        // Shown once the window is up, not from inside its construction.
        QTimer::singleShot(0, this, [this, message] {
            QMessageBox::information(this, QStringLiteral("提示"), message);
        });
        return;
    }
    QStringList refused;
    for (const TSavedJob &job : jobs) {
        const QString option = UncomposedOption(job.Input, job.Output);
        if (!option.isEmpty()) {
            refused << QStringLiteral("上次保存的转换列表中“%1”一项含有不允许的选项“%2”，未恢复。")
                           .arg(job.Input.FileName, option);
            continue;
        }
        const int slot = m_jobs.FindFreeSlot();
        if (slot < 0)
            break;
        QStringList texts = QStringList{QString()} + job.Row;
        if (wasConverting(texts[jcStatus]))
            texts[jcStatus] = StatusInterrupted;
        m_list->AppendRow(texts);
        if (job.Progress >= 0)
            m_list->SetProgress(m_list->RowCount() - 1, job.Progress);
        m_jobs.Fill(slot, job.Input, job.Output, job.FormatIndex);
        m_jobs.RunOutputs[std::size_t(slot)] = job.RunOutput;
    }
    if (m_list->RowCount() > 0) {
        m_list->Renumber();
        enableAfterAdd();
    }
    if (!refused.isEmpty()) {
        for (const QString &line : refused)
            AppendLog(line);
        statusBar()->showMessage(refused.first());
        const QString message = refused.join(u'\n');
        QTimer::singleShot(0, this, [this, message] {
            QMessageBox::information(this, QStringLiteral("提示"), message);
        });
    }
}
