/*
 * Runs a program to its end with a five-minute limit, returning its exit code, its UTF-8 output
 * and its error text; on a timeout the program is killed and the exit code is -1.
 */
#include "programrun.h"

#include <QProcess>

TRun run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    TRun r;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
