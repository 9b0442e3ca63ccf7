// Program entry: the application object, the windows in their order, the message loop.
#include "appforms.h"
#include "apppaths.h"
#include "artwork.h"
#include "form1.h"
#include "sessionend.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vconv"));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setApplicationVersion(AppVersion);
    QApplication::setWindowIcon(ApplicationIcon());
    SetApplicationFont();
    TAppForms forms = CreateAppForms();
    forms.Form1->show();
    const auto stopSignals = CloseOnTerminateSignal(forms.Form1.get());
    const int status = app.exec();
    return stopSignals->Received() ? TStopSignals::ExitStatus(stopSignals->Received()) : status;
}
