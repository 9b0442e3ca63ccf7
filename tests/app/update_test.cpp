// The update window against a small HTTP server on 127.0.0.1: a newer version found, the same
// version, a server error and no server at all.
#include "appsupport.h"

#include "apppaths.h"

#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace AppTest;

namespace {

// Answers every request with one fixed response and remembers the request lines.
class TLocalServer : public QObject
{
public:
    TLocalServer(int status, const QByteArray &body)
        : m_status(status)
        , m_body(body)
    {
        // With no port given, listen picks a free one on the loopback address, and Base reads it
        // back through serverPort.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the loop drains
            // them all.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The socket is the context object, so this handler is dropped once the socket is
                // deleted.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces; bytes pile up per socket until the blank
                    // line that ends the headers is seen, and only then is one answer sent.
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    // Only the request line is kept, e.g. "GET /dozezu/dariziv_ad.txt HTTP/1.1",
                    // which is what check compares.
                    RequestLines << QString::fromLatin1(
                        m_pending[socket].left(m_pending[socket].indexOf("\r\n")));
                    // Any status other than 200 gets the reason "Not Found", which matches the 404
                    // row.
                    const QByteArray reason = m_status == 200 ? "OK" : "Not Found";
                    // Content-Length comes from the body size, e.g. 7 for the body "missing" and 0
                    // for an empty body.
                    socket->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason +
                                  "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + m_body);
                    // The connection is closed after the single answer, as the Connection: close
                    // header says.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString Base() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    // Filled in arrival order; check expects exactly one entry whenever a server was started.
    QStringList RequestLines;

private:
    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
    // Unfinished request bytes for each socket.
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Texts the form must show, compared exactly with its status and memo.
const QString Failed = QStringLiteral("连接失败!可能网络忙或没连接到网络...");
const QString Latest = QStringLiteral("没有检测到新版本,现在使用的为最新版本!");
const QString Found = QStringLiteral("发现新版本程序,您可以升级下载新版本。");
const QString CheckFailed = QStringLiteral("检查更新失败");
const QString Done = QStringLiteral(
    "检测完成,您可以点击<开始下载>按钮打开下载最新升级版本。推荐您使用（网际快车）软件下载。");

} // namespace

class UpdateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { PrepareFolders(); }

    // The sign of httpStatus picks the setup in check: above zero a server answers with that
    // status, zero means a port with no listener, below zero means no update address at all.
    void check_data()
    {
        QTest::addColumn<int>("httpStatus"); // 0: nobody listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("progress");
        QTest::newRow("newer version")
            << 200
            << QByteArray("[version]\r\nnew=2.0.0\r\ndate=2027-01-15\r\n"
                          "links1=http://127.0.0.1/vconv-2.0.0.zip\r\nsize=12.5 MB\r\n")
            << Found << 100;
        QTest::newRow("same version")
            << 200 << QByteArray("[version]\nnew=1.0.0\n") << Latest << 100;
        // The expected progress tells where the check stopped: 20 when no usable reply came, 50
        // when the reply was unusable, 100 on success and 0 when nothing was asked.
        QTest::newRow("server error") << 404 << QByteArray("missing") << Failed << 20;
        QTest::newRow("no connection") << 0 << QByteArray() << Failed << 20;
        // Replies that are no description, and links that are no web address, end the check.
        QTest::newRow("empty") << 200 << QByteArray() << CheckFailed << 50;
        QTest::newRow("web page") << 200
                                  << QByteArray("<!DOCTYPE html><html><body>Welcome</body></html>")
                                  << CheckFailed << 50;
        // A version description followed by more than 200 KiB of filler must end at progress 20,
        // like a failed connection.
        QTest::newRow("huge") << 200
                              << QByteArray("[version]\nnew=2.0.0\nlinks1=http://127.0.0.1/x\n") +
                                     QByteArray(200 * 1024, 'x')
                              << CheckFailed << 20;
        // Each link becomes its own row, named by the link text.
        for (const char *link : {"file:///etc/passwd", "/usr/bin/xterm", "--help",
                                 "smb://127.0.0.1/share/x.exe", "http:///nohost"})
            QTest::newRow(link) << 200 << QByteArray("[version]\nnew=2.0.0\nlinks1=") + link + '\n'
                                << CheckFailed << 50;
        // A build made without an update address asks nobody.
        QTest::newRow("no address")
            << -1 << QByteArray() << QStringLiteral("本版本未设置更新地址") << 0;
    }
    void check()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, status);
        QFETCH(int, progress);
        // Each row starts without an update.ini in the data folder.
        QFile::remove(AppPaths::Join(AppPaths::DataFolder(), QStringLiteral("update.ini")));

        // Declared before the application so the server is still listening while CheckForUpdate
        // runs.
        std::unique_ptr<TLocalServer> server;
        if (httpStatus > 0) {
            server = std::make_unique<TLocalServer>(httpStatus, body);
            TForm6::SetServerBase(server->Base());
        } else if (httpStatus < 0) {
            TForm6::SetServerBase(QString());
        } else {
            // A port that was free a moment ago: the connection is refused.
            TLocalServer gone(200, {});
            TForm6::SetServerBase(gone.Base());
        }

        TApp app;
        TForm6 *update = app.Forms.Form6;
        update->show();
        // State on first show, before any check.
        QCOMPARE(update->Status(), QStringLiteral("状态信息:"));
        QCOMPARE(update->Progress(), 0);
        QVERIFY(!update->DownloadButton()->isEnabled());

        // The results are compared right after this call with no wait, so the check must be
        // complete when it returns.
        update->CheckForUpdate();
        QCOMPARE(update->Status(), status);
        QCOMPARE(update->Progress(), progress);
        // The download button is enabled only when a newer version was found.
        QCOMPARE(update->DownloadButton()->isEnabled(), status == Found);
        if (server)
            QCOMPARE(server->RequestLines, QStringList{"GET /dozezu/dariziv_ad.txt HTTP/1.1"});
        if (status == Found) {
            const QStringList memo = update->Memo().split('\n');
            QVERIFY(memo.contains(QStringLiteral("最新版本：2.0.0")));
            QVERIFY(memo.contains(QStringLiteral("发布日期：2027-01-15")));
            QVERIFY(memo.contains(QStringLiteral("文件大小：12.5 MB")));
            QCOMPARE(memo.last(), Done);
            QCOMPARE(update->DownloadLink(), QStringLiteral("http://127.0.0.1/vconv-2.0.0.zip"));
            // The click must hand the link to the application's opener and clear the memo.
            update->DownloadButton()->click();
            QCOMPARE(app.OpenedUrls, QList<QUrl>{QUrl("http://127.0.0.1/vconv-2.0.0.zip")});
            QVERIFY(update->Memo().isEmpty());
        } else {
            QCOMPARE(update->Memo(), status);
            // The click goes through only to show that a disabled button opens nothing.
            update->DownloadButton()->click(); // disabled: nothing reaches the opener
            QVERIFY(app.OpenedUrls.isEmpty());
        }

        // Shown again: the earlier result is gone and the download waits for a new check.
        update->hide();
        // Showing again must reset status, progress, memo and button to their first-show state.
        update->show();
        QCOMPARE(update->Status(), QStringLiteral("状态信息:"));
        QCOMPARE(update->Progress(), 0);
        QVERIFY(update->Memo().isEmpty());
        QVERIFY(!update->DownloadButton()->isEnabled());
        update->hide();
    }
};

VCONV_APP_TEST_MAIN(UpdateTest)
#include "update_test.moc"
