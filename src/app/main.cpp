// Program entry: the application object, the windows in their order, the message loop.
#include "appforms.h"
#include "apppaths.h"
#include "artwork.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vconv"));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setApplicationVersion(AppVersion);
    QApplication::setWindowIcon(ApplicationIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("VConv 视频转换器"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Files to add to the job list."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    SetApplicationFont();
    TAppForms forms = CreateAppForms();
    forms.Form1->show();
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty()) {
        // Once the window is up: adding shows the catalogue and options windows over it.
        TForm1 *main = forms.Form1.get();
        QTimer::singleShot(0, main, [main, files] { main->AddFiles(files); });
    }
    return app.exec();
}
