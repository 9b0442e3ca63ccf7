// The job table and list of the main window: adding, removing, clearing and reordering jobs.
#include "form1.h"

#include "addworker.h"
#include "appforms.h"
#include "apppaths.h"
#include "appsettings.h"
#include "filedrop.h"
#include "joblistview.h"
#include "openfilter.h"
#include "runoutputs.h"

#include "composition.h"
#include "jobrecords.h"
#include "outputcheck.h"
#include "outputname.h"
#include "streamsource.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <deque>

namespace {

QString upperExtension(const QString &path)
{
    QString ext = FileExtension(path);
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext.toUpper();
}

} // namespace

void TForm1::InitJobSlots()
{
    m_jobs.InitJobSlots();
}

void TForm1::ResetFormatSettings()
{
    ::ResetFormatSettings(m_format);
    closePreviewEvents();
}

void TForm1::InitOpenDialogs()
{
    const QStringList filters = OpenDialogNameFilters();
    for (QFileDialog *dialog : {m_openDialog1, m_openDialog2}) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.first());
    }
    // The folder of the last pick, when it is still there.
    const QString folder = AppSettings::ReadOpenFolder();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        for (QFileDialog *dialog : {m_openDialog1, m_openDialog2, m_openDialog3})
            dialog->setDirectory(folder);
}

bool TForm1::libraryCheck()
{
    if (m_engine.MediaLibrariesLoaded())
        return true;
    const QString folder = AppPaths::Join(AppPaths::ProgramFolder(), QStringLiteral("LibAV"));
    if (m_engine.LoadMediaLibraries(folder))
        return true;
    AppendLog(m_engine.LastErrorMessage());
    statusBar()->showMessage(m_engine.LastErrorMessage());
    return false;
}

bool TForm1::prepareAddDialogue(bool singleFile)
{
    if (m_form8)
        m_form8->PrepareClipBox(singleFile);
    if (!m_form7)
        return false;
    return m_form7->RunModal() != QLatin1String("2");
}

bool TForm1::beginAdd(bool singleFile)
{
    if (m_form8)
        m_form8->PrepareClipBox(singleFile);
    ResetFormatSettings();
    return libraryCheck();
}

void TForm1::rememberOpenFolder(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    AppSettings::WriteOpenFolder(folder);
    for (QFileDialog *dialog : {m_openDialog1, m_openDialog2})
        dialog->setDirectory(folder);
}

void TForm1::AddOneFile()
{
    if (!beginAdd(true))
        return;
    const QStringList files = RunOpenDialog(m_openDialog1);
    if (files.isEmpty())
        return;
    rememberOpenFolder(files.first());
    addOneSource(files.first());
}

void TForm1::addOneSource(const QString &file)
{
    if (!QFileInfo::exists(file))
        return;
    const QString source = QDir::toNativeSeparators(file);
    m_lastSingleFile = source;
    // A file that cannot be read is refused before the user spends any choice on it.
    if (!probeSource(source)) {
        showInformation(QStringLiteral("无法识别的音频或视频文件！") + source,
                        QStringLiteral("提示"));
        return;
    }
    m_format.SourceFile = source;
    if (!prepareAddDialogue(true))
        return;
    bool stop = false;
    const int row = addJob(source, true, &stop, true);
    if (row < 0)
        return;
    m_list->Renumber();
    m_list->SelectRow(row);
    m_list->setFocus();
}

void TForm1::AddManyFiles()
{
    if (!beginAdd(false))
        return;
    const QStringList files = RunOpenDialog(m_openDialog2);
    if (files.isEmpty())
        return;
    rememberOpenFolder(files.first());
    addManySources(files, true);
}

