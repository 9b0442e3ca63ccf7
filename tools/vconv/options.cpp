/*
 * Turns the argument list into a TOptions record, and builds the usage, help and version texts.
 * One table of option rows drives it all: the parser registers its names, each row's taker
 * function checks and stores its value, HelpText lays out its help, and checkCombination takes
 * from it the names of the conversion-only options. ParseArguments first feeds each option to its
 * taker in command-line order. It then pairs each FILE with the nearest --format, checks the
 * options against each other, reads the --files-from list, keeps only this shard's files, and
 * checks the final file list. Any step can stop parsing with a usage message.
 */
#include "options.h"

#include "catalogue.h"
#include "filelist.h"
#include "logsink.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <optional>
#include <vector>

namespace {

using TResult = std::optional<QString>; // a usage message, or nothing when the value is taken

// One option: its names without dashes, its value name, its place in the help and the function
// that takes each of its occurrences.
struct TOptionRow
{
    QStringList Names;   // the first is the one shown; one letter means a single dash
    QString ValueName;   // empty for a switch
    bool GoesWithFormat; // shown indented under --format, refused in the other modes
    // Laid out by HelpText after the label, wrapped to 79 columns.
    QString Help;
    // Called once per occurrence in command-line order; a missing value arrives empty.
    TResult (*Take)(TOptions &o, const QString &value);
};

// Refuses a second, different mode and accepts the same mode again, so "--format 3 a --format 5 b"
// is allowed while "--format 3 --list-formats" is not. Help and Version set Mode directly and skip
// this check.
bool setMode(TOptions &o, decltype(TOptions::Mode) mode)
{
    if (o.Mode != TOptions::None && o.Mode != mode)
        return false;
    o.Mode = mode;
    return true;
}

TResult takeListFormats(TOptions &o, const QString &)
{
    if (!setMode(o, TOptions::List))
        return QStringLiteral("--list-formats takes no other mode");
    return {};
}

TResult takeFormat(TOptions &o, const QString &v)
{
    // A value that is not a number and a clash with another mode give the same message.
    bool ok = false;
    o.FormatIndex = v.toInt(&ok);
    if (!ok || !setMode(o, TOptions::Convert))
        return QStringLiteral("--format needs a format index (see --list-formats)");
    // The index must name an entry FindCatalogueEntry finds; the raw argument text goes into the
    // message.
    if (!FindCatalogueEntry(o.FormatIndex))
        return QStringLiteral("no catalogue entry has the format index %1").arg(v);
    return {};
}

TResult takeOutputDir(TOptions &o, const QString &v)
{
    if (v.isEmpty())
        return QStringLiteral("--output-dir needs a folder");
    o.OutputDir = v;
    return {};
}

TResult takeOverwrite(TOptions &o, const QString &)
{
    o.Overwrite = true;
    return {};
}

TResult takeSkipExisting(TOptions &o, const QString &)
{
    o.SkipExisting = true;
    return {};
}

TResult takeNoOverwrite(TOptions &o, const QString &)
{
    o.NoOverwrite = true;
    return {};
}

TResult takeOutputFile(TOptions &o, const QString &v)
{
    // A second -o is refused, as is an empty value.
    if (v.isEmpty() || !o.OutputFile.isEmpty())
        return QStringLiteral("-o needs one FILE");
    o.OutputFile = v;
    return {};
}

TResult takeKeepTree(TOptions &o, const QString &v)
{
    if (v.isEmpty())
        return QStringLiteral("--keep-tree needs a folder");
    o.KeepTree = v;
    return {};
}

TResult takeDryRun(TOptions &o, const QString &)
{
    o.DryRun = true;
    return {};
}

TResult takeNull(TOptions &o, const QString &)
{
    o.NullSeparated = true;
    return {};
}

TResult takeQuiet(TOptions &o, const QString &)
{
    o.Quiet = true;
    return {};
}

TResult takeProgress(TOptions &o, const QString &v)
{
    // The last --progress wins; "bar" clears JsonProgress, so only "json" marks the options as
    // conversion-only.
    if (v != QLatin1String("json") && v != QLatin1String("bar"))
        return QStringLiteral("--progress needs json or bar");
    o.JsonProgress = v == QLatin1String("json");
    return {};
}

TResult takeJobs(TOptions &o, const QString &v)
{
    bool ok = false;
    // 0 is automatic: the batch's jobs, the cores and the free memory decide when it starts.
    o.Jobs = v == QLatin1String("auto") ? 0 : v.toInt(&ok);
    if (v == QLatin1String("auto"))
        ok = true;
    if (!ok || o.Jobs < 0 || (o.Jobs == 0 && v != QLatin1String("auto")))
        return QStringLiteral("--jobs needs a whole number of at least 1, or auto");
    return {};
}

TResult takeFilesFrom(TOptions &o, const QString &v)
{
    // A second --files-from is refused, like a second -o.
    if (v.isEmpty() || !o.FilesFrom.isEmpty())
        return QStringLiteral("--files-from needs one LIST");
    o.FilesFrom = v;
    return {};
}

TResult takeShard(TOptions &o, const QString &v)
{
    // At most six digits per side, so toInt cannot overflow. Text that does not match gives 0/0,
    // which the bound check refuses.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,6})/(\\d{1,6})$"));
    const auto m = form.match(v);
    const int k = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int n = m.hasMatch() ? m.captured(2).toInt() : 0;
    // Traced: "2/4" is accepted; "0/4", "5/4" and "abc" are refused.
    if (k < 1 || k > n)
        return QStringLiteral("--shard needs K/N with 1 <= K <= N");
    o.ShardIndex = k;
    o.ShardCount = n;
    return {};
}

TResult takeJson(TOptions &o, const QString &)
{
    o.Json = true;
    return {};
}

TResult takePreview(TOptions &o, const QString &)
{
    o.Preview = true;
    return {};
}

TResult takeNoVerify(TOptions &o, const QString &)
{
    o.Verify = false;
    return {};
}

TResult takeSet(TOptions &o, const QString &v)
{
    // The '=' must be present and not first: "t=10" and "t=" pass, "=10" and "t" fail.
    if (v.indexOf(u'=') <= 0)
        return QStringLiteral("--set needs NAME=VALUE");
    o.Sets << v;
    return {};
}

TResult takeAudioTrack(TOptions &o, const QString &v)
{
    // A track number from 1 to 9999 with no leading zero, or two or three letters.
    static const QRegularExpression valid(QStringLiteral("^([1-9][0-9]{0,3}|[A-Za-z]{2,3})$"));
    if (!valid.match(v).hasMatch())
        return QStringLiteral("--audio-track needs a track number (1, 2, ...) or a language code");
    // Stored as an ordinary --set entry, so it counts as conversion-only like --set.
    o.Sets << QStringLiteral("audio_track=") + v;
    return {};
}

TResult takeSubtitles(TOptions &o, const QString &v)
{
    // Stored as a --set entry, like --audio-track.
    if (v != QStringLiteral("none") && v != QStringLiteral("keep") && v != QStringLiteral("burn"))
        return QStringLiteral("--subtitles needs none, keep or burn");
    o.Sets << QStringLiteral("subtitles=") + v;
    return {};
}

TResult takeSubtitleFile(TOptions &o, const QString &v)
{
    if (v.isEmpty())
        return QStringLiteral("--subtitle-file needs a file");
    // Made absolute here, so a relative name resolves against the current folder at parse time.
    o.Sets << QStringLiteral("subtitle_file=") + QFileInfo(v).absoluteFilePath();
    return {};
}

TResult takeInfo(TOptions &o, const QString &v)
{
    // The file comes from the option's value. A second --info adds a second file, which
    // checkCombination then refuses.
    if (v.isEmpty() || !setMode(o, TOptions::Info))
        return QStringLiteral("--info needs one FILE and no other mode");
    o.Files << v;
    return {};
}

TResult takeLogLevel(TOptions &o, const QString &v)
{
    // A name LogLevelOption does not know gives no level and the usage message below.
    const auto level = LogLevelOption(v);
    if (!level)
        return QStringLiteral("--log-level needs quiet, error, warning, info, verbose or debug");
    o.LogLevel = *level;
    return {};
}

TResult takeVersion(TOptions &o, const QString &)
{
    // Ends parsing at once; see ParseArguments.
    o.Mode = TOptions::Version;
    return {};
}

TResult takeHelp(TOptions &o, const QString &)
{
    o.Mode = TOptions::Help;
    return {};
}

// Every option of vconv, in the order of the help text. A new option is one row here.
const std::vector<TOptionRow> &OptionTable()
{
    // clang-format off
    static const std::vector<TOptionRow> table = {
        {{"list-formats"}, {}, false, "One line per catalogue entry in tab order: the format index, a tab, the output extension, a tab and the entry's caption. With --json, one JSON array of objects: \"index\", \"extension\", \"caption\", \"tab\", \"video_codec\", \"audio_codec\" and \"size\" (null where the entry has none).", takeListFormats},
        {{"format"}, "N", false, "Converts each FILE with catalogue entry N, composed as the options window composes the entry's preselected items (encoders, bit rates, frame size and rate, sample rate, channels, scaling mode, volume). Given again, it goes with the files after it, so one batch can mix entries.", takeFormat},
        {{"o", "output"}, "FILE", true, "Names the output of the only FILE (no \"(New_n)\" is added); \"-\" writes it to standard output, for containers that can be streamed, and the report then goes to standard error.", takeOutputFile},
        {{"output-dir"}, "DIR", true, "Folder of the outputs (default: the current folder). An output is named after its source with the entry's extension (disc entries end in _PAL.mpg or _NTSC.mpg); when that file exists, \"(New_n)\" is put before the extension with the smallest free n.", takeOutputDir},
        {{"overwrite"}, {}, true, "Replaces existing outputs instead (never a source file).", takeOverwrite},
        {{"n", "no-overwrite"}, {}, true, "Fails a file whose output (named without \"(New_n)\") exists, and leaves that file alone.", takeNoOverwrite},
        {{"skip-existing"}, {}, true, "Skips a file whose output (named without \"(New_n)\") exists and is complete: its run finished, it passes the output check and it lasts as long as the converted part of the source within one frame. Any other output, as one left by a stopped or killed run, is converted again in its place. Re-running a batch with this option resumes it.", takeSkipExisting},
        {{"keep-tree"}, "BASE", true, "Puts each output in the folder below the output folder that mirrors its source's folder below BASE (made when missing), so sources with the same name in different folders never share an output. Every FILE must lie below BASE.", takeKeepTree},
        {{"jobs"}, "J", true, "Converts J files at once. \"auto\" (default) keeps every core busy without crowding the machine: one file a core, but an encoder that uses every core itself (x264, x265, VP9, AV1) has at most one single-threaded job beside it, and the files at once fit in half of the free memory.", takeJobs},
        {{"files-from"}, "LIST", true, "Reads more FILE names from LIST, one a line (\"-\" reads standard input). Empty lines are skipped.", takeFilesFrom},
        {{"null"}, {}, true, "The names in LIST end with a NUL byte instead of a line break, as find -print0 writes them.", takeNull},
        {{"shard"}, "K/N", true, "Converts only part K of N (1 <= K <= N) of the files. A file's part follows from its name alone, so N machines given the same names with K = 1..N convert each file once, whatever the order of their lists.", takeShard},
        {{"json"}, {}, false, "With --format, ends each file with one JSON object a line instead: \"input\", \"output\", \"status\" (ok, failed or skipped), \"message\", \"seconds\" (time spent converting) and \"output_duration\" (seconds, null when unknown). Also goes with --info and --list-formats.", takeJson},
        {{"progress"}, "KIND", true, "\"json\" prints the progress to standard error as one JSON object a line, about twice a second: \"input\", \"percent\" (null when the length is unknown), \"out_time\" (seconds converted), \"speed\" and \"eta\" (seconds left, null when unknown). \"bar\" (default) prints it for people.", takeProgress},
        {{"q", "quiet"}, {}, true, "Prints no progress; FAIL lines and errors only.", takeQuiet},
        {{"dry-run"}, {}, true, "Prints the plan, one line per file (input, output and the catalogue entry; with --json an object with \"input\", \"output\", \"format\" and \"entry\"), and converts nothing.", takeDryRun},
        {{"preview"}, {}, true, "Shows each conversion's pictures in a small window that stays on top while it converts (about ten a second); closing a window stops the preview of that file only. Needs the vconv-gui package and a display; without them the files convert without windows.", takePreview},
        {{"no-verify"}, {}, true, "Skips the check of each output. Without it, a finished output must hold the streams, codecs, picture size and length its entry gives, and decode at its start, middle and end; else the file ends with FAIL.", takeNoVerify},
        {{"set"}, "NAME=VALUE", true, "Adds an entry of the engine's option vocabulary to every output (repeatable), e.g. --set t=10 to convert the first ten seconds. What the entry itself sets (encoders, rates, size, channels) wins over --set.", takeSet},
        {{"audio-track"}, "N|LANG", true, "Takes the sound from audio track N (1-based among the audio tracks, as --info numbers them) or from the first track in language LANG (e.g. eng); default: the track marked default, else the one the container ranks first.", takeAudioTrack},
        {{"subtitles"}, "MODE", true, "keep: subtitle tracks go into the output where its container holds them, converted to its text format where needed (default); none: no subtitles; burn: the subtitle track is drawn into the picture.", takeSubtitles},
        {{"subtitle-file"}, "FILE", true, "Takes the subtitles of FILE (.srt, .ass, .ssa) instead of the embedded ones: with --subtitles keep (default) as the output's subtitle track where its container holds one (in the container's text format, language unset), with burn drawn into the picture. A file that cannot be read or parsed stops the file's conversion before it starts.", takeSubtitleFile},
        {{"info"}, "FILE", false, "Prints the information text of FILE (container, streams, metadata); with --json, one JSON object with the container and its streams.", takeInfo},
        {{"log-level"}, "L", false, "Prints the engine's and the media libraries' log lines up to level L (quiet, error, warning, info, verbose or debug) to standard error, each led by its file as \"#n name: \" (default warning). Goes with every mode.", takeLogLevel},
        {{"version"}, {}, false, "Prints the program's name and version.", takeVersion},
        {{"h", "help"}, {}, false, "Prints this help.", takeHelp},
    };
    // clang-format on
    return table;
}

// Linear search by dashless name; "o" and "output" both find the -o row.
const TOptionRow *findRow(const QString &name)
{
    for (const TOptionRow &row : OptionTable())
        if (row.Names.contains(name))
            return &row;
    return nullptr;
}

QString dashed(const QString &name)
{
    // One-letter names get one dash, others two: "o" gives "-o", "format" gives "--format".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Checks that hold once every option is read.
TResult checkCombination(const TOptions &o)
{
    // Reached with a Help or Version mode only when it comes from a taker, since ParseArguments
    // returns those before this check.
    if (o.Mode == TOptions::None)
        return QStringLiteral("nothing to do");
    // Runs before the --files-from list is read, so a named list counts as files for now.
    if (o.Mode == TOptions::Convert && o.Files.isEmpty() && o.FilesFrom.isEmpty())
        return QStringLiteral("--format needs at least one FILE");
    if (o.Mode == TOptions::List && !o.Files.isEmpty())
        return QStringLiteral("--list-formats takes no FILE");
    if (o.Mode == TOptions::Info && o.Files.size() != 1)
        return QStringLiteral("--info takes exactly one FILE");
    // Compares against default-constructed options, so an option counts as given only when it
    // changed a default: "--jobs auto" and "--shard 1/1" do not.
    const TOptions plain;
    const bool convertOnly =
        o.Overwrite || o.Preview || !o.Sets.isEmpty() || o.Jobs != plain.Jobs ||
        o.OutputDir != plain.OutputDir || o.SkipExisting || !o.Verify || !o.FilesFrom.isEmpty() ||
        o.ShardCount != 1 || o.NoOverwrite || o.Quiet || o.JsonProgress || o.DryRun ||
        o.NullSeparated || !o.OutputFile.isEmpty() || !o.KeepTree.isEmpty();
    // The message lists every row marked GoesWithFormat by its last name, the last one after
    // "and": "--output, --output-dir, ... and --subtitle-file go with --format".
    if (o.Mode != TOptions::Convert && convertOnly) {
        QStringList names;
        for (const TOptionRow &row : OptionTable())
            if (row.GoesWithFormat)
                names << dashed(row.Names.last());
        return QStringLiteral("%1 and %2 go with --format")
            .arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.last());
    }
    // Counts how many of the three existing-output policies are set; more than one is refused.
    if (int(o.Overwrite) + int(o.SkipExisting) + int(o.NoOverwrite) > 1)
        return QStringLiteral("--overwrite, --skip-existing and --no-overwrite exclude each other");
    if (o.NullSeparated && o.FilesFrom.isEmpty())
        return QStringLiteral("--null goes with --files-from");
    if (!o.OutputFile.isEmpty() && !o.KeepTree.isEmpty())
        return QStringLiteral("-o names the output itself and takes no --keep-tree");
    if (o.OutputFile == QLatin1String("-") && o.Preview)
        return QStringLiteral("-o - takes no --preview");
    // "-" as two FILEs, or as a FILE together with "--files-from -", would both read standard
    // input.
    if (o.Files.count(QStringLiteral("-")) > 1 ||
        (o.Files.contains(QStringLiteral("-")) && o.FilesFrom == QLatin1String("-")))
        return QStringLiteral("standard input can be read only once");
    return {};
}

// Checks that hold once the whole list of files is known.
TResult checkFiles(const TOptions &o)
{
    // Runs after the list is read and the shard is taken, so these counts are the files this run
    // converts.
    if (!o.OutputFile.isEmpty() && o.Files.size() != 1)
        return QStringLiteral("-o takes exactly one FILE");
    if (o.Files.contains(QStringLiteral("-")) && o.Files.size() != 1)
        return QStringLiteral("- (standard input) is converted alone");
    return {};
}

// Wraps text to 79 columns from the given column, every further line indented by indent.
QString wrap(const QString &text, int column, int indent)
{
    // column tracks where the next character lands; the first word always stays on the first line,
    // even when it is too long.
    QString out;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        // A word that would pass column 79 starts a new line at indent, as in "--format N" help
        // continuing under column 17.
        if (!out.isEmpty() && column + 1 + word.size() > 79) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (!out.isEmpty()) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// The --format each FILE of the command line goes with, in order: the nearest one before it,
// or the first one for files named before any. -1 when there is none at all.
QList<int> formatsOfFiles(const QStringList &args)
{
    // One entry is added per FILE, in the same order as the positional arguments from the parser.
    QList<int> formats;
    int current = -1, first = -1;
    bool optionsEnded = false;
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // After "--" every argument is a FILE; "-" alone is a FILE too.
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg == QLatin1String("-") || !arg.startsWith(u'-')) {
            formats << current;
            continue;
        }
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value;
        const qsizetype equals = name.indexOf(u'=');
        if (equals >= 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        const TOptionRow *row = findRow(name);
        // Unknown names and switches take no following argument, so they are simply skipped.
        if (!row || row->ValueName.isEmpty())
            continue;
        // "--format 5" takes the next argument as the value; "--format=5" already holds it.
        if (equals < 0 && i + 1 < args.size())
            value = args[++i];
        if (name == QLatin1String("format")) {
            current = value.toInt();
            if (first < 0)
                first = current;
        }
    }
    // Files named before any --format get the first one. Traced: "a --format 3 b --format 5 c"
    // gives -1, 3, 5, then 3, 3, 5.
    for (int &format : formats)
        if (format < 0)
            format = first;
    return formats;
}

} // namespace

