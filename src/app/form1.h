// The main window: toolbar, preview group, job list, output settings and status line. Its
// operations are split by concern: form1.cpp (layout, toolbar, menus, closing), form1jobs.cpp
// (the job table and list), form1run.cpp (the conversion run), form1settings.cpp (settings and
// snapshots menu).
#pragma once

#include "ffmpegvcl.h"
#include "ffplay.h"
#include "formatsettings.h"
#include "jobtable.h"
#include "mediainfotext.h"
#include "outputverifier.h"
#include "powercountdown.h"
#include "snapshotsound.h"
#include "timeleft.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class TForm4;
class TForm6;
class TForm7;
class TForm8;
class TForm9;
class TBatchNotifier;
class TFileDropFilter;
class TJobListView;
class TShellOpener;
class TPowerControl;
class TPowerOffCountdown;
class TPreviewPanel;

class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The windows created after this one; the main window shows them when asked.
    void SetWindows(TForm4 *about, TForm6 *update, TForm7 *catalogue, TForm8 *options,
                    TForm9 *info);
    TForm7 *Catalogue() const { return m_form7; }
    TForm8 *Options() const { return m_form8; }
    TForm9 *InfoWindow() const { return m_form9; }

    TFormatSettings &FormatSettings() { return m_format; }
    QString OutputFolder() const { return m_outputFolder; }
    void SetOutputFolder(const QString &folder);
    // The file last picked in the single-file open dialog.
    QString LastSingleFilePick() const { return m_lastSingleFile; }
    TFFmpegVCL &Engine() { return m_engine; }
    TJobTable &Jobs() { return m_jobs; }
    TJobListView *JobList() const { return m_list; }
    const QStringList &DiagnosticLog() const { return m_log; }
    QFileDialog *SingleFileDialog() const { return m_openDialog1; }
    QFileDialog *MultiFileDialog() const { return m_openDialog2; }
    QComboBox *ExistingFileSelector() const { return m_cbExisting; }
    QComboBox *AfterBatchSelector() const { return m_cbAfterBatch; }
    QComboBox *PrioritySelector() const { return m_cbPriority; }
    QComboBox *ParallelSelector() const { return m_cbParallel; }
    QString StatusText() const;
    const TMediaInfoTexts &InfoTexts() const { return m_infoTexts; }
    QString PreviewFile() const { return m_previewFile; }

    // The preview panel and its player.
    VUDIdeziz &Player() { return m_player; }
    TPreviewPanel *PreviewPanel() const { return m_preview; }
    std::int64_t PreviewDuration() const { return m_previewDuration; }
    TSnapshotSound &SnapshotSound() { return m_snapshotSound; }
    void PlayPreview();
    void TakeSnapshot();

    // Replaces what must not really happen in tests: powering off and the shell.
    void SetPowerControl(std::unique_ptr<TPowerControl> power);
    std::function<void(const QUrl &)> OpenUrl;
    // Shows one of the two open dialogs and returns the chosen files, empty when cancelled;
    // tests put the user's choice in its place.
    std::function<QStringList(QFileDialog *)> RunOpenDialog;

    // Job table and list.
    void InitJobSlots();
    void ResetFormatSettings();
    void InitOpenDialogs();
    void AddOneFile();
    void AddManyFiles();
    void RemoveJob();
    void ClearJobs();
    // "清空" of the toolbar and the list: asks before the list goes.
    void AskClearJobs();
    // "添加文件夹": the media files of a folder, by name, with its sub-folders if the user wants.
    void AddFolder();
    QFileDialog *FolderDialog() const { return m_openDialog3; }
    // Files handed over by a second start of the program: the window comes to the front and
    // adds them as soon as adding is allowed.
    void AcceptHandedFiles(const QStringList &files);
    void MoveJobUp();
    void MoveJobDown();
    void ShowJobInfo();
    bool ListBusy() const { return m_listBusy; }
    // The saved job list (jobliststore.h): written after every change of the list, restored
    // when the window is made.
    bool SaveJobList();
    void RestoreJobList();
    // Files dropped on the window or named on the command line: one goes the way of
    // "添加一个视频文件", several the way of "添加多个视频文件", without the open dialog.
    // Ignored while adding is not allowed (during a batch).
    void AddFiles(const QStringList &files);
    TFileDropFilter *DropFilter() const { return m_drop; }

    // The run.
    void InitRunOptions();
    void QueueJobs();
    void btnStartClick();
    void btnPauseClick();
    void btnStopClick();
    void ShutDownComputer();
    void OpenOutputFolder();
    // The countdown before the power-off that follows a batch, while it runs.
    TPowerOffCountdown *PowerOffCountdown() const { return m_powerOffCountdown; }
    QString RunPaused() const { return m_runPaused; }
    QString RunStopped() const { return m_runStopped; }
    void HandleProgress(const TProgressInfo &info);
    // `check`: the output check of a finished task (Ok when there was nothing to check).
    void HandleTerminate(const TTerminateInfo &info, const TOutputCheck &check = Passed());
    // The row of a task whose output failed its check: "失败", the reason in its tooltip and
    // the log, the bar short of full.
    void HandleOutputCheckFailed(int taskIndex, const TOutputCheck &check);
    static TOutputCheck Passed();
    int RowOfTask(int taskIndex) const;
    // The batch's progress and time left; its clock (milliseconds) may be replaced in tests.
    const TBatchEstimator &BatchEstimate() const { return m_estimate; }
    std::function<std::int64_t()> Clock;
    // The end-of-batch notice; tests put a recorder in its place.
    void SetNotifier(std::unique_ptr<TBatchNotifier> notifier);

    // Settings.
    void LoadOutputFolder();
    void SaveOutputFolder();
    void LoadSnapshotType();
    QString ResolveSnapshotType();
    QMenu *SnapshotMenu() const { return m_snapshotMenu; }

    // Skins.
    void ApplySkin();
    void ChooseSkin(const QString &value);
    QMenu *SkinMenu() const { return m_skinMenu; }
    QMenu *HelpMenu() const { return m_helpMenu; }

    // The enabled state of a toolbar button by its plain caption ("添加", "移除", ...).
    bool ToolEnabled(const QString &caption) const;
    QToolButton *ToolButton(const QString &caption) const;
    QPushButton *ListButton(const QString &caption) const;

    void AppendLog(const QString &line);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildToolBar();
    void buildHelpMenu();
    void buildSkinMenu();
    QWidget *buildListGroup();
    QWidget *buildOutputGroup();
    void buildSnapshotMenu();
    void connectEngine();
    void disconnectEvents();
    void setToolEnabled(const QString &caption, bool enabled);
    void setListButtonEnabled(const QString &caption, bool enabled);
    void setAddEnabled(bool enabled);
    void setRunSelectorsEnabled(bool enabled);
    void enableAfterAdd();
    bool libraryCheck();
    bool probeSource(const QString &file);
    TAVProbe *probe();
    bool prepareAddDialogue(bool singleFile);
    // checked: the source has been opened by a probe already (the several-files add).
    int addJob(const QString &source, bool singleFile, bool *stop, bool checked = false);
    void addChecked(const QString &source, bool readable, const QString &error, bool *stop);
    void showInformation(const QString &text, const QString &caption);
    void closePreview();
    void closePreviewEvents();
    void connectPreview();
    void previewSelectionChanged();
    void openPreview();
    void followPlayback();
    bool reopenEndedPreview();
    void browseOutputFolder();
    void openSnapshotFolder();
    void chooseSnapshotFolder();
    void gatherInfo(const QString &file);
    void watchJobList();
    void buildShortcuts();
    bool beginAdd(bool singleFile);
    void addOneSource(const QString &file);
    // dialogOrder: the several-files dialog lists its picks the other way round; files from
    // elsewhere keep the order they came in.
    void addManySources(const QStringList &files, bool dialogOrder);
    void rememberOpenFolder(const QString &file);
    void addHandedFiles();
    void batchStarted();
    void batchProgress(const TProgressInfo &info, int row);
    void batchTaskEnded(const TTerminateInfo &info, int row);
    void batchEnded();
    void startPowerOffCountdown();
    void showShellFailure(const QString &message);

    // Before the engine: its terminate helpers use the verifier until the engine is gone.
    TOutputVerifier m_verifier;
    TFFmpegVCL m_engine;
    std::unique_ptr<TPowerControl> m_power;
    TJobTable m_jobs;
    TFormatSettings m_format;
    TMediaInfoTexts m_infoTexts;
    QStringList m_log;
    QString m_outputFolder;
    QString m_lastSingleFile;
    QString m_previewFile;
    QString m_runPaused = QStringLiteral("NO");
    QString m_runStopped = QStringLiteral("NO");
    // The probe used when the engine offers none of its own.
    QSet<int> m_followedRows;          // rows the list has scrolled to in the current batch
    QSet<int> m_failedRows;            // rows whose task ended by an error in the current batch
    QHash<int, QString> m_rowFailures; // why each failed row failed, shown in its tooltip
    int m_batchRows = 0;               // rows the current batch set out to convert
    QPointer<TPowerOffCountdown> m_powerOffCountdown;
    // The row of each task of the running batch: a job whose source can no longer be opened
    // gets no task, so task indexes and rows differ from that job on.
    QList<int> m_taskRows;
    QList<std::pair<int, QString>> m_unqueuedRows; // row of each job left out, and why
    bool m_listBusy = false;
    bool m_closing = false;
    QTimer *m_jobListSaver = nullptr;
    TBatchEstimator m_estimate;
    int m_batchSucceeded = 0;
    std::unique_ptr<TBatchNotifier> m_notifier;
    TShellOpener *m_shell = nullptr;
    TFileDropFilter *m_drop = nullptr;

    TForm4 *m_form4 = nullptr;
    TForm6 *m_form6 = nullptr;
    TForm7 *m_form7 = nullptr;
    TForm8 *m_form8 = nullptr;
    TForm9 *m_form9 = nullptr;

    QFileDialog *m_openDialog1 = nullptr;
    QFileDialog *m_openDialog2 = nullptr;
    QFileDialog *m_openDialog3 = nullptr;
    QStringList m_handedFiles; // handed over while adding was not allowed
    QTimer *m_handedRetry = nullptr;
    TJobListView *m_list = nullptr;
    TPreviewPanel *m_preview = nullptr;
    QLineEdit *m_edOutput = nullptr;
    QPushButton *m_btnBrowse = nullptr;
    QPushButton *m_btnOpen = nullptr;
    QComboBox *m_cbExisting = nullptr;
    QComboBox *m_cbAfterBatch = nullptr;
    QComboBox *m_cbPriority = nullptr;
    QComboBox *m_cbParallel = nullptr;
    QMenu *m_addMenu = nullptr;
    QMenu *m_skinMenu = nullptr;
    QActionGroup *m_skinGroup = nullptr;
    QMenu *m_helpMenu = nullptr;
    QMenu *m_snapshotMenu = nullptr;
    QActionGroup *m_snapshotTypes = nullptr;

    // Declared last, so that they go first: the player's close pumps messages while the rest of
    // the window is still whole, and the shutter sound ends before the player quits the audio.
    std::int64_t m_previewDuration = 0;
    bool m_seekHeld = false; // the user holds the seek bar
    VUDIdeziz m_player;
    TSnapshotSound m_snapshotSound;
};
