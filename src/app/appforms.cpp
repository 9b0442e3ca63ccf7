#include "appforms.h"

#include "apppaths.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void SetApplicationFont()
{
    // The system's default is kept when no CJK face exists.
    for (const char *family : {"Noto Sans CJK SC", "WenQuanYi Micro Hei"}) {
        if (QFontDatabase::hasFamily(QString::fromUtf8(family))) {
            QFont font(QString::fromUtf8(family));
            font.setPixelSize(12);
            QApplication::setFont(font);
            return;
        }
    }
}

bool LoadQtTranslations()
{
    static QTranslator *translator = nullptr;
    if (translator)
        return true;
    // The user interface is Chinese whatever the system's language, so Qt's texts are too.
    // Dates, sizes and the file dialog's type names follow the default locale, not the texts.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto *candidate = new QTranslator(qApp);
    const QString name = QStringLiteral("qtbase_zh_CN");
    for (const QString &folder :
         {AppPaths::Join(AppPaths::ProgramFolder(), QStringLiteral("translations")),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (candidate->load(name, folder)) {
            QCoreApplication::installTranslator(candidate);
            translator = candidate;
            return true;
        }
    }
    delete candidate;
    return false;
}

TAppForms CreateAppForms()
{
    TAppForms forms;
    forms.Form1 = std::make_unique<TForm1>();
    TForm1 *main = forms.Form1.get();
    forms.Form4 = new TForm4(main);
    forms.Form6 = new TForm6(main);
    forms.Form7 = new TForm7(main);
    forms.Form8 = new TForm8(main);
    forms.Form9 = new TForm9(main);
    forms.Form7->SetOptionsWindow(forms.Form8);
    forms.Form8->SetCatalogue(forms.Form7);
    main->SetWindows(forms.Form4, forms.Form6, forms.Form7, forms.Form8, forms.Form9);
    return forms;
}