std::variant<TOptions, QString> ParseArguments(const QStringList &args)
{
    // Options are reported by their names as parsed.
    QCommandLineParser parser;
    // "-x" is one unknown option, not three letters, and "-" stays a FILE.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Registers each row so the parser knows which options take a value. Switches are registered
    // with names alone; help text comes from HelpText, not from the parser.
    for (const TOptionRow &row : OptionTable())
        parser.addOption(row.ValueName.isEmpty()
                             ? QCommandLineOption(row.Names)
                             : QCommandLineOption(row.Names, row.Help, row.ValueName));

    // The result is checked only after the takers run, so an option's own message (for example for
    // a missing value) and --help or --version come before the parser's generic error.
    const bool parsed = parser.parse(args);
    // Unknown options are reported first, by the first one found.
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option %1").arg(dashed(parser.unknownOptionNames().first()));

    TOptions o;
    // optionNames() is in command-line order with repeats; values() of each name likewise.
    QHash<QString, int> seen;
    for (const QString &name : parser.optionNames()) {
        const TOptionRow *row = findRow(name);
        // Every registered name is in the table, so this only guards against a mismatch.
        if (!row)
            return QStringLiteral("unknown option %1").arg(dashed(name));
        QString value;
        if (!row->ValueName.isEmpty()) {
            const QStringList values = parser.values(name);
            // Counts the occurrences of this name so far, so the n-th occurrence takes the n-th
            // value: "--set a=1 --set b=2" passes "a=1" then "b=2".
            const int i = seen[name]++;
            value = i < values.size() ? values[i] : QString();
        }
        // The first message from a taker ends parsing.
        if (const TResult message = row->Take(o, value))
            return *message;
        // Help and version return at once: later options are not taken and no combination or file
        // checks run.
        if (o.Mode == TOptions::Help || o.Mode == TOptions::Version)
            return o;
    }
    if (!parsed)
        return parser.errorText();

    // Info takes its one file from --info's value, so any positional FILE is an error.
    if (o.Mode == TOptions::Info) {
        if (!parser.positionalArguments().isEmpty())
            return QStringLiteral("--info takes exactly one FILE");
    } else {
        o.Files += parser.positionalArguments();
        // formatsOfFiles yields one entry per positional argument; the resize pads or trims to
        // Files and falls back to the last --format taken.
        o.FileFormats = formatsOfFiles(args);
        o.FileFormats.resize(o.Files.size(), o.FormatIndex);
    }
    if (const TResult message = checkCombination(o))
        return *message;
    if (!o.FilesFrom.isEmpty()) {
        QString error;
        // Appends the listed names to Files, split on NUL with --null, else on line breaks; a list
        // that cannot be read ends parsing with ReadFileList's error.
        if (!ReadFileList(o.FilesFrom, o.NullSeparated ? '\0' : '\n', &o.Files, &error))
            return error;
        // Listed files go with the last --format.
        o.FileFormats.resize(o.Files.size(), o.FormatIndex);
    }
    // Filters Files and FileFormats together, so each kept file keeps its own format. ShardOf
    // depends only on the name and the shard count, so the result does not depend on list order.
    if (o.ShardCount > 1) {
        QStringList files;
        QList<int> formats;
        for (qsizetype i = 0; i < o.Files.size(); ++i)
            if (ShardOf(o.Files[i], o.ShardCount) == o.ShardIndex)
                files << o.Files[i], formats << o.FileFormats.value(i, o.FormatIndex);
        o.Files = files;
        o.FileFormats = formats;
    }
    // Only conversions check the final list; Info and List were settled in checkCombination.
    if (o.Mode == TOptions::Convert)
        if (const TResult message = checkFiles(o))
            return *message;
    return o;
}

