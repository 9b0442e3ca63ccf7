// The conversion run of the main window with the real engine on generated clips: a batch to
// "完成", pause and resume, a stop with its question, the action after the batch, a source gone
// before the start, and closing the window in the middle of a batch.
#include "appsupport.h"

#include "joblistview.h"
#include "notifier.h"
#include "powercountdown.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AppTest;

namespace {

// A conversion of the long clip takes many seconds; the waits below end as soon as their
// condition holds.
constexpr int BatchTimeoutMs = 120000;

// Records the end-of-batch notices instead of showing them.
class TRecordingNotifier : public TBatchNotifier
{
public:
    // Keeps a pointer to the caller's list without owning it, so the list must still exist
    // whenever the form sends a notice.
    explicit TRecordingNotifier(QStringList *texts)
        : m_texts(texts)
    {
    }
    // The title is dropped and only the text is appended, so the tests compare just the wording of
    // each end-of-batch notice; every notice returns true.
    bool Notify(const QString &, const QString &text) override
    {
        *m_texts << text;
        return true;
    }

private:
    QStringList *m_texts;
};

} // namespace

// QtTest runs the private slots in the order they are declared: initTestCase once, then init
// before each test function, with each _data slot feeding one row at a time into the test of the
// same name.
class RunTest : public QObject
{
    Q_OBJECT

private:
    // Paths of the clips generated once in initTestCase and shared by every test; the checks
    // expect a short clip to decode to about one second and a long one to less than 119 seconds
    // once cut off.
    QString m_short;
    QString m_short2;
    QString m_long;
    QString m_long2;
    QString m_short3;
    QString m_short4;

    // Adds files through the real menu path, so every test starts from rows built the way a user
    // builds them; it assumes an empty list, since it compares the row count with the number of
    // files passed.
    void add(TApp &app, const QStringList &files, TModalDriver &driver)
    {
        // Picks is what the app's file dialog hands back in place of a user's choice.
        app.Picks = files;
        // The answers have to be queued before the call, because the catalogue and options dialogs
        // are modal and would otherwise wait for input.
        driver.AcceptCatalogueAndOptions();
        app.Main()->AddManyFiles();
        QVERIFY(driver.Done());
        QCOMPARE(app.Main()->JobList()->RowCount(), int(files.size()));
    }

    // Where a finished job is expected: completeBaseName drops only the last extension, so "短片
    // 甲.mp4" gives "短片 甲.mp4" and "a.b.c.mkv" would give "a.b.c.mp4" in the output folder.
    QString output(TForm1 *main, const QString &source) const
    {
        return QDir(main->OutputFolder())
            .filePath(QFileInfo(source).completeBaseName() + QStringLiteral(".mp4"));
    }

private Q_SLOTS:
    // Generates the clips through ffmpeg; a maker returns an empty path when that fails, and the
    // two checks then stop the whole suite before any test depends on a clip that is not there.
    void initTestCase()
    {
        PrepareFolders();
        // Names with spaces and non-ASCII characters exercise path handling through the dialogs,
        // the engine and the output name.
        m_short = MakeShortClip(QStringLiteral("短片 甲.mp4"));
        m_short2 = MakeShortClip(QStringLiteral("short2.avi"));
        m_long = MakeLongClip(QStringLiteral("long.mp4"));
        m_long2 = MakeLongClip(QStringLiteral("第二部.mp4"));
        m_short3 = MakeShortClip(QStringLiteral("short3.mkv"));
        m_short4 = MakeShortClip(QStringLiteral("short4.mp4"));
        QVERIFY(!m_short.isEmpty() && !m_short2.isEmpty() && !m_long.isEmpty());
        QVERIFY(!m_long2.isEmpty() && !m_short3.isEmpty() && !m_short4.isEmpty());
    }

