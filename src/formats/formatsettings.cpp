/*
 * Resets settings to defaults, keeping format index, source file and clip mode.
 */
#include "formatsettings.h"

void ResetFormatSettings(TFormatSettings &settings)
{
    TFormatSettings fresh;
    fresh.FormatIndex = settings.FormatIndex;
    fresh.SourceFile = settings.SourceFile;
    fresh.ClipMode = settings.ClipMode;
    settings = fresh;
}
