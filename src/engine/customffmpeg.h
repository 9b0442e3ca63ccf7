// One task's conversion context: the option state of a command-line style converter, its opened
// input and output files, and the transcode loop.
#pragma once

#include "ffmpegexception.h"
#include "ffrecords.h"
#include "optionstate.h"

#include <string>

class TCustomFFmpeg
{
public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();

    // Option state (options.cpp, genericoptions.cpp, presets.cpp).
    void ResetOptions();
    void ApplyOption(const std::string &name, const std::string &value);
    bool SetGenericOption(const std::string &name, const std::string &value);
    void ApplyPreset(const std::string &kind, const std::string &nameOrFile);
    void ApplyTargetPreset(const std::string &target, const std::string &norm,
                           const std::string &fallbackNorm);

    TOptionState m_opt;
};
