// Program entry: the application object, the windows in their order, the message loop.
#include "appforms.h"
#include "apppaths.h"
#include "artwork.h"

#include <QApplication>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vconv"));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setApplicationVersion(AppVersion);
    QApplication::setWindowIcon(ApplicationIcon());
    // Chinese texts read best in a CJK face; the system's default is kept when none exists.
    for (const char *family : {"Noto Sans CJK SC", "WenQuanYi Micro Hei"}) {
        if (QFontDatabase::hasFamily(QString::fromUtf8(family))) {
            QFont font(QString::fromUtf8(family));
            font.setPixelSize(12);
            QApplication::setFont(font);
            break;
        }
    }
    TAppForms forms = CreateAppForms();
    forms.Form1->show();
    return app.exec();
}
