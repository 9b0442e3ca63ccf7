// The style-sheet template behind every skin and its named colours and shapes.
#pragma once

#include <QMap>
#include <QString>

using TSkinVariables = QMap<QString, QString>;

TSkinVariables DefaultSkinVariables();
// The settings of a built-in style (MacOS, WinXP, DeepBlue, Protein, BlueGlass); empty for
// any other name.
TSkinVariables BuiltInSkinVariables(const QString &name);
// The template with every "@name" replaced by its value.
QString ExpandSkinTemplate(const TSkinVariables &vars);
