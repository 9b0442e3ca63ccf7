// The conversion run of the main window: queueing the jobs, start, pause, resume, stop, the
// engine's progress and termination, and the action after the batch.
#include "form1.h"

#include "apppaths.h"
#include "appsettings.h"
#include "joblistview.h"
#include "powercontrol.h"
#include "powercountdown.h"

#include "jobcount.h"
#include "outputclaims.h"
#include "outputname.h"
#include "runoutputs.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>

namespace {

const QString StatusReady = QStringLiteral("准备");
const QString StatusRunning = QStringLiteral("转换中...");
const QString StatusPaused = QStringLiteral("暂停");
const QString StatusDone = QStringLiteral("完成");
const QString StatusStopped = QStringLiteral("停止");
const QString StatusFailed = QStringLiteral("失败");

// The file part of a name: after the last "\", "/" or ":".
QString filePart(const QString &name)
{
    const qsizetype cut =
        std::max({name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')),
                  name.lastIndexOf(QLatin1Char(':'))});
    return name.mid(cut + 1);
}

} // namespace

void TForm1::InitRunOptions()
{
    m_cbAfterBatch->setCurrentIndex(2);
    m_cbPriority->setCurrentIndex(3);
    m_cbParallel->setCurrentIndex(AppSettings::ReadParallel());
}

void TForm1::setAddEnabled(bool enabled)
{
    setToolEnabled(QStringLiteral("添加"), enabled);
}

void TForm1::setRunSelectorsEnabled(bool enabled)
{
    m_cbPriority->setEnabled(enabled);
    m_cbParallel->setEnabled(enabled);
    m_cbExisting->setEnabled(enabled);
}

void TForm1::QueueJobs()
{
    if (!QFileInfo(m_outputFolder).isDir())
        QDir().mkpath(m_outputFolder);
    // A list restored at start has not needed the libraries yet.
    libraryCheck();
    try {
        m_engine.ClearTasks();
    } catch (const std::exception &e) {
        AppendLog(QString::fromUtf8(e.what()));
    }
    const bool autoRename = m_cbExisting->currentIndex() == 0;
    m_taskRows.clear();
    m_unqueuedRows.clear();
    // Every source of the list is known before the first output is named: no output may
    // replace one, nor another job's output, whatever the existing-file selector says.
    TOutputClaims claims;
    for (int i = 0; i < TJobTable::SlotCount; ++i)
        if (m_jobs.SlotState(i) == TJobTable::StateFull)
            claims.AddSource(m_jobs.JobInputs[i].FileName);
    m_verifier.Clear();
    for (int i = 0; i < TJobTable::SlotCount; ++i) {
        if (m_jobs.SlotState(i) != TJobTable::StateFull)
            continue;
        m_log.clear();
        TInputOptions &input = m_jobs.JobInputs[i];
        TOutputOptions output = m_jobs.JobOutputs[i];
        const QString interrupted =
            i < m_list->RowCount() && m_list->Text(i, jcStatus) == QStringLiteral("中断")
                ? m_jobs.RunOutputs[i]
                : QString();
        const QString name = StartOutputName(JoinFolder(m_outputFolder, filePart(output.FileName)),
                                             interrupted, autoRename, claims);
        if (const TOutputConflict conflict = claims.Check(name)) {
            m_unqueuedRows.append({i, OutputConflictText(name, conflict)});
            continue;
        }
        claims.Claim(input.FileName, name);
        int task = -1;
        try {
            task = m_engine.AddTask(input.FileName, &input);
            // A failed output leaves the task without one; the engine then ends that task
            // alone with its error, so the other jobs of the batch still run.
            if (task >= 0 && m_engine.SetOutputFile(task, name, &output))
                m_verifier.AddTask(task, input, output, name);
        } catch (const std::exception &e) {
            AppendLog(QString::fromUtf8(e.what()));
        }
        if (task >= 0) {
            m_taskRows.append(i);
            m_jobs.RunOutputs[i] = name;
        } else {
            // The source went away or changed since it was added: only this job is left out.
            AppendLog(QString());
            AppendLog(QStringLiteral("***打开文件失败: ") + m_engine.LastErrorMessage());
            AppendLog(QString());
            m_unqueuedRows.append({i, QStringLiteral("无法打开视频源文件！") + input.FileName});
        }
    }
}

