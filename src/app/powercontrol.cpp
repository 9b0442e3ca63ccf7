/*
 * Asks logind on the system bus to power off, and falls back to starting "systemctl poweroff" when
 * logind cannot be reached or answers with an error.
 */
#include "powercontrol.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>

bool TSystemPowerControl::PowerOff()
{
    QDBusInterface logind(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
    if (logind.isValid()) {
        // Not interactive: no authentication prompt may hold the shutdown up.
        const QDBusMessage reply = logind.call(QStringLiteral("PowerOff"), false);
        // Any reply that is not an error counts as accepted. The fallback reports only whether the
        // process could be started detached.
        if (reply.type() != QDBusMessage::ErrorMessage)
            return true;
    }
    return QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
}
