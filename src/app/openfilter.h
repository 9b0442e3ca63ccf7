// The file filter of the two open dialogs.
#pragma once

#include <QString>
#include <QStringList>

struct TOpenFilterEntry
{
    QString Label;
    QString Patterns; // ";"-separated, as the user reads them
};

const QList<TOpenFilterEntry> &OpenFilterEntries();

// The name filters for QFileDialog, in table order. Each pattern is turned into a
// letter-case-free glob ("*.AVI" -> "*.[aA][vV][iI]") so that names match regardless of case.
QStringList OpenDialogNameFilters();

// Whether fileName matches one of the ";"-separated patterns, regardless of letter case.
bool MatchesOpenPatterns(const QString &fileName, const QString &patterns);
