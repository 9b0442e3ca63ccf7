// The command line of vconv: what it asks for, and the help text made from the same table.
#pragma once

#include "ffmpeglogger.h"

#include <QString>
#include <QStringList>

#include <variant>

struct TOptions
{
    enum { None, List, Info, Convert, Help, Version } Mode = None;
    int FormatIndex = 0;
    QString OutputDir = QStringLiteral(".");
    int Jobs = 0; // 0: automatic
    bool Overwrite = false;
    bool Preview = false;
    bool Verify = true;
    bool Json = false;
    bool SkipExisting = false;
    bool NoOverwrite = false; // an existing output fails the file
    bool Quiet = false;       // no progress; FAIL lines and errors only
    bool JsonProgress = false;
    bool DryRun = false;
    bool NullSeparated = false; // --files-from names end in NUL, not a line break
    QString OutputFile;         // -o: the one input's output, "-" for standard output
    QString KeepTree;           // outputs mirror the sources' folders below this one
    QStringList Sets;
    QStringList Files;      // from the command line, then from FilesFrom
    QList<int> FileFormats; // per entry of Files: the catalogue entry it is converted with
    QString FilesFrom;      // empty, "-" for standard input, or a file of names
    int ShardIndex = 1;     // 1..ShardCount
    int ShardCount = 1;
    TLogLevel LogLevel = llWarning;
};

// Parses the whole argument list (program name first). Returns the options or a usage message.
// The list named by --files-from is read here, so a missing list is a usage error.
std::variant<TOptions, QString> ParseArguments(const QStringList &args);

// The synopsis printed with every usage error and atop the help.
QString UsageText();
// The full help: the synopsis, every option of the table, the output lines and exit codes.
QString HelpText();
QString VersionText();
