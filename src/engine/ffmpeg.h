// A task of the component: one conversion context plus the option records it was given.
#pragma once

#include "customffmpeg.h"
#include "ffrecords.h"

#include <vector>

class TFFmpeg : public TCustomFFmpeg
{
public:
    TFFmpeg() = default;

    // Stored copies of the records passed to AddTask (slot 0) and SetOutputFile (one per output).
    TInputOptions InputOptions;
    std::vector<TOutputOptions> OutputOptions;
};
