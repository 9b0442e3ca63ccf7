#include "singleinstance.h"

#include "apppaths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

// The receiver answers this byte once it holds the list, so the sender may end without the
// list being lost with it.
const char Received = 'k';

} // namespace

QString InstanceServerName()
{
    QString folder = QFileInfo(AppPaths::DataFolder()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(AppPaths::DataFolder());
    const QByteArray hash =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("vconv-%1-%2")
        .arg(qEnvironmentVariable("USER", QStringLiteral("user")), QString::fromLatin1(hash));
}

bool HandToRunningInstance(const QStringList &files, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(InstanceServerName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << files;
    QByteArray framed;
    QDataStream frame(&framed, QIODevice::WriteOnly);
    frame << message;
    socket.write(framed);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == Received;
}

TInstanceServer::TInstanceServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TInstanceServer::accept);
}

bool TInstanceServer::Listen()
{
    const QString name = InstanceServerName();
    // Asked first: listening with access options replaces a socket file of the same name, even
    // one that a running window answers on.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000))
        return false;
    // A name that nobody answers on is what a program that crashed left behind.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

bool TInstanceServer::Listening() const
{
    return m_server->isListening();
}

void TInstanceServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            QByteArray message;
            in >> message;
            if (!in.commitTransaction())
                return; // more to come
            QStringList files;
            QDataStream list(message);
            list >> files;
            socket->putChar(Received);
            socket->flush();
            if (list.status() == QDataStream::Ok)
                Q_EMIT filesReceived(files);
        });
    }
}
