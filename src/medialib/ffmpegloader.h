// Run-time loading of the media libraries and binding of their entry points (ffentries.h).
#pragma once

#include "mainthread.h"

#include <QString>

#include <cstdint>
#include <mutex>

enum TLibrary {
    libAVCodec,
    libAVDevice,
    libAVFilter,
    libAVFormat,
    libAVUtil,
    libSwScale,
    libSwResample,
    libMSVCRT, // the C run-time library the media libraries use
    libSDL,
    LibraryCount
};

// A set of libraries: bit n stands for TLibrary n.
using TLibraries = std::uint32_t;

constexpr TLibraries LibrarySet(TLibrary id)
{
    return TLibraries(1) << id;
}

constexpr TLibraries TranscoderLibraries = LibrarySet(libAVCodec) | LibrarySet(libAVFilter) |
                                           LibrarySet(libAVFormat) | LibrarySet(libAVUtil) |
                                           LibrarySet(libSwScale) | LibrarySet(libSwResample) |
                                           LibrarySet(libMSVCRT);
constexpr TLibraries PlayerLibraries = TranscoderLibraries | LibrarySet(libSDL);

class TFFmpegLoader
{
public:
    static TFFmpegLoader &Instance();

    QString LibraryFileName(TLibrary id) const;
    bool LoadOneLibrary(TLibrary id);
    bool LoadLibraries(TLibraries set);
    bool IsLibraryLoaded(TLibrary id) const;
    bool LibrariesLoaded(TLibraries set) const;
    void UnloadOneLibrary(TLibrary id);
    void UnloadLibraries(TLibraries set);

    QString LibraryPath() const { return m_libraryPath; }
    void SetLibraryPath(const QString &path) { m_libraryPath = path; }
    QString LastErrorMessage() const { return m_lastErrorMessage; }

private:
    TFFmpegLoader() = default;
    QString moduleFolder() const;
    void *loadModule(TLibrary id, const QString &folder, QString *error);
    bool bind(TLibrary id, void *module, QString *error);
    void clear(TLibrary id);
    void afterBind(TLibrary id);

    struct Status
    {
        void *module = nullptr; // dlopen handle, null while not loaded
        bool bound = false;
        bool pinned = false; // kept mapped for good once bound; its entry points stay valid
    };
    Status m_status[LibraryCount];
    QString m_libraryPath;
    QString m_lastErrorMessage;
};

// Held around every codec open and close and around stream analysis, by every thread of every
// component: these calls of the libraries are not safe to run concurrently.
std::recursive_mutex &CodecLock();

// CodecLock as the main thread takes it: a thread that holds the lock may be logging, and must
// not wait for a main thread that in turn waits for the lock. Any thread may use it.
class TCodecLockGuard
{
public:
    TCodecLockGuard()
        : m_lock(CodecLock())
    {
    }

private:
    TMainThreadBusy m_busy; // before the lock: marked busy before waiting for it
    std::lock_guard<std::recursive_mutex> m_lock;
};

// The components' pair: MediaLibrariesLoaded() is MediaLibrarySetLoaded(the component's set);
// LoadMediaLibraries(folder) is LoadMediaLibrarySet(the component's set, folder, &lastError).
bool MediaLibrarySetLoaded(TLibraries set);
// Sets LibraryPath to folder (the system search order alone when it is empty; a file the folder
// lacks also comes from there) and loads the set. On failure *error receives LastErrorMessage.
bool LoadMediaLibrarySet(TLibraries set, const QString &folder, QString *error);

// The "LibAV" folder beside the running program, the folder the main window loads from.
QString ProgramLibraryFolder();
