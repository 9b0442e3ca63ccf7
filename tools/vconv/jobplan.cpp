#include "jobplan.h"

#include "composition.h"
#include "outputname.h"

#include <QFileInfo>

namespace {

bool taken(const QString &path, const QSet<QString> &reserved)
{
    return reserved.contains(QFileInfo(path).absoluteFilePath()) || QFileInfo::exists(path);
}

QString uniqueName(const QString &path, bool overwrite, const QSet<QString> &reserved)
{
    if (overwrite || !taken(path, reserved))
        return path;
    const QString ext = FileExtension(path);
    const QString base = path.left(path.size() - ext.size());
    for (int n = 1;; ++n) {
        const QString candidate = base + QStringLiteral("(New_%1)").arg(n) + ext;
        if (!taken(candidate, reserved))
            return candidate;
    }
}

} // namespace

TPlannedJob PlanJob(int formatIndex, const QString &source, const QString &outputFolder,
                    bool overwrite, const QStringList &extOptions, QSet<QString> &reserved)
{
    TPlannedJob job;
    job.Source = source;

    TFormatSettings settings;
    settings.FormatIndex = formatIndex;
    ResetFormatSettings(settings);
    settings.SourceFile = source;
    const TPresetFill fill = FillPresets(formatIndex, source, outputFolder, settings.OutputFile);
    ApplyPresetFill(settings, fill);
    const TComposeResult composed =
        ComposeFormatSettings(settings, PreselectedItems(fill), outputFolder);
    if (!composed.Ok()) {
        job.Error = composed.Message;
        return job;
    }

    job.Output = uniqueName(composed.Settings.OutputFile, overwrite, reserved);
    const QString absoluteOutput = QFileInfo(job.Output).absoluteFilePath();
    if (absoluteOutput == QFileInfo(source).absoluteFilePath()) {
        job.Error = QStringLiteral("the output %1 would replace the source").arg(job.Output);
        return job;
    }
    if (reserved.contains(absoluteOutput)) {
        job.Error = QStringLiteral("the output %1 is written by an earlier file of this run")
                        .arg(job.Output);
        return job;
    }
    reserved.insert(absoluteOutput);

    job.Records = MakeJobRecords(composed.Settings, source, job.Output, true);
    // The entry's own entries (encoder speed, quality) go last: what the entry sets wins.
    QStringList ext = extOptions;
    if (!job.Records.Output.ExtOptions.isEmpty())
        ext << job.Records.Output.ExtOptions;
    job.Records.Output.ExtOptions = ext.join(u'\n');
    return job;
}
