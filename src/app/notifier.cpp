#include "notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

bool TDesktopNotifier::Notify(const QString &title, const QString &text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(Service).value())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    call << QStringLiteral("vconv") << quint32(0) << QStringLiteral("video-x-generic") << title
         << text << QStringList() << QVariantMap() << qint32(-1);
    // Sent without waiting for the answer, so that a hung notification service cannot hold up
    // the window; a registered service is taken to show it.
    return bus.send(call);
}

QString BatchEndText(int succeeded, int failed)
{
    return QStringLiteral("转换完成：成功 %1 个，失败 %2 个").arg(succeeded).arg(failed);
}

QString BatchStoppedText(int succeeded, int failed, int unfinished)
{
    return QStringLiteral("转换已停止：成功 %1 个，失败 %2 个，未完成 %3 个")
        .arg(succeeded)
        .arg(failed)
        .arg(unfinished);
}
