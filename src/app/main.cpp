// Program entry: the application object, the windows in their order, the message loop.
#include "appforms.h"
#include "apppaths.h"
#include "artwork.h"

#include "filedrop.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vconv"));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setApplicationVersion(AppVersion);
    QApplication::setWindowIcon(ApplicationIcon());
    SetApplicationFont();
    LoadQtTranslations();
    TAppForms forms = CreateAppForms();
    forms.Form1->show();
    // Files named on the command line (a file manager's "open with") are added once the window
    // is up, as if they had been dropped on it.
    const QStringList files = ExpandSourcePaths(QApplication::arguments().mid(1));
    if (!files.isEmpty())
        QTimer::singleShot(0, forms.Form1.get(), [main = forms.Form1.get(), files] {
            main->AddFiles(files);
        });
    return app.exec();
}
