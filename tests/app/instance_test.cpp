// One window per job list: a second start of the real program hands its files to the window that
// runs and ends, and the running window keeps every job.
#include "appsupport.h"

#include "apppaths.h"
#include "joblistview.h"
#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace AppTest;

class InstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PrepareFolders();
        // The program beside this test's program folder, so that both agree on the data folder.
        m_program = ProgramFolder() + QStringLiteral("/vconv-gui");
        QFile::remove(m_program);
        QVERIFY(QFile::copy(QStringLiteral(VCONV_GUI_PROGRAM), m_program));
    }

    void secondStartHandsItsFilesToTheRunningWindow()
    {
        const QString a = MakeShortClip(QStringLiteral("a.mp4"));
        const QString b = MakeShortClip(QStringLiteral("b 两.mp4"));
        const QString c = MakeShortClip(QStringLiteral("c.mp4"));
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty());
        TApp app;
        TForm1 *main = app.Main();
        TInstanceServer server;
        QObject::connect(&server, &TInstanceServer::filesReceived, main,
                         &TForm1::AcceptHandedFiles);
        QVERIFY(server.Listen());
        // A second window of the same data folder may not listen too.
        TInstanceServer other;
        QVERIFY(!other.Listen());

        TModalDriver driver;
        driver.AcceptCatalogueAndOptions();
        main->AddFiles({a});
        QTRY_VERIFY(driver.Done());

        // The second start, with two files in the order a file manager gives them.
        driver.AcceptCatalogueAndOptions();
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(m_program, {c, b});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QTRY_COMPARE(main->JobList()->RowCount(), 3);
        QStringList rows;
        for (int row = 0; row < 3; ++row)
            rows << main->JobList()->Text(row, jcSource);
        QCOMPARE(rows, QStringList({a, c, b}));
        QVERIFY(main->SaveJobList());
        QFile saved(AppPaths::Join(AppPaths::DataFolder(), QStringLiteral("joblist.json")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray json = saved.readAll();
        for (const QString &file : {a, b, c})
            QVERIFY2(json.contains(QFileInfo(file).fileName().toUtf8()), json.constData());
        QVERIFY(driver.Unexpected.isEmpty());
    }

    // Without a running window the hand-over fails at once and the start goes on by itself.
    void withoutARunningWindowNothingIsHandedOver()
    {
        QVERIFY(!HandToRunningInstance({QStringLiteral("/x.mp4")}, 2000));
    }

private:
    QString m_program;
};

VCONV_APP_TEST_MAIN(InstanceTest)
#include "instance_test.moc"