void TForm1::addManySources(const QStringList &files, bool dialogOrder)
{
    // The options window names its output after the source; without one its name would be a
    // bare extension (".mp4"), which reads as a hidden file without any extension, and every
    // job of the batch would lose its target extension.
    m_format.SourceFile = QDir::toNativeSeparators(dialogOrder ? files.last() : files.first());
    if (!prepareAddDialogue(false))
        return;
    QStringList order; // from the last in the dialog's list to the first
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        order << QDir::toNativeSeparators(files[i]);
    if (!dialogOrder)
        std::reverse(order.begin(), order.end());

    // The sources are opened on a worker; each readable one is added here as its result
    // arrives, one per pass of the event loop, so the window repaints in between. The progress
    // window keeps the user from starting anything else meanwhile.
    setAddEnabled(false);
    TAddWorker worker(order);
    QProgressDialog progress(QStringLiteral("正在添加文件..."), QStringLiteral("取消"), 0,
                             int(order.size()), this);
    progress.setWindowTitle(AppTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QEventLoop loop;
    bool stop = false;
    // Results are handled one after the other: a message box about one file runs an event loop
    // of its own, in which the next results must wait rather than overtake it.
    struct Result
    {
        int Index;
        QString Source;
        bool Exists, Readable;
        QString Error;
    };
    std::deque<Result> pending;
    bool handling = false;
    connect(
        &worker, &TAddWorker::checked, &loop,
        [&](int index, const QString &source, bool exists, bool readable, const QString &error) {
            pending.push_back({index, source, exists, readable, error});
            if (handling)
                return;
            handling = true;
            while (!pending.empty()) {
                const Result r = pending.front();
                pending.pop_front();
                if (stop || worker.Cancelled())
                    continue;
                // A file gone since the dialog ends the operation; the rows added so far
                // are still numbered so that the list never shows rows without a number.
                if (!r.Exists) {
                    stop = true;
                } else {
                    m_format.SourceFile = r.Source;
                    addChecked(r.Source, r.Readable, r.Error, &stop);
                }
                progress.setValue(r.Index + 1);
                progress.setLabelText(
                    QStringLiteral("正在添加文件... %1/%2").arg(r.Index + 1).arg(order.size()));
                if (stop)
                    worker.Cancel();
            }
            handling = false;
        });
    connect(&progress, &QProgressDialog::canceled, &worker, [&worker] { worker.Cancel(); });
    connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker.start();
    loop.exec();
    worker.wait();
    progress.close();
    setAddEnabled(true);

    m_list->Renumber();
    if (m_list->RowCount() > 0) {
        m_list->selectionModel()->setCurrentIndex(m_list->model()->index(m_list->RowCount() - 1, 0),
                                                  QItemSelectionModel::NoUpdate);
        m_list->setFocus();
    }
}

void TForm1::addChecked(const QString &source, bool readable, const QString &error, bool *stop)
{
    if (!readable) {
        AppendLog(QString());
        AppendLog(QStringLiteral("***文件打开失败 ") + error);
        AppendLog(QString());
        showInformation(QStringLiteral("无法识别的音频或视频文件！") + source,
                        QStringLiteral("提示"));
        return;
    }
    addJob(source, false, stop, true);
}

// Adds one source as a job; returns its row, or -1 when the file was not added (*stop tells
// the several-files add to end).
int TForm1::addJob(const QString &source, bool singleFile, bool *stop, bool checked)
{
    const bool autoRename = m_cbExisting->currentIndex() == 0;
    // No file is made until the job converts: the jobs already listed hold their names.
    const QString wanted =
        singleFile ? m_format.OutputFile
                   : ManyFilesOutputName(m_edOutput->text(), source, m_format.OutputFile);
    const QString outputName = autoRename ? ClaimsOfJobs(m_jobs).UniqueName(wanted) : wanted;
    TJobRecords records = MakeJobRecords(m_format, source, outputName, singleFile);

    if (!checked && !probeSource(source)) {
        showInformation(QStringLiteral("无法识别的音频或视频文件！") + source,
                        QStringLiteral("提示"));
        return -1;
    }

    // A stream that cannot go into the chosen container unconverted is refused now, not as a
    // failed header at the start of the batch.
    if (const QString problem = StreamCopyProblem(records.Input, records.Output);
        !problem.isEmpty()) {
        AppendLog(QStringLiteral("***不能进行正常转换: ") + problem);
        showInformation(
            QStringLiteral("该文件的音视频不能直接放入所选格式，请选择需要转换编码的格式！"),
            QStringLiteral("提示"));
        return -1;
    }

    const int slot = m_jobs.FindFreeSlot();
    if (slot < 0) {
        // Every slot holds a job: the table is the limit of one batch.
        showInformation(QStringLiteral("转换列表已满，请先转换或清空列表！"),
                        QStringLiteral("提示"));
        *stop = true;
        return -1;
    }

    // A pipe or a device gives its data once, to the conversion: it is not tried on the engine
    // now, and its row shows no length until it runs.
    if (!IsStreamSource(source)) {
        int task = -1;
        try {
            task = m_engine.AddTask(source, &records.Input);
        } catch (const std::exception &e) {
            AppendLog(QString::fromUtf8(e.what()));
        }
        if (task < 0) {
            AppendLog(QString());
            AppendLog(QStringLiteral("***打开文件失败: ") + m_engine.LastErrorMessage());
            AppendLog(QString());
            *stop = true;
            return -1;
        }
        if (singleFile)
            m_previewFile = source;

        bool outputOk = false;
        try {
            outputOk = m_engine.SetOutputFile(task, records.Output.FileName, &records.Output);
        } catch (const std::exception &e) {
            AppendLog(QString::fromUtf8(e.what()));
        }
        if (!outputOk) {
            m_engine.RemoveTask(task);
            AppendLog(QString());
            AppendLog(QStringLiteral("***不能进行正常转换: ") + m_engine.LastErrorMessage());
            AppendLog(QString());
            if (singleFile)
                return -1;
        }
    } else if (singleFile) {
        m_previewFile = source;
    }

    m_list->AppendRow({QString(), source, upperExtension(source),
                       upperExtension(records.Output.FileName), QStringLiteral("0"), QString(),
                       QStringLiteral("准备")});
    m_jobs.Fill(slot, records.Input, records.Output, m_format.FormatIndex);
    AppendLog(QString());
    AppendLog(QStringLiteral("装入成功."));
    AppendLog(QString());
    enableAfterAdd();
    return m_list->RowCount() - 1;
}

void TForm1::enableAfterAdd()
{
    for (const char *caption : {"移除", "清空", "转换"})
        setToolEnabled(QString::fromUtf8(caption), true);
    for (const char *caption : {"移除", "清空", "上移", "下移"})
        setListButtonEnabled(QString::fromUtf8(caption), true);
    m_btnBrowse->setEnabled(true);
    setRunSelectorsEnabled(true);
}

void TForm1::RemoveJob()
{
    const int row = m_list->SelectedRow();
    if (row < 0) {
        showInformation(QStringLiteral("请先选择您需要删除的项目！"), QStringLiteral("提示"));
        return;
    }
    m_listBusy = true;
    closePreview();
    if (m_list->Text(row, jcStatus) == QStringLiteral("准备") &&
        m_engine.TaskCount() >= m_list->RowCount()) {
        try {
            m_engine.RemoveTask(row);
        } catch (const std::exception &e) {
            AppendLog(QString::fromUtf8(e.what()));
        }
    }
    m_list->DeleteRow(row);
    m_jobs.Remove(row);
    m_list->Renumber();
    m_listBusy = false;

    const bool any = m_list->RowCount() > 0;
    setToolEnabled(QStringLiteral("移除"), false);
    setListButtonEnabled(QStringLiteral("移除"), false);
    for (const char *caption : {"上移", "下移", "清空"})
        setListButtonEnabled(QString::fromUtf8(caption), any);
    setToolEnabled(QStringLiteral("清空"), any);
    setToolEnabled(QStringLiteral("转换"), any);
    closePreview();
}

void TForm1::ClearJobs()
{
    ResetFormatSettings();
    try {
        m_engine.ClearTasks();
    } catch (const std::exception &e) {
        AppendLog(QString::fromUtf8(e.what()));
    }
    closePreview();
    m_list->clear();
    setAddEnabled(true);
    for (const char *caption : {"移除", "清空", "转换"})
        setToolEnabled(QString::fromUtf8(caption), false);
    for (const char *caption : {"移除", "上移", "下移", "清空"})
        setListButtonEnabled(QString::fromUtf8(caption), false);
    InitJobSlots();
}

void TForm1::AskClearJobs()
{
    const auto answer =
        QMessageBox::question(this, QStringLiteral("提示"), QStringLiteral("确定要清空转换列表吗?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        ClearJobs();
}

void TForm1::AddFolder()
{
    if (!ToolEnabled(QStringLiteral("添加")))
        return;
    const QStringList picked = RunOpenDialog(m_openDialog3);
    if (picked.isEmpty())
        return;
    const QString folder = picked.first();
    bool subFolders = false;
    if (!QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        subFolders = QMessageBox::question(this, QStringLiteral("提示"),
                                           QStringLiteral("是否同时添加子文件夹中的文件?"),
                                           QMessageBox::Yes | QMessageBox::No,
                                           QMessageBox::No) == QMessageBox::Yes;
    const QStringList files = FolderSources(folder, subFolders);
    if (files.isEmpty()) {
        showInformation(QStringLiteral("该文件夹中没有可以转换的文件！"), QStringLiteral("提示"));
        return;
    }
    AppSettings::WriteOpenFolder(folder);
    for (QFileDialog *dialog : {m_openDialog1, m_openDialog2, m_openDialog3})
        dialog->setDirectory(folder);
    AddFiles(files);
}

void TForm1::MoveJobUp()
{
    m_listBusy = true;
    const int i = m_list->SelectedRow();
    if (i > 0) {
        m_list->setUpdatesEnabled(false);
        m_list->SwapRows(i, i - 1);
        m_list->setUpdatesEnabled(true);
        // The highlight goes with the moved job, so that it can be moved on at once.
        m_list->SelectRow(i - 1);
        m_list->setFocus();
        m_jobs.Swap(i, i - 1);
    }
    m_list->Renumber();
    m_listBusy = false;
}

void TForm1::MoveJobDown()
{
    m_listBusy = true;
    const int i = m_list->SelectedRow();
    if (i >= 0 && i < m_list->RowCount() - 1) {
        m_list->setUpdatesEnabled(false);
        m_list->SwapRows(i, i + 1);
        m_list->setUpdatesEnabled(true);
        // The highlight goes with the moved job, so that it can be moved on at once.
        m_list->SelectRow(i + 1);
        m_list->setFocus();
        m_jobs.Swap(i, i + 1);
    }
    m_list->Renumber();
    m_listBusy = false;
}

void TForm1::ShowJobInfo()
{
    const int row = m_list->SelectedRow();
    if (row < 0)
        return;
    const QString source = m_list->Text(row, jcSource);
    if (!QFileInfo::exists(source))
        return;
    gatherInfo(source);
    if (m_form9) {
        m_form9->SetTexts(m_infoTexts);
        m_form9->exec();
    }
}
