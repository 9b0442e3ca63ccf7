// The job table and list of the main window: adding, removing, clearing and reordering jobs.
#include "form1.h"

#include "appforms.h"
#include "apppaths.h"
#include "joblistview.h"
#include "openfilter.h"

#include "composition.h"
#include "jobrecords.h"
#include "outputcheck.h"
#include "outputname.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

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

void TForm1::AddOneFile()
{
    if (m_form8)
        m_form8->PrepareClipBox(true);
    ResetFormatSettings();
    if (!libraryCheck())
        return;
    const QStringList files = RunOpenDialog(m_openDialog1);
    if (files.isEmpty() || !QFileInfo::exists(files.first()))
        return;
    const QString source = QDir::toNativeSeparators(files.first());
    m_lastSingleFile = source;
    m_format.SourceFile = source;
    if (!prepareAddDialogue(true))
        return;
    bool stop = false;
    const int row = addJob(source, true, &stop);
    if (row < 0)
        return;
    m_list->Renumber();
    m_list->SelectRow(row);
    m_list->setFocus();
}

void TForm1::AddManyFiles()
{
    if (m_form8)
        m_form8->PrepareClipBox(false);
    ResetFormatSettings();
    if (!libraryCheck())
        return;
    const QStringList files = RunOpenDialog(m_openDialog2);
    if (files.isEmpty())
        return;
    // The options window names its output after the source; without one its name would be a
    // bare extension (".mp4"), which reads as a hidden file without any extension, and every
    // job of the batch would lose its target extension.
    m_format.SourceFile = QDir::toNativeSeparators(files.last());
    if (!prepareAddDialogue(false))
        return;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const QString source = QDir::toNativeSeparators(files[i]);
        // A file gone since the dialog ends the operation; the rows added so far are still
        // numbered so that the list never shows rows without a number.
        if (!QFileInfo::exists(source))
            break;
        m_format.SourceFile = source;
        bool stop = false;
        addJob(source, false, &stop);
        if (stop)
            break;
    }
    m_list->Renumber();
    if (m_list->RowCount() > 0) {
        m_list->selectionModel()->setCurrentIndex(
            m_list->model()->index(m_list->RowCount() - 1, 0), QItemSelectionModel::NoUpdate);
        m_list->setFocus();
    }
}

// Adds one source as a job; returns its row, or -1 when the file was not added (*stop tells
// the several-files add to end).
int TForm1::addJob(const QString &source, bool singleFile, bool *stop)
{
    const bool autoRename = m_cbExisting->currentIndex() == 0;
    const QString outputName = singleFile
        ? MakeUniqueOutputName(m_format.OutputFile, autoRename)
        : MakeUniqueOutputName(ManyFilesOutputName(m_edOutput->text(), source, m_format.OutputFile),
                               autoRename);
    TJobRecords records = MakeJobRecords(m_format, source, outputName, singleFile);

    if (!probeSource(source)) {
        showInformation(QStringLiteral("无法识别的音频或视频文件！") + source, QStringLiteral("提示"));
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
        showInformation(QStringLiteral("转换列表已满，请先转换或清空列表！"), QStringLiteral("提示"));
        *stop = true;
        return -1;
    }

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

    m_list->AppendRow({QString(), source, upperExtension(source),
                       upperExtension(records.Output.FileName), QStringLiteral("0"), QString(),
                       QStringLiteral("准备")});
    m_jobs.Fill(slot, records.Input, records.Output);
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
    if (m_list->Text(row, jcStatus) == QStringLiteral("准备")
        && m_engine.TaskCount() >= m_list->RowCount()) {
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

void TForm1::MoveJobUp()
{
    m_listBusy = true;
    const int i = m_list->SelectedRow();
    if (i > 0) {
        m_list->setUpdatesEnabled(false);
        m_list->SwapRows(i, i - 1);
        m_list->setUpdatesEnabled(true);
        m_list->selectionModel()->setCurrentIndex(m_list->model()->index(i - 1, 0),
                                                  QItemSelectionModel::NoUpdate);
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
        m_list->selectionModel()->setCurrentIndex(m_list->model()->index(i + 1, 0),
                                                  QItemSelectionModel::NoUpdate);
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