    // Removing the settings keeps one test's choices, such as the parallel count, from reaching
    // the next; the Video_Directory folder under the home folder is emptied so files left behind
    // by earlier tests do not carry over.
    void init()
    {
        RemoveSettings();
        QDir(QDir(HomeFolder()).filePath(QStringLiteral("Video_Directory"))).removeRecursively();
    }

    void batchOfTwoRunsToDone()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        add(app, {m_short2, m_short}, driver);
        // Index 0 is "无任何操作", so the batch ends with no power-off and no folder opened.
        main->AfterBatchSelector()->setCurrentIndex(0);

        ClickTool(main, "转换");
        // RunStopped reports a string, "NO" or "YES", not a bool.
        QCOMPARE(main->RunStopped(), QStringLiteral("NO"));
        for (const char *c : {"添加", "移除", "清空", "转换"})
            QVERIFY(!main->ToolEnabled(QString::fromUtf8(c)));
        QVERIFY(main->ToolEnabled(QStringLiteral("暂停")));
        QVERIFY(main->ToolEnabled(QStringLiteral("停止")));
        // While the run lasts, the list cannot be reordered either.
        QVERIFY(!main->ListButton(QStringLiteral("上移"))->isEnabled());

        // Polls until the batch has ended, for up to two minutes; it returns as soon as the
        // condition holds.
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(JobStatus(main, row), QStringLiteral("完成"));
            QCOMPARE(main->JobList()->Progress(row), 100);
        }
        for (const char *c : {"添加", "清空", "转换"})
            QVERIFY(main->ToolEnabled(QString::fromUtf8(c)));
        QVERIFY(!main->ToolEnabled(QStringLiteral("暂停")));
        // Both outputs have to decode to roughly the one-second length of their sources.
        for (const QString &source : {m_short, m_short2}) {
            const double seconds = DecodedDuration(output(main, source));
            QVERIFY2(seconds > 0.8 && seconds < 1.3, qPrintable(output(main, source)));
        }
        // Neither after-batch action may have happened with selector 0.
        QVERIFY(app.OpenedUrls.isEmpty());
        QCOMPARE(app.PowerOffRequests, 0);
    }

    // A batch longer than the list shows: the list scrolls down to each row as it starts.
    void listFollowsTheRunningRow()
    {
        TApp app;
        TForm1 *main = app.Main();
        // The window has to be shown and exposed so the list's viewport has real geometry for
        // visualItemRect.
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QStringList files;
        // Eighteen copies of one short clip; each copy is removed first, because QFile::copy does
        // not overwrite an existing file.
        for (int i = 0; i < 18; ++i) {
            const QString copy =
                QDir(FixtureFolder()).filePath(QStringLiteral("follow%1.avi").arg(i));
            QFile::remove(copy);
            QVERIFY(QFile::copy(m_short2, copy));
            files << copy;
        }
        TModalDriver driver;
        add(app, files, driver);
        main->AfterBatchSelector()->setCurrentIndex(0);
        TJobListView *list = main->JobList();
        // Processing events after the scroll lets the layout settle before the rows' rectangles
        // are measured.
        list->scrollToTop();
        QCoreApplication::processEvents();
        // A row counts as visible only when its whole rectangle lies inside the viewport.
        const auto inView = [list](int row) {
            return list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(row)));
        };
        // These two checks make sure the list really is longer than its view, without which the
        // test would prove nothing.
        QVERIFY(inView(0));
        QVERIFY(!inView(17));

        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QCOMPARE(JobStatus(main, 17), QStringLiteral("完成"));
        // By the end the list has scrolled down to the last row, which pushed the first one out of
        // view.
        QVERIFY(inView(17));
        QVERIFY(!inView(0));
    }

    // A job whose output lost its sound behind the entry's back finishes in the engine, but
    // its check fails: the row says "失败" with the reason in its tooltip and the log, its bar
    // is not full, the batch end keeps it even when that row is the selected one, and the
    // notice counts it once, as failed; the other job is "完成".
    void failedOutputCheckMarksTheRow()
    {
        TApp app;
        TForm1 *main = app.Main();
        QStringList notices;
        main->SetNotifier(std::make_unique<TRecordingNotifier>(&notices));
        TModalDriver driver;
        add(app, {m_short2, m_short}, driver);
        main->AfterBatchSelector()->setCurrentIndex(0);
        // Following the comment above, this option makes the first job's output lose its sound,
        // which the check after the engine has finished then catches.
        main->Jobs().JobOutputs[0].ExtOptions = QStringLiteral("an=1");
        // The failing row is selected on purpose: the batch end must keep "失败" on the selected row
        // too.
        main->JobList()->SelectRow(0);

        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        QCOMPARE(JobStatus(main, 0), QStringLiteral("失败"));
        QCOMPARE(JobStatus(main, 1), QStringLiteral("完成"));
        QVERIFY(main->JobList()->Progress(0) < 100);
        QCOMPARE(main->JobList()->Progress(1), 100);
        // The tooltip carries a fixed prefix followed by the checker's reason; the log line uses
        // another prefix with the same reason.
        QCOMPARE(main->JobList()->topLevelItem(0)->toolTip(jcStatus),
                 QStringLiteral("输出文件有误：the output has no audio stream"));
        QVERIFY(main->JobList()->topLevelItem(1)->toolTip(jcStatus).isEmpty());
        QVERIFY2(main->DiagnosticLog().contains(
                     QStringLiteral("***输出文件检查失败: the output has no audio stream")),
                 qPrintable(main->DiagnosticLog().join('\n')));
        // Exactly one notice, counting the failing job once as failed and the other as a success.
        QCOMPARE(notices, QStringList{QStringLiteral("转换完成：成功 1 个，失败 1 个")});
    }

    void progressReports_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("bar");
        // Durations are in microseconds: 90.5 s of 181 s shows 90 whole seconds and a bar at 50.
        QTest::newRow("half") << qint64(90500000) << qint64(181000000) << "90   (秒)" << 50;
        // 999999 µs is shown as 0 seconds because the seconds are cut off rather than rounded;
        // 999999 of 3000000 is 33.3%, giving 33.
        QTest::newRow("truncated") << qint64(999999) << qint64(3000000) << "0   (秒)" << 33;
        // With a total of 0 the time still shows 5 seconds and the bar keeps the 7 that the test
        // sets beforehand.
        QTest::newRow("total unknown") << qint64(5000000) << qint64(0) << "5   (秒)" << 7;
    }
    void progressReports()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        QFETCH(QString, time);
        QFETCH(int, bar);
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        add(app, {m_short2, m_short}, driver);
        // Tasks queued but not started: the reports below stand for the engine's.
        main->QueueJobs();
        // Setting the bar to 7 first makes the "total unknown" row show whether a report leaves
        // the bar alone.
        main->JobList()->SetProgress(1, 7);
        TProgressInfo info;
        // TaskIndex 1 targets row 1, so row 0 must stay "准备".
        info.TaskIndex = 1;
        info.CurrentDuration = current;
        info.TotalDuration = total;
        main->HandleProgress(info);
        QCOMPARE(main->JobList()->Text(1, jcTime), time);
        QCOMPARE(main->JobList()->Progress(1), bar);
        // A report marks its row as converting even though no engine ran.
        QCOMPARE(JobStatus(main, 1), QStringLiteral("转换中..."));
        QCOMPARE(JobStatus(main, 0), QStringLiteral("准备"));
    }

    void actionAfterTheBatch_data()
    {
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("powerOffs");
        QTest::addColumn<bool>("opensFolder");
        QTest::addColumn<bool>("cancelled");
        // The selector index picks the action: 0 does nothing, 1 powers off after a countdown, and
        // 2 opens the output folder.
        QTest::newRow("无任何操作") << 0 << 0 << false << false;
        QTest::newRow("直接关闭计算机") << 1 << 1 << false << false;
        QTest::newRow("直接关闭计算机, 取消") << 1 << 0 << false << true;
        QTest::newRow("打开文件夹查看转换的文件") << 2 << 0 << true << false;
    }
    void actionAfterTheBatch()
    {
        QFETCH(int, selector);
        QFETCH(int, powerOffs);
        QFETCH(bool, opensFolder);
        QFETCH(bool, cancelled);
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        add(app, {m_short}, driver);
        main->AfterBatchSelector()->setCurrentIndex(selector);
        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QCOMPARE(JobStatus(main, 0), QStringLiteral("完成"));
        if (selector == 1) {
            // Half a minute to change one's mind first; its seconds are counted here by hand.
            QPointer<TPowerOffCountdown> countdown = main->PowerOffCountdown();
            QVERIFY(countdown && countdown->isVisible());
            QCOMPARE(countdown->Text(), QStringLiteral("将在 30 秒后关闭计算机"));
            // Seconds minus one ticks take the text from 30 down to 1, and no power-off may have
            // been requested yet.
            for (int i = 1; i < TPowerOffCountdown::Seconds; ++i)
                countdown->Tick();
            QCOMPARE(countdown->Text(), QStringLiteral("将在 1 秒后关闭计算机"));
            QCOMPARE(app.PowerOffRequests, 0);
            if (cancelled) {
                auto *button = countdown->findChild<QPushButton *>();
                QVERIFY(button && button->text() == QStringLiteral("取消"));
                button->click();
                // After Cancel the countdown is either gone or hidden.
                QVERIFY(!countdown || !countdown->isVisible());
            }
            // The last tick is the one that requests the power-off; after Cancel there is no
            // countdown left to tick, or one that no longer requests it.
            if (countdown)
                countdown->Tick();
        }
        QCOMPARE(app.PowerOffRequests, powerOffs);
        // Only choice 2 opens anything, and what it opens is the output folder as a local file
        // URL.
        QCOMPARE(app.OpenedUrls, opensFolder
                                     ? QList<QUrl>{QUrl::fromLocalFile(main->OutputFolder())}
                                     : QList<QUrl>{});
    }

    void pauseResumeAndStop()
    {
        TApp app;
        TForm1 *main = app.Main();
        QStringList notices;
        main->SetNotifier(std::make_unique<TRecordingNotifier>(&notices));
        TModalDriver driver;
        add(app, {m_short, m_long}, driver);
        // Row 0 holds the long clip although it was passed second, because the files arrive last
        // first; the long job is the one that runs while the short one waits.
        QCOMPARE(main->JobList()->Text(0, jcSource), m_long);
        // Power-off is chosen so the end of the test can show that a stop never leads to it.
        main->AfterBatchSelector()->setCurrentIndex(1);
        main->ParallelSelector()->setCurrentIndex(1); // "1个文件": the second job waits

        ClickTool(main, "转换");
        QTRY_COMPARE_WITH_TIMEOUT(JobStatus(main, 0), QStringLiteral("转换中..."), BatchTimeoutMs);
        // The time column shows the seconds followed by three spaces and "(秒)".
        QVERIFY(main->JobList()->Text(0, jcTime).endsWith(QStringLiteral("   (秒)")));

        ClickTool(main, "暂停");
        // A pause keeps the waiting job "准备" and turns "转换" into the way to resume.
        QCOMPARE(main->RunPaused(), QStringLiteral("YES"));
        QCOMPARE(JobStatus(main, 0), QStringLiteral("暂停"));
        QCOMPARE(JobStatus(main, 1), QStringLiteral("准备"));
        QVERIFY(main->ToolEnabled(QStringLiteral("转换")));
        QVERIFY(!main->ToolEnabled(QStringLiteral("暂停")));

        ClickTool(main, "转换");
        QCOMPARE(main->RunPaused(), QStringLiteral("NO"));
        QVERIFY(!main->ToolEnabled(QStringLiteral("转换")));
        QVERIFY(main->ToolEnabled(QStringLiteral("暂停")));

        // While the question is open the batch waits: the time of the running row stands still.
        // The question answered "Cancel" changes nothing and the batch goes on.
        const QString question = QStringLiteral("提示信息|您确实要终止目前的转换工作吗？");
        QString timeAsked, timeLater;
        // The handler runs inside the modal question; QTest::qWait keeps events flowing, so any
        // progress would still update the time column, and an unchanged time over 2.5 s shows the
        // batch is held.
        driver.Expect(
            QStringLiteral("stop question"),
            [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
            [&](QWidget *w) {
                // The first 700 ms let a report already sent before the question arrive, so
                // timeAsked is the settled value.
                QTest::qWait(700); // a report already on its way arrives
                timeAsked = main->JobList()->Text(0, jcTime);
                QTest::qWait(2500);
                timeLater = main->JobList()->Text(0, jcTime);
                auto *box = static_cast<QMessageBox *>(w);
                driver.Messages << box->windowTitle() + QLatin1Char('|') + box->text();
                // Cancel has to leave both flags "NO" and let the batch go on, which the checks
                // after the click confirm.
                box->button(QMessageBox::Cancel)->click();
            },
            true);
        ClickTool(main, "停止");
        QVERIFY(driver.Done());
        QCOMPARE(driver.Messages, QStringList{question});
        QCOMPARE(timeLater, timeAsked);
        QCOMPARE(main->RunStopped(), QStringLiteral("NO"));
        QCOMPARE(main->RunPaused(), QStringLiteral("NO"));
        QVERIFY(main->ToolEnabled(QStringLiteral("停止")));
        // Once the question is answered, the running row's time moves again.
        QTRY_VERIFY_WITH_TIMEOUT(main->JobList()->Text(0, jcTime) != timeLater, BatchTimeoutMs);

        // Paused again, then stopped: the stop reaches the paused task as well.
        ClickTool(main, "暂停");
        // The answer is queued before the click because the stop question is modal.
        driver.AnswerMessage(QMessageBox::Ok);
        ClickTool(main, "停止");
        QVERIFY(driver.Done());
        QCOMPARE(main->RunStopped(), QStringLiteral("YES"));
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        // The running job ends "停止" and the job that never started stays "准备".
        QCOMPARE(JobStatus(main, 0), QStringLiteral("停止"));
        QCOMPARE(JobStatus(main, 1), QStringLiteral("准备"));
        // A stop is a stop: no power-off, not even its countdown.
        QCOMPARE(app.PowerOffRequests, 0);
        // No countdown widget exists after a stop.
        QVERIFY(!main->PowerOffCountdown());
        // Both jobs count as unfinished: one was stopped and the other never ran.
        QCOMPARE(notices,
                 QStringList{QStringLiteral("转换已停止：成功 0 个，失败 0 个，未完成 2 个")});
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        // The stopped output is kept, is shorter than its source and still decodes.
        const double seconds = DecodedDuration(output(main, m_long));
        QVERIFY2(seconds > 0 && seconds < 119, "a stopped output stays playable and short");
        QVERIFY(!QFileInfo::exists(output(main, m_short)));
    }

    void vanishedSourceFailsOnlyItsOwnRow()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        // A copy of a short clip that will be deleted after it has been added; an old copy is
        // removed first so the copy succeeds.
        const QString vanishing = FixtureFolder() + QStringLiteral("/消失.mp4");
        QFile::remove(vanishing);
        QVERIFY(QFile::copy(m_short, vanishing));
        add(app, {m_short2, vanishing}, driver);
        // The copy sits in row 0 because the files arrive last first.
        QCOMPARE(main->JobList()->Text(0, jcSource), vanishing);
        main->AfterBatchSelector()->setCurrentIndex(0);
        // Row 0 is selected while its file still exists; the file is deleted only afterwards, just
        // before the start.
        main->JobList()->SelectRow(0);
        QVERIFY(QFile::remove(vanishing));

        // The failure to open the source shows one message box, which is answered with Ok.
        driver.AnswerMessage(QMessageBox::Ok);
        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QVERIFY(driver.Done());
        // The driver records each box as "title|text", and the text here ends with the missing
        // path.
        QCOMPARE(driver.Messages,
                 QStringList{QStringLiteral("VConv 视频转换器|无法打开视频源文件！") + vanishing});
        QVERIFY(driver.Unexpected.isEmpty());
        // The vanished job stays untouched as "准备" with an empty bar, while the other job runs to
        // the end.
        QCOMPARE(JobStatus(main, 0), QStringLiteral("准备"));
        QCOMPARE(main->JobList()->Progress(0), 0);
        QCOMPARE(JobStatus(main, 1), QStringLiteral("完成"));
        QCOMPARE(main->JobList()->Progress(1), 100);
        QVERIFY(DecodedDuration(output(main, m_short2)) > 0.8);
        QVERIFY(!QFileInfo::exists(output(main, vanishing)));
    }

    // Two at once out of six: both running rows report and pause, the waiting ones stay "准备",
    // and a stop ends the two and leaves the four untouched.
    void sixJobsTwoAtOnce()
    {
        TApp app;
        TForm1 *main = app.Main();
        QStringList notices;
        main->SetNotifier(std::make_unique<TRecordingNotifier>(&notices));
        TModalDriver driver;
        // The dialog hands its files over last first.
        add(app, {m_short4, m_short3, m_short2, m_short, m_long2, m_long}, driver);
        QCOMPARE(main->ParallelSelector()->currentText(), QStringLiteral("自动"));
        // Index 2 is "2个文件", as the check below confirms.
        main->ParallelSelector()->setCurrentIndex(2);
        QCOMPARE(main->ParallelSelector()->currentText(), QStringLiteral("2个文件"));
        main->AfterBatchSelector()->setCurrentIndex(1);

        ClickTool(main, "转换");
        // The parallel count cannot be changed while a batch runs.
        QVERIFY(!main->ParallelSelector()->isEnabled());
        for (int row : {0, 1})
            QTRY_COMPARE_WITH_TIMEOUT(JobStatus(main, row), QStringLiteral("转换中..."),
                                      BatchTimeoutMs);
        for (int row = 2; row < 6; ++row)
            QCOMPARE(JobStatus(main, row), QStringLiteral("准备"));

        ClickTool(main, "暂停");
        for (int row : {0, 1})
            QCOMPARE(JobStatus(main, row), QStringLiteral("暂停"));
        QCOMPARE(JobStatus(main, 2), QStringLiteral("准备"));
        ClickTool(main, "转换");
        // After the resume, each running row's time has to change before it counts as converting
        // again.
        for (int row : {0, 1}) {
            const QString before = main->JobList()->Text(row, jcTime);
            QTRY_VERIFY_WITH_TIMEOUT(main->JobList()->Text(row, jcTime) != before, BatchTimeoutMs);
            QCOMPARE(JobStatus(main, row), QStringLiteral("转换中..."));
        }

        driver.AnswerMessage(QMessageBox::Ok);
        ClickTool(main, "停止");
        QVERIFY(driver.Done());
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        // Only the two started jobs are stopped; the four waiting ones remain "准备".
        for (int row = 0; row < 6; ++row)
            QCOMPARE(JobStatus(main, row),
                     row < 2 ? QStringLiteral("停止") : QStringLiteral("准备"));
        QCOMPARE(notices,
                 QStringList{QStringLiteral("转换已停止：成功 0 个，失败 0 个，未完成 6 个")});
        QCOMPARE(app.PowerOffRequests, 0);
        // The two long jobs leave cut, playable outputs; the short jobs never started and leave
        // none.
        for (const QString &source : {m_long, m_long2}) {
            const double seconds = DecodedDuration(output(main, source));
            QVERIFY2(seconds > 0 && seconds < 119, qPrintable(output(main, source)));
        }
        for (const QString &source : {m_short, m_short2, m_short3, m_short4})
            QVERIFY(!QFileInfo::exists(output(main, source)));
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
    }

    // Whatever the count, every job ends "完成" with the same output, and the choice is kept.
    void outputsAgreeWhateverTheCount()
    {
        // Rows come out reversed, so row r holds sources[3 - r].
        const QStringList sources = {m_short4, m_short3, m_short2, m_short};
        QList<QList<double>> lengths;
        // Choice 1 is "1个文件", choice 0 is "自动" and choice 4 is "4个文件"; all three runs use the same
        // output folder.
        for (int choice : {1, 0, 4}) {
            TApp app;
            TForm1 *main = app.Main();
            QStringList notices;
            main->SetNotifier(std::make_unique<TRecordingNotifier>(&notices));
            TModalDriver driver;
            add(app, sources, driver);
            main->AfterBatchSelector()->setCurrentIndex(0);
            // From the second run on, the earlier outputs are already there; this selector's
            // choice 1 applies to them, and the jobs still have to end "完成".
            main->ExistingFileSelector()->setCurrentIndex(1);
            main->ParallelSelector()->setCurrentIndex(choice);
            // setCurrentIndex does not emit activated, which a combo box sends only for a user's
            // choice, so it is emitted by hand for the form to take up the choice.
            main->ParallelSelector()->activated(choice);
            ClickTool(main, "转换");
            QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
            QList<double> seconds;
            for (int row = 0; row < 4; ++row) {
                QCOMPARE(JobStatus(main, row), QStringLiteral("完成"));
                QCOMPARE(main->JobList()->Progress(row), 100);
                seconds << DecodedDuration(output(main, sources[3 - row]));
                QVERIFY(seconds.last() > 0.8);
            }
            lengths << seconds;
            QCOMPARE(notices, QStringList{QStringLiteral("转换完成：成功 4 个，失败 0 个")});
            QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        }
        // Each count has to give the same decoded lengths as the first run.
        QCOMPARE(lengths[1], lengths[0]);
        QCOMPARE(lengths[2], lengths[0]);
        // The last choice is what the next start of the program shows.
        TApp again;
        QCOMPARE(again.Main()->ParallelSelector()->currentText(), QStringLiteral("4个文件"));
    }

    // A named pipe gives its data once: adding it (one file or several) neither probes it, nor
    // asks its length, nor previews it; the run is its only reader and converts all of it.
    void pipeSourcesAreReadOnlyByTheRun()
    {
        // A one-second MPEG transport stream, whose bytes every writer sends into its own pipe.
        const QString ts =
            MakeClip(QStringLiteral("pipe-source.ts"),
                     {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100", "-t", "1", "-shortest", "-c:v",
                      "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
        QVERIFY(!ts.isEmpty());
        QFile tsFile(ts);
        QVERIFY(tsFile.open(QIODevice::ReadOnly));
        const QByteArray bytes = tsFile.readAll();
        // With SIGPIPE ignored, a writer whose reader closes early gets an error from write
        // instead of ending the test process.
        std::signal(SIGPIPE, SIG_IGN);
        const QStringList pipes = {FixtureFolder() + QStringLiteral("/管道 一.ts"),
                                   FixtureFolder() + QStringLiteral("/pipe2.ts")};
        // opened counts the writers that found a reader; cancelled lets the writers that are still
        // waiting give up.
        std::atomic<int> opened{0};
        std::atomic<bool> cancelled{false};
        std::vector<std::thread> writers;
        for (const QString &pipe : pipes) {
            QFile::remove(pipe);
            // Each pipe is removed and made again, so the fifo is new for every run.
            QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
            // Each writer waits until a reader has its pipe open, then writes the whole stream.
            writers.emplace_back([&opened, &cancelled, &bytes, pipe] {
                const QByteArray name = QFile::encodeName(pipe);
                int fd = -1;
                while (fd < 0 && !cancelled) {
                    // A non-blocking write-only open of a FIFO fails while no reader has it open,
                    // so the loop polls every 5 ms and can notice cancelled instead of blocking
                    // for good.
                    fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd < 0)
                        QThread::msleep(5);
                }
                if (fd < 0)
                    return;
                // This counts only an open that succeeded; once the pipe is open, blocking mode is
                // restored so writes wait for the reader.
                ++opened;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                // Writes can be partial, so the loop continues from where the last write stopped;
                // a failing write, such as one to a reader that has gone, ends it.
                for (qsizetype done = 0; done < bytes.size();) {
                    const ssize_t n =
                        ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
                    if (n <= 0)
                        break;
                    done += n;
                }
                ::close(fd);
            });
        }
        // Runs on every exit, including an early return from a failed QVERIFY: it releases the
        // writers still waiting, joins each thread, since destroying a joinable std::thread ends
        // the program, and removes the pipes.
        const auto joinWriters = qScopeGuard([&] {
            cancelled = true;
            for (std::thread &w : writers)
                w.join();
            for (const QString &pipe : pipes)
                QFile::remove(pipe);
        });

        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        // One pipe goes through AddOneFile and the other through AddManyFiles, so both ways of
        // adding are covered.
        app.Picks = {pipes[0]};
        driver.AcceptCatalogueAndOptions();
        main->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        app.Picks = {pipes[1]};
        driver.AcceptCatalogueAndOptions();
        main->AddManyFiles();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QCOMPARE(main->JobList()->RowCount(), 2);
        // Selecting a row would normally preview it; after the events are processed, opened still
        // being 0 shows that nothing has read either pipe yet.
        main->JobList()->SelectRow(1);
        QCoreApplication::processEvents();
        QCOMPARE(opened.load(), 0);

        main->AfterBatchSelector()->setCurrentIndex(0);
        ClickTool(main, "转换");
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(main), BatchTimeoutMs);
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        // Each writer opens at most once, so 2 means the run itself opened both pipes.
        QCOMPARE(opened.load(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(JobStatus(main, row), QStringLiteral("完成"));
            const double seconds = DecodedDuration(output(main, pipes[row]));
            QVERIFY2(seconds > 0.8 && seconds < 1.3, qPrintable(output(main, pipes[row])));
        }
    }

    void closingDuringABatchStopsIt_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("running") << false;
        QTest::newRow("paused") << true;
    }
    void closingDuringABatchStopsIt()
    {
        QFETCH(bool, paused);
        // Held in a unique_ptr so the app is destroyed at a chosen point, after the checks on the
        // closed window.
        auto app = std::make_unique<TApp>();
        TForm1 *main = app->Main();
        TModalDriver driver;
        add(*app, {m_long}, driver);
        // Power-off is chosen so the test can show that closing does not trigger it.
        main->AfterBatchSelector()->setCurrentIndex(1);
        main->show();
        ClickTool(main, "转换");
        QTRY_COMPARE_WITH_TIMEOUT(JobStatus(main, 0), QStringLiteral("转换中..."), BatchTimeoutMs);
        if (paused)
            ClickTool(main, "暂停");
        // The status the row showed before the close, converting or paused, which must stay as it
        // is.
        const QString shown = JobStatus(main, 0);

        // The close is accepted with no question, since the driver expects no dialog and records
        // none.
        QVERIFY(main->close());
        QVERIFY(!main->isVisible());
        // The batch has stopped before close returned; its end reaches no handler any more.
        const double seconds = DecodedDuration(output(main, m_long));
        QVERIFY2(seconds > 0 && seconds < 119, "the output was cut short and stays playable");
        // Delivers any queued end-of-batch events before checking that the row did not change.
        QCoreApplication::processEvents();
        QCOMPARE(JobStatus(main, 0), shown);
        QCOMPARE(app->PowerOffRequests, 0);
        QVERIFY(driver.Unexpected.isEmpty());
        app.reset();
    }
};

// The macro supplies main and the application setup for the QtTest class.
VCONV_APP_TEST_MAIN(RunTest)
#include "run_test.moc"