int TForm1::RowOfTask(int taskIndex) const
{
    return taskIndex >= 0 && taskIndex < m_taskRows.size() ? m_taskRows[taskIndex] : -1;
}

void TForm1::btnStartClick()
{
    if (m_runPaused == QLatin1String("YES")) {
        m_runPaused = QStringLiteral("NO");
        setToolEnabled(QStringLiteral("暂停"), true);
        setToolEnabled(QStringLiteral("转换"), false);
        m_engine.Resume();
        m_estimate.Resume(Clock());
        return;
    }
    m_runStopped = QStringLiteral("NO");
    m_failedRows.clear();
    m_rowFailures.clear();
    QueueJobs();
    m_batchRows = int(m_taskRows.size() + m_unqueuedRows.size());
    for (int row = 0; row < m_list->RowCount(); ++row) {
        m_list->SetProgress(row, 0);
        m_list->SetText(row, jcStatus, StatusReady);
    }
    m_engine.SetThreadPriority(TThreadPriority(m_cbPriority->currentIndex()));
    for (const char *caption : {"添加", "移除", "清空", "转换"})
        setToolEnabled(QString::fromUtf8(caption), false);
    for (const char *caption : {"移除", "清空", "上移", "下移"})
        setListButtonEnabled(QString::fromUtf8(caption), false);
    m_btnBrowse->setEnabled(false);
    setRunSelectorsEnabled(false);
    setToolEnabled(QStringLiteral("停止"), true);
    setToolEnabled(QStringLiteral("暂停"), true);
    // The selector's index is the count chosen, 0 for automatic.
    std::vector<TJobLoad> loads;
    for (int row : m_taskRows)
        loads.push_back(JobLoadOf(m_jobs.JobOutputs[std::size_t(row)]));
    const TJobPlan plan = PlanJobs(m_cbParallel->currentIndex(), QThread::idealThreadCount(),
                                   AvailableMemory(), loads);
    for (int task = 0; task < m_engine.TaskCount() && task < int(loads.size()); ++task)
        m_engine.SetTaskWeight(task, plan.Weights[std::size_t(task)]);
    m_engine.StartTask(plan.AtOnce, plan.CoreBudget);
    batchStarted();
    // Told after the start, so that the other jobs are already running while the user reads.
    const QList<std::pair<int, QString>> unqueued = m_unqueuedRows;
    for (const auto &[row, message] : unqueued) {
        m_failedRows.insert(row);
        m_rowFailures.insert(row, message);
        m_list->SetRowToolTip(row, message);
        QMessageBox::warning(this, AppTitle, message);
    }
}

void TForm1::btnPauseClick()
{
    m_runPaused = QStringLiteral("YES");
    setToolEnabled(QStringLiteral("暂停"), false);
    setToolEnabled(QStringLiteral("转换"), true);
    m_engine.Pause();
    m_estimate.Pause(Clock());
    for (int row = 0; row < m_list->RowCount(); ++row)
        if (m_list->Text(row, jcStatus) == StatusRunning)
            m_list->SetText(row, jcStatus, StatusPaused);
}

