// An output file of a task: the muxer, its file on disk and its streams.
#pragma once

#include "ffholders.h"
#include "outputstream.h"

#include <QString>

#include <memory>
#include <vector>

class TOutputFile
{
public:
    TOutputFile() = default;
    // Closes the file as Close does, so that no failure on the way can leave it open or empty.
    ~TOutputFile();
    TOutputFile(const TOutputFile &) = delete;
    TOutputFile &operator=(const TOutputFile &) = delete;

    int Index = 0;
    TFormatContextPtr Context;
    QString FileName;
    bool Created = false; // the file was created by this task (and may be deleted when empty)
    // The file is opened only when the run starts (OpenOutputFiles): adding a task leaves the
    // folder as it was, and a task that never runs leaves nothing behind.
    bool NeedsFile = false;
    bool HasFilterGraph = false;
    bool HeaderWritten = false;
    std::vector<std::unique_ptr<TOutputStream>> Streams;

    // Creates (or truncates) the file when it needs one and has none yet; throws on failure.
    void OpenFile();
    // Frees the streams and the muxer, closing the file; a file this task created and left
    // empty is removed, since it holds nothing a user could want.
    void Close();
};
