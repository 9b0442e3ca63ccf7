// Frame-hook modules of one task ("vhook"): external plug-ins that process every decoded picture.
#pragma once

#include "vconv_vhook.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

// The words of a "vhook" text: split at "|" when the text holds one, else at runs of spaces;
// at most 254 words.
std::vector<std::string> SplitHookWords(const std::string &text);

class TFrameHookModules
{
public:
    TFrameHookModules() = default;
    ~TFrameHookModules();
    TFrameHookModules(const TFrameHookModules &) = delete;
    TFrameHookModules &operator=(const TFrameHookModules &) = delete;

    // Loads (once per process and name) and configures the module the first word names: a bare
    // name from the program's vhook folder, a name with a folder from that path. False after
    // logging why when it cannot be used.
    bool Add(const std::string &text);
    // Hands the picture to every module in the order they were added. False, after logging,
    // when a module raised: the caller stops using the modules.
    bool Process(AVFrame *frame, std::int64_t pts);
    void ReleaseAll();
    bool InUse() const { return !m_entries.empty(); }

private:
    struct Entry
    {
        std::string name;
        void *context = nullptr;
        VHookProcessFn process = nullptr;
        VHookReleaseFn release = nullptr;
    };
    std::vector<Entry> m_entries;
};