QString UsageText()
{
    return QStringLiteral(
        "Usage:\n"
        "  vconv --format N [--output-dir DIR [--keep-tree BASE]] [--jobs J|auto]\n"
        "        [--overwrite|--skip-existing|-n] [--files-from LIST [--null]] [--shard K/N]\n"
        "        [--json] [--progress json|bar] [-q] [--dry-run] [--set NAME=VALUE]...\n"
        "        [--preview] [--no-verify] FILE...\n"
        "  vconv --format N [-o OUTPUT|-o -] FILE|-\n"
        "  vconv --list-formats [--json]\n"
        "  vconv --info FILE [--json]\n"
        "  vconv --version\n"
        "  vconv --help\n"
        "Any mode: --log-level quiet|error|warning|info|verbose|debug\n");
}

QString HelpText()
{
    // A blank line separates the synopsis from the option list.
    QString text = UsageText() + u'\n';
    for (const TOptionRow &row : OptionTable()) {
        // The label shows the short name first when there is one: "-o, --output FILE", "-h,
        // --help".
        QString label = dashed(row.Names.last());
        if (row.Names.size() > 1)
            label = dashed(row.Names.first()) + QStringLiteral(", ") + label;
        if (row.GoesWithFormat)
            label = QStringLiteral("  ") + label;
        if (!row.ValueName.isEmpty())
            label += u' ' + row.ValueName;
        const int indent = 17;
        // Pads the label to column 17 and keeps at least two spaces after it. "--format N" (10
        // characters) gets 7 spaces; "  -o, --output FILE" (19) gets 2, so its help starts at
        // column 21.
        label += QString(qMax(2, indent - int(label.size())), u' ');
        // wrap starts from the label's width, so continuation lines align at column 17.
        text += label + wrap(row.Help, label.size(), indent) + u'\n';
    }
    text += QStringLiteral(
        "\n"
        "Progress goes to standard error, a live bar when it is a terminal. Each file ends with\n"
        "one line on standard output (on standard error with -o -; -q keeps only FAIL lines):\n"
        "  OK <input> -> <output>\n"
        "  SKIP <input> -> <output>       (with --skip-existing)\n"
        "  PLAN <input> -> <output> (<N> <entry>)   (with --dry-run)\n"
        "  FAIL <input>: <message>\n"
        "\n"
        "\"-\" as the only FILE reads the source from standard input.\n"
        "\n"
        "Ctrl+C, SIGTERM or SIGHUP stop the running conversions: what was converted so far stays\n"
        "a playable file, each unfinished file gets \"FAIL <input>: stopped\", and the exit "
        "status\n"
        "is 130 (SIGINT), 143 (SIGTERM) or 129 (SIGHUP). A second Ctrl+C ends at once.\n"
        "A failed conversion removes its partial output. No output ever replaces a source of the\n"
        "run or another file's output, with or without --overwrite.\n"
        "\n"
        "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n");
    return text;
}

QString VersionText()
{
    return QStringLiteral("vconv " VCONV_VERSION "\n");
}
