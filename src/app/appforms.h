// The program's windows and their creation in the fixed order of start-up.
#pragma once

#include "form1.h"
#include "form4.h"
#include "form6.h"
#include "form7.h"
#include "form8.h"
#include "form9.h"

#include <memory>

struct TAppForms
{
    std::unique_ptr<TForm1> Form1;
    // Owned by Form1 as child windows.
    TForm4 *Form4 = nullptr;
    TForm6 *Form6 = nullptr;
    TForm7 *Form7 = nullptr;
    TForm8 *Form8 = nullptr;
    TForm9 *Form9 = nullptr;
};

// The application-wide font: a CJK face when the system has one, so that Chinese texts keep
// their designed sizes.
void SetApplicationFont();

// Qt's own Chinese texts for its dialogs and standard buttons ("确定", "取消", "查找范围"):
// the translations beside the program ("translations") first, then the system's. Returns
// whether they were found. Also makes Chinese the default locale, so that dates, sizes and the
// file dialog read Chinese whatever the system's locale.
bool LoadQtTranslations();

// Creates every window once: main, about, update, catalogue, options, information.
TAppForms CreateAppForms();
