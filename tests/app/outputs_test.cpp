// What the desktop program never loses: no file is made when a job is added, a second run keeps
// the first run's outputs, no output replaces a source of the list, and the job list outlives
// the program (a kill in the middle of a batch, SIGTERM, a damaged list file).
#include "appsupport.h"

#include "apppaths.h"
#include "jobliststore.h"
#include "joblistview.h"
#include "sessionend.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <csignal>

using namespace AppTest;

namespace {

constexpr int BatchTimeoutMs = 180000;

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The saved list's status of a row, as another process wrote it.
QString savedStatus(int row)
{
    QList<TSavedJob> jobs;
    if (JobListStore::Load(JobListStore::FilePath(), &jobs) != JobListStore::TLoad::Loaded ||
        row >= jobs.size())
        return {};
    return jobs[row].Row.last();
}

// The child process of the kill tests: the program as a user left it (the saved job list),
// "转换" pressed, and SIGTERM answered as the program answers it.
int convertUntilKilled(const QString &program, const QString &home)
{
    AppPaths::SetProgramFolder(program);
    qputenv("HOME", home.toUtf8());
    TApp app(true);
    TForm1 *main = app.Main();
    main->AfterBatchSelector()->setCurrentIndex(0);
    // One file at a time: the second job is still waiting when the first is killed.
    main->ParallelSelector()->setCurrentIndex(1);
    const auto stopSignals = CloseOnTerminateSignal(main);
    main->show();
    ClickTool(main, "转换");
    const int status = QApplication::exec();
    return stopSignals->Received() ? TStopSignals::ExitStatus(stopSignals->Received()) : status;
}

} // namespace

class OutputsTest : public QObject
{
    Q_OBJECT

private:
    QString m_short;
    QString m_long;

    void add(TApp &app, const QStringList &files, TModalDriver &driver)
    {
        app.Picks = files;
        driver.AcceptCatalogueAndOptions();
        const int rows = app.Main()->JobList()->RowCount();
        app.Main()->AddManyFiles();
        QVERIFY(driver.Done());
        QCOMPARE(app.Main()->JobList()->RowCount(), rows + int(files.size()));
    }

    QString outputFolder() const
    {
        return QDir(HomeFolder()).filePath(QStringLiteral("Video_Directory"));
    }

    QString output(const QString &name) const { return QDir(outputFolder()).filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        PrepareFolders();
        m_short = MakeShortClip(QStringLiteral("短片.mp4"));
        m_long = MakeLongClip(QStringLiteral("long.mp4"));
        QVERIFY(!m_short.isEmpty() && !m_long.isEmpty());
    }

    void init()
    {
        RemoveSettings();
        QFile::remove(JobListStore::FilePath());
        QDir(outputFolder()).removeRecursively();
    }

    // Adding checks the folder and the name and makes nothing; a second add of the same
    // source still gets the next "(New_" n ")" name, which the first job holds.
    void addingMakesNoFile()
    {
        TApp app;
        TModalDriver driver;
        add(app, {m_short}, driver);
        add(app, {m_short}, driver);
        QCOMPARE(filesIn(outputFolder()), QStringList());
        const TJobTable &jobs = app.Main()->Jobs();
        QCOMPARE(QFileInfo(jobs.JobOutputs[0].FileName).fileName(), QStringLiteral("短片.mp4"));
        QCOMPARE(QFileInfo(jobs.JobOutputs[1].FileName).fileName(),
                 QStringLiteral("短片(New_1).mp4"));
    }

