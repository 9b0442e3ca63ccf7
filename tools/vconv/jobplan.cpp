/*
 * Plans one conversion: the format's settings are reset, filled from the presets for the source
 * and composed; the output name is chosen, checked against the claims and claimed; then the engine
 * records are made.
 */
#include "jobplan.h"

#include "composition.h"

TPlannedJob PlanJob(int formatIndex, const QString &source, const QString &outputFolder,
                    bool overwrite, const QStringList &extOptions, TOutputClaims &claims,
                    const QString &outputName)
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
    // A job with Error set here has an empty Output and claims nothing.
    if (!composed.Ok()) {
        job.Error = composed.Message;
        return job;
    }

    if (!outputName.isEmpty())
        job.Output = outputName;
    else if (overwrite)
        job.Output = composed.Settings.OutputFile;
    else
        job.Output = claims.UniqueName(composed.Settings.OutputFile);
    // The check runs on every output, an explicit outputName and overwrite mode included, so these
    // can still fail.
    if (const TOutputConflict conflict = claims.Check(job.Output)) {
        job.Error =
            conflict.Kind == TOutputConflict::Source
                ? QStringLiteral("the output %1 would replace the source %2")
                      .arg(job.Output, conflict.Other)
                : QStringLiteral("the output %1 is written by %2, an earlier file of this run")
                      .arg(job.Output, conflict.Other);
        return job;
    }
    // Claimed only after the check passes, so a failed job leaves its name free for later jobs.
    claims.Claim(source, job.Output);

    job.Records = MakeJobRecords(composed.Settings, source, job.Output, true);
    // The entry's own entries (encoder speed, quality) go last: what the entry sets wins.
    QStringList ext = extOptions;
    if (!job.Records.Output.ExtOptions.isEmpty())
        ext << job.Records.Output.ExtOptions;
    // Each option is one line of the engine's ExtOptions.
    job.Records.Output.ExtOptions = ext.join(u'\n');
    return job;
}