void TForm1::btnStopClick()
{
    // The batch waits for the answer: a question that the batch finishes behind asks nothing.
    const bool wasPaused = m_runPaused == QLatin1String("YES");
    if (!wasPaused) {
        m_engine.Pause();
        m_estimate.Pause(Clock());
    }
    const auto answer = QMessageBox::information(
        this, QStringLiteral("提示信息"), QStringLiteral("您确实要终止目前的转换工作吗？"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok) {
        if (!wasPaused) {
            m_engine.Resume();
            m_estimate.Resume(Clock());
        }
        return;
    }
    m_runPaused = QStringLiteral("NO");
    m_runStopped = QStringLiteral("YES");
    setToolEnabled(QStringLiteral("停止"), false);
    // A paused batch is let go first so that its workers can see the stop request.
    m_engine.Resume();
    m_engine.Stop(true);
}

void TForm1::HandleProgress(const TProgressInfo &info)
{
    const int row = RowOfTask(info.TaskIndex);
    if (m_closing || row < 0 || row >= m_list->RowCount())
        return;
    if (info.TotalDuration > 0)
        m_list->SetProgress(row, int(info.CurrentDuration * 100 / info.TotalDuration));
    m_list->SetText(row, jcTime,
                    QString::number(info.CurrentDuration / 1000000) + QStringLiteral("   (秒)"));
    m_list->SetText(row, jcStatus, StatusRunning);
    batchProgress(info, row);
}

TOutputCheck TForm1::Passed()
{
    TOutputCheck passed;
    passed.Ok = true;
    return passed;
}

void TForm1::HandleTerminate(const TTerminateInfo &info, const TOutputCheck &check)
{
    if (m_closing)
        return;
    if (info.TaskIndex >= 0) {
        const int row = RowOfTask(info.TaskIndex);
        const bool checkFailed = info.Finished && !info.Exception && !check.Ok;
        if (row >= 0 && row < m_list->RowCount() && info.Finished && !checkFailed) {
            m_list->SetProgress(row, 100);
            m_list->SetText(row, jcStatus, StatusDone);
        }
        if (checkFailed)
            HandleOutputCheckFailed(info.TaskIndex, check);
        if (info.Exception) {
            if (row >= 0) {
                m_failedRows.insert(row);
                m_rowFailures.insert(row, info.ExceptionMsg);
            }
            QMessageBox::warning(this, AppTitle, info.ExceptionMsg);
        }
        batchTaskEnded(info, row);
        return;
    }

    setAddEnabled(true);
    setToolEnabled(QStringLiteral("移除"), m_list->SelectedRow() >= 0);
    setListButtonEnabled(QStringLiteral("移除"), m_list->SelectedRow() >= 0);
    m_btnBrowse->setEnabled(true);
    setRunSelectorsEnabled(true);
    m_cbAfterBatch->setEnabled(true);
    const bool any = m_list->RowCount() > 0;
    for (const char *caption : {"上移", "下移", "清空"})
        setListButtonEnabled(QString::fromUtf8(caption), any);
    setToolEnabled(QStringLiteral("清空"), any);
    setToolEnabled(QStringLiteral("转换"), any);
    setToolEnabled(QStringLiteral("停止"), false);
    setToolEnabled(QStringLiteral("暂停"), false);
    m_runPaused = QStringLiteral("NO");

    if (m_runStopped == QLatin1String("YES")) {
        for (int row = 0; row < m_list->RowCount(); ++row) {
            const QString status = m_list->Text(row, jcStatus);
            if (status == StatusRunning || status == StatusPaused)
                m_list->SetText(row, jcStatus, StatusStopped);
        }
    } else if (const int row = m_list->SelectedRow(); row >= 0 && !m_failedRows.contains(row)) {
        // Every finished task has marked its own row already; a failed row keeps its status
        // rather than showing a conversion that did not happen as done.
        m_list->SetText(row, jcStatus, StatusDone);
    }
    try {
        m_engine.ClearTasks();
    } catch (const std::exception &e) {
        AppendLog(QString::fromUtf8(e.what()));
    }
    batchEnded();

    // A stop is the user's "not now": nothing more happens after it.
    if (m_runStopped == QLatin1String("YES"))
        return;
    switch (m_cbAfterBatch->currentIndex()) {
    case 1:
        startPowerOffCountdown();
        break;
    case 2:
        OpenOutputFolder();
        break;
    default:
        break;
    }
}

void TForm1::HandleOutputCheckFailed(int taskIndex, const TOutputCheck &check)
{
    const int row = RowOfTask(taskIndex);
    AppendLog(QStringLiteral("***输出文件检查失败: ") + check.Reason);
    if (m_closing || row < 0 || row >= m_list->RowCount())
        return;
    m_failedRows.insert(row);
    m_rowFailures.insert(row, check.Text);
    m_list->SetText(row, jcStatus, StatusFailed);
    // The bar shows how far the conversion got, never a full one for a failed file.
    m_list->SetProgress(row, std::min(m_list->Progress(row), 99));
    m_list->SetRowToolTip(row, check.Text);
}

void TForm1::startPowerOffCountdown()
{
    delete m_powerOffCountdown;
    m_powerOffCountdown = new TPowerOffCountdown(this);
    connect(m_powerOffCountdown, &TPowerOffCountdown::Elapsed, this, &TForm1::ShutDownComputer);
    m_powerOffCountdown->Start();
}

void TForm1::ShutDownComputer()
{
    if (m_power)
        m_power->PowerOff();
}

void TForm1::OpenOutputFolder()
{
    OpenUrl(QUrl::fromLocalFile(m_edOutput->text()));
}