    // "转换" again after a finished batch, under "自动生成相应的新文件名": the first outputs
    // stay as they were, the second run writes new names.
    void secondRunKeepsTheFirstOutputs()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        add(app, {m_short}, driver);
        main->AfterBatchSelector()->setCurrentIndex(0);
        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        const QByteArray first = FileDigest(output(QStringLiteral("短片.mp4")));
        QVERIFY(!first.isEmpty());

        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QCOMPARE(JobStatus(main, 0), QStringLiteral("完成"));
        QCOMPARE(FileDigest(output(QStringLiteral("短片.mp4"))), first);
        QVERIFY(DecodedDuration(output(QStringLiteral("短片(New_1).mp4"))) > 0.8);
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
    }

    // X.avi and X.mp4 in the output folder, converted to MP4: X.avi's output is named X.mp4,
    // the other source. In either order the sources stay as they are; with "直接覆盖该文件"
    // the jobs whose output is a source are left out and the user is told both names.
    void noOutputReplacesASource_data()
    {
        QTest::addColumn<bool>("aviFirst");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("avi first, new names") << true << false;
        QTest::newRow("mp4 first, new names") << false << false;
        QTest::newRow("avi first, overwrite") << true << true;
        QTest::newRow("mp4 first, overwrite") << false << true;
    }
    void noOutputReplacesASource()
    {
        QFETCH(bool, aviFirst);
        QFETCH(bool, overwrite);
        QDir().mkpath(outputFolder());
        const QString avi = output(QStringLiteral("X.avi"));
        const QString mp4 = output(QStringLiteral("X.mp4"));
        QVERIFY(QFile::copy(m_short, avi) && QFile::copy(m_short, mp4));
        const QByteArray source = FileDigest(m_short);

        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        main->ExistingFileSelector()->setCurrentIndex(overwrite ? 1 : 0);
        // Files are added from the last in the dialog's list to the first.
        add(app, aviFirst ? QStringList{mp4, avi} : QStringList{avi, mp4}, driver);
        main->AfterBatchSelector()->setCurrentIndex(0);
        if (overwrite) {
            driver.AnswerMessage(QMessageBox::Ok);
            driver.AnswerMessage(QMessageBox::Ok);
        }
        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main) && driver.Done(), BatchTimeoutMs);
        QCOMPARE(FileDigest(avi), source);
        QCOMPARE(FileDigest(mp4), source);
        if (overwrite) {
            const QString title = QStringLiteral("VConv 视频转换器|");
            const QString text =
                QStringLiteral("输出文件会覆盖源文件，此项未转换！\n输出文件：%1\n源文件：%2")
                    .arg(QDir::toNativeSeparators(mp4), QDir::toNativeSeparators(mp4));
            QCOMPARE(driver.Messages, (QStringList{title + text, title + text}));
            QCOMPARE(filesIn(outputFolder()), (QStringList{"X.avi", "X.mp4"}));
        } else {
            QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
            for (const char *name : {"X(New_1).mp4", "X(New_2).mp4"})
                QVERIFY2(DecodedDuration(output(QString::fromLatin1(name))) > 0.8, name);
        }
    }

    // The program killed in the middle of a batch (SIGKILL: nothing of it runs any more; SIGTERM:
    // it stops the batch first) and started again: the same rows, the one that was converting
    // as "中断"; "转换" converts it again into the same file, which it replaces.
    void killedInABatchComesBack_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void killedInABatchComesBack()
    {
        QFETCH(int, signal);
        {
            TApp app;
            TModalDriver driver;
            add(app, {m_short, m_long}, driver); // rows: long, short
        }
        QCOMPARE(savedStatus(1), QStringLiteral("准备"));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--convert-until-killed"), ProgramFolder(), HomeFolder()});
        QVERIFY(child.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(savedStatus(0), QStringLiteral("转换中..."), BatchTimeoutMs);
        ::kill(pid_t(child.processId()), signal);
        QVERIFY(child.waitForFinished(60000));
        const QString partial = output(QStringLiteral("long.mp4"));
        // Killed, the program leaves nothing under the output's name; stopped, a playable file.
        QCOMPARE(QFileInfo::exists(partial), signal == SIGTERM);
        if (signal == SIGTERM) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 128 + SIGTERM);
            const double seconds = DecodedDuration(partial);
            QVERIFY2(seconds > 0 && seconds < 119, "stopped before the end, and playable");
        }

        TApp app(true);
        TForm1 *main = app.Main();
        TModalDriver driver;
        QCOMPARE(main->JobList()->RowCount(), 2);
        QCOMPARE(main->JobList()->Text(0, jcSource), m_long);
        QCOMPARE(main->JobList()->Text(1, jcSource), m_short);
        QCOMPARE(JobStatus(main, 0), QStringLiteral("中断"));
        QCOMPARE(JobStatus(main, 1), QStringLiteral("准备"));
        QVERIFY(main->ToolEnabled(QStringLiteral("转换")));

        main->AfterBatchSelector()->setCurrentIndex(0);
        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        QCOMPARE(JobStatus(main, 0), QStringLiteral("完成"));
        QCOMPARE(JobStatus(main, 1), QStringLiteral("完成"));
        QVERIFY(DecodedDuration(partial) > 119);
        QCOMPARE(filesIn(outputFolder()), (QStringList{"long.mp4", "短片.mp4"}));
    }

    // Whatever the file holds, the program starts with an empty list and says why.
    void damagedListGivesAnEmptyList_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated")
            << QByteArray("{\"format\": \"VConv job list\", \"version\": 1, \"jo");
        QTest::newRow("foreign") << QByteArray("[Jobs]\nCount=3\n");
        QTest::newRow("wrong types")
            << QByteArray("{\"format\": \"VConv job list\", \"version\": 1, \"jobs\": "
                          "[{\"input\": {\"FileName\": 7}, \"output\": {\"FileName\": \"o\"}, "
                          "\"row\": [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\"]}]}");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5);
    }
    void damagedListGivesAnEmptyList()
    {
        QFETCH(QByteArray, content);
        QFile file(JobListStore::FilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        TModalDriver driver;
        driver.AnswerMessage(QMessageBox::Ok);
        TApp app(true);
        QTRY_VERIFY(driver.Done());
        QCOMPARE(driver.Messages, QStringList{QStringLiteral(
                                      "提示|上次保存的转换列表已损坏，无法恢复，列表为空。")});
        QCOMPARE(app.Main()->JobList()->RowCount(), 0);
        QVERIFY(!app.Main()->ToolEnabled(QStringLiteral("转换")));
        // The damaged file is kept aside, out of the way of the next save.
        QFile aside(JobListStore::FilePath() + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content);
    }

    // A stored job carrying more than the windows compose is refused by name; the rest loads.
    void storedJobWithForeignOptionIsRefused()
    {
        const auto job = [](const QString &source, const QString &ext) {
            TSavedJob j;
            j.Input.FileName = source;
            j.Output.FileName = QStringLiteral("/out/x.mp4");
            j.Output.ExtOptions = ext;
            j.Row = QStringList{source, "AVI", "MP4", "1   (秒)", "", "准备"};
            return j;
        };
        QVERIFY(
            JobListStore::Save(JobListStore::FilePath(),
                               {job("/v/a.avi", "vstats_file=/tmp/stats"),
                                job("/v/b.avi", "crf=23"), job("/v/c.avi", "fpre=/etc/passwd")}));
        TModalDriver driver;
        driver.AnswerMessage(QMessageBox::Ok);
        TApp app(true);
        QTRY_VERIFY(driver.Done());
        QCOMPARE(
            driver.Messages,
            QStringList{QStringLiteral(
                "提示|上次保存的转换列表中“/v/a.avi”一项含有不允许的选项“vstats_file”，未恢复。\n"
                "上次保存的转换列表中“/v/c.avi”一项含有不允许的选项“fpre”，未恢复。")});
        QCOMPARE(app.Main()->JobList()->RowCount(), 1);
        QCOMPARE(app.Main()->JobList()->Text(0, jcSource), QStringLiteral("/v/b.avi"));
    }

    // Every field of the records comes back as it was saved, the no-time value included.
    void savedRecordsComeBackWhole()
    {
        TSavedJob job;
        job.FormatIndex = 209;
        job.Input.FileName = QStringLiteral("/媒体/a b.avi");
        job.Input.StartTime = 1500000;
        job.Output.FileName = QStringLiteral("/out/a b(New_3).amr");
        job.Output.SubtitleLanguage = QStringLiteral("Full");
        job.Output.MuxDelay = 0.25f;
        job.Output.DisableVideo = true;
        job.Output.AudioSampleRate = 8000;
        job.Output.RecordingTime = NoTimeValue;
        job.Output.ExtOptions = QStringLiteral("t=10<CRLF>ss=1");
        job.Output.Metadata.Title = QStringLiteral("标题");
        job.Output.Metadata.Timestamp = 45000.5;
        job.RunOutput = job.Output.FileName;
        job.Row = QStringList{job.Input.FileName, "AVI", "AMR", "12   (秒)", "", "中断"};
        job.Progress = 40;
        TSavedJob plain;
        plain.Input.FileName = QStringLiteral("x");
        plain.Output.FileName = QStringLiteral("y");
        plain.Row = QStringList{"x", "", "", "", "", ""};
        QList<TSavedJob> back;
        QVERIFY(JobListStore::Decode(JobListStore::Encode({job, plain}), &back));
        QCOMPARE(back.size(), 2);
        const TSavedJob &b = back[0];
        QCOMPARE(b.FormatIndex, 209);
        QCOMPARE(b.Input.FileName, job.Input.FileName);
        QCOMPARE(b.Input.StartTime, job.Input.StartTime);
        QCOMPARE(b.Input.ProgramID, -1);
        QCOMPARE(b.Output.FileName, job.Output.FileName);
        QCOMPARE(b.Output.SubtitleLanguage, job.Output.SubtitleLanguage);
        QCOMPARE(b.Output.MuxDelay, 0.25f);
        QCOMPARE(b.Output.DisableVideo, true);
        QCOMPARE(b.Output.AudioSampleRate, 8000);
        QCOMPARE(b.Output.StartTime, NoTimeValue);
        QCOMPARE(b.Output.RecordingTime, NoTimeValue);
        QCOMPARE(b.Output.ExtOptions, job.Output.ExtOptions);
        QCOMPARE(b.Output.Metadata.Title, job.Output.Metadata.Title);
        QCOMPARE(b.Output.Metadata.Timestamp, 45000.5);
        QCOMPARE(b.RunOutput, job.RunOutput);
        QCOMPARE(b.Row, job.Row);
        QCOMPARE(b.Progress, 40);
        QCOMPARE(back[1].Progress, -1);
    }
};

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    SetApplicationFont();
    if (argc == 4 && qstrcmp(argv[1], "--convert-until-killed") == 0)
        return convertUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    OutputsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "outputs_test.moc"
