// A task of the component: one conversion context plus the option records it was given.
#pragma once

#include "customffmpeg.h"
#include "ffrecords.h"

#include <optional>
#include <vector>

class TFFmpeg : public TCustomFFmpeg
{
public:
    TFFmpeg() = default;

    // Stored copies of the records passed to AddTask (slot 0) and SetOutputFile (one per output).
    TInputOptions InputOptions;
    std::vector<TOutputOptions> OutputOptions;

    // What the task was made of, so that it can be made again after it let its files go: the
    // source and the outputs that were accepted, with the records as they were given.
    struct TMadeOutput
    {
        QString FileName;
        std::optional<TOutputOptions> Options;
    };
    QString SourceName;
    std::optional<TInputOptions> SourceOptions;
    bool SourceIsRegularFile = false;
    std::vector<TMadeOutput> MadeOutputs;
    // An output was refused: the option state it left behind cannot be made again.
    bool OutputRefused = false;
};
