// Program entry: the application object, the windows in their order, the message loop.
#include "appforms.h"
#include "apppaths.h"
#include "artwork.h"
#include "form1.h"
#include "sessionend.h"
#include "singleinstance.h"

#include "filedrop.h"
#include "previewwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// --help and --version answer without a display (over ssh, in a package check).
bool asksOnlyForText(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> app;
    if (asksOnlyForText(argc, argv))
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vconv"));
    QCoreApplication::setApplicationVersion(AppVersion);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("VConv 视频转换器"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Files to add to the job list."),
                                 QStringLiteral("[FILE...]"));
    parser.process(*app); // ends the program after --help, --version or a wrong option

    // A second start hands its files to the window that runs already: two windows would each
    // save the job list over the other's.
    const QStringList files = ExpandSourcePaths(parser.positionalArguments());
    if (HandToRunningInstance(files))
        return 0;
    QApplication::setApplicationDisplayName(AppTitle);
    InstallWidgetPreviewWindows();
    QApplication::setWindowIcon(ApplicationIcon());
    SetApplicationFont();
    LoadQtTranslations();
    TAppForms forms = CreateAppForms();
    forms.Form1->show();
    TInstanceServer server;
    QObject::connect(&server, &TInstanceServer::filesReceived, forms.Form1.get(),
                     &TForm1::AcceptHandedFiles);
    server.Listen();
    // Files named on the command line (a file manager's "open with") are added once the window
    // is up, as if they had been dropped on it.
    if (!files.isEmpty())
        QTimer::singleShot(0, forms.Form1.get(),
                           [main = forms.Form1.get(), files] { main->AddFiles(files); });
    const auto stopSignals = CloseOnTerminateSignal(forms.Form1.get());
    const int status = app->exec();
    return stopSignals->Received() ? TStopSignals::ExitStatus(stopSignals->Received()) : status;
}
