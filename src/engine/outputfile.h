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
    bool TrailerWritten = false;
    std::vector<std::unique_ptr<TOutputStream>> Streams;

    // Creates the file when it needs one and has none yet; throws on failure. The muxer writes
    // into a new file of its own in the output's folder (PartName), created afresh, so that
    // nothing under the output's name, an earlier output or a link planted there, is written
    // through or lost before the new output is complete.
    void OpenFile();
    // Frees the streams and the muxer, closing the file. With keep the written file takes the
    // output's name (replacing whatever was there, a link included, never its target); else it
    // goes. A file left empty always goes, since it holds nothing a user could want. False, with
    // *error, when the file could not take the name; it is then removed.
    bool Close(bool keep = false, QString *error = nullptr);
    // Whether every stream received at least one packet: what a stopped run's file needs to be
    // worth keeping (a container without streams or without pictures plays nothing).
    bool HoldsEveryStream() const;
    // The file the muxer writes while the run lasts; empty when none is open.
    const QString &PartName() const { return m_partName; }

private:
    QString m_partName;
};
