// The skins: five built-in styles and the skin files under "skins" beside the program, all
// drawn as Qt style sheets from one template (skintemplate.cpp).
//
// A skin file holds "@name: value;" lines that set the template's colours and shapes; every
// other line is extra style-sheet text appended after the template. Names a file leaves out
// keep the designed look's values.
#pragma once

#include <QList>
#include <QString>

class QWidget;

struct TSkinEntry
{
    QString Caption; // menu caption; empty for a skin that the menu does not offer
    QString Value;   // [skin] SetSkin
    QString File;    // file under "skins", or empty for a built-in style
    QString BuiltIn; // MacOS, WinXP, DeepBlue, Protein, BlueGlass, or empty
};

// All skins, in menu order; the entries without caption come last.
const QList<TSkinEntry> &SkinTable();
const TSkinEntry *FindSkin(const QString &value);

// The full path of a skin file beside the program.
QString SkinFilePath(const QString &file);

// The look used when no skin is stored.
QString DefaultStyleSheet();
// The style sheet of a skin; empty for an unknown value.
QString SkinStyleSheet(const QString &value);

// Applies the skin stored in system.ini to the window; an unknown or missing value leaves the
// window as it is. Returns whether a skin was applied.
bool ApplySkin(QWidget *window);
bool ApplySkinValue(QWidget *window, const QString &value);
// The value of the skin a window shows, or empty for the designed look.
QString AppliedSkin(const QWidget *window);
