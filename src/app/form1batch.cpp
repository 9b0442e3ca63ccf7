// What the main window tells about a running batch besides the rows: the whole batch's
// progress and time left in the status line and the title, each row's time left in its
// tooltip, and a notice when the batch has ended.
#include "form1.h"

#include "apppaths.h"
#include "joblistview.h"
#include "notifier.h"

#include <QApplication>
#include <QStatusBar>

void TForm1::batchStarted()
{
    m_batchSucceeded = 0;
    m_followedRows.clear();
    // Times of an earlier run would stand beside bars that start again from 0 %.
    for (int row = 0; row < m_list->RowCount(); ++row)
        m_list->SetText(row, jcTime, QString());
    m_estimate.Start(int(m_taskRows.size()), Clock());
    statusBar()->showMessage(m_estimate.StatusText(Clock()));
}

void TForm1::batchProgress(const TProgressInfo &info, int row)
{
    if (!m_estimate.Running())
        return;
    const std::int64_t now = Clock();
    m_estimate.Progress(info.TaskIndex, info.CurrentDuration, info.TotalDuration, now);
    statusBar()->showMessage(m_estimate.StatusText(now));
    setWindowTitle(QString::number(m_estimate.Percent()) + QStringLiteral("% - ") + AppTitle);
    m_list->SetRowToolTip(row, m_estimate.JobText(info.TaskIndex, now));
    // The list shows each job as it starts; afterwards the user may scroll freely.
    if (!m_followedRows.contains(row)) {
        m_followedRows.insert(row);
        if (QTreeWidgetItem *item = m_list->topLevelItem(row))
            m_list->scrollToItem(item);
    }
}

void TForm1::batchTaskEnded(const TTerminateInfo &info, int row)
{
    if (!m_estimate.Running())
        return;
    if (info.Finished && !info.Exception && !m_failedRows.contains(row))
        ++m_batchSucceeded;
    if (info.Finished || info.Exception) {
        const std::int64_t now = Clock();
        m_estimate.Finished(info.TaskIndex, now);
        if (row >= 0)
            m_list->SetRowToolTip(row, m_rowFailures.value(row));
        statusBar()->showMessage(m_estimate.StatusText(now));
        setWindowTitle(QString::number(m_estimate.Percent()) + QStringLiteral("% - ") + AppTitle);
    }
}

void TForm1::batchEnded()
{
    m_estimate.Clear();
    setWindowTitle(AppTitle);
    // A failed row keeps its reason in its tooltip.
    for (int row = 0; row < m_list->RowCount(); ++row)
        m_list->SetRowToolTip(row, m_rowFailures.value(row));
    // Each row of the batch counts once: done and checked, failed (left out at the start, an
    // error, or an output that failed its check), or, after a stop, not finished.
    const int failed = int(m_failedRows.size());
    const QString text =
        m_runStopped == QLatin1String("YES")
            ? BatchStoppedText(m_batchSucceeded, failed,
                               std::max(0, m_batchRows - m_batchSucceeded - failed))
            : BatchEndText(m_batchSucceeded, failed);
    statusBar()->showMessage(text);
    // Without a notification service the status line and the system sound have to do.
    if (!m_notifier || !m_notifier->Notify(AppTitle, text))
        QApplication::beep();
}
