#include "ffmpegloader.h"

#include "ffapi.h"
#include "ffmpeglogger.h"
#include "unicodeprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cfenv>
#include <dlfcn.h>

namespace {

struct LibraryItem
{
    TLibrary id;
    const char *baseName;
    int version; // -1: the file name has no version suffix
};

// In TLibrary order, which is the bind order and the bit order of a library set.
constexpr LibraryItem LibraryItems[LibraryCount] = {
    {libAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR},
    {libAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR},
    {libAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR},
    {libAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR},
    {libAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR},
    {libSwScale, "swscale", LIBSWSCALE_VERSION_MAJOR},
    {libSwResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR},
    {libMSVCRT, "c", 6},
    {libSDL, "SDL2-2.0", 0},
};

// A library loaded from a private folder must find its own dependencies there. The dynamic
// loader resolves a needed library by its soname against the ones already loaded, so these are
// loaded from the folder first, in dependency order.
constexpr TLibrary Dependencies[LibraryCount][5] = {
    /* avcodec    */ {libAVUtil, libSwResample, LibraryCount},
    /* avdevice   */ {libAVUtil, libSwResample, libSwScale, libAVCodec, libAVFormat},
    /* avfilter   */ {libAVUtil, libSwResample, libSwScale, libAVCodec, libAVFormat},
    /* avformat   */ {libAVUtil, libSwResample, libAVCodec, LibraryCount},
    /* avutil     */ {LibraryCount},
    /* swscale    */ {libAVUtil, LibraryCount},
    /* swresample */ {libAVUtil, LibraryCount},
    /* c          */ {LibraryCount},
    /* SDL        */ {LibraryCount},
};

// Floating-point exceptions stay masked while the media libraries run; the setting found at
// start-up comes back at exit.
struct FloatingPointSetting
{
    fenv_t saved;
    FloatingPointSetting()
    {
        fegetenv(&saved);
        fedisableexcept(FE_ALL_EXCEPT);
    }
    ~FloatingPointSetting() { fesetenv(&saved); }
};
FloatingPointSetting floatingPointSetting;

template<typename Pointer>
bool bindSymbol(void *module, const char *name, Pointer &target, const QString &fileName,
                QString *error)
{
    dlerror();
    void *address = dlsym(module, name);
    if (!address) {
        const char *text = dlerror();
        *error = QString::asprintf("Load function %s@%s error: %s", name,
                                   fileName.toUtf8().constData(), text ? text : "symbol not found");
        return false;
    }
    target = reinterpret_cast<Pointer>(address);
    return true;
}

// Any bound entry point of the library, to find the module's file again.
void (*firstEntry(TLibrary id))()
{
    switch (id) {
    case libAVCodec:
        return reinterpret_cast<void (*)()>(ff::avcodec_version);
    case libAVDevice:
        return reinterpret_cast<void (*)()>(ff::avdevice_register_all);
    case libAVFilter:
        return reinterpret_cast<void (*)()>(ff::avfilter_version);
    case libAVFormat:
        return reinterpret_cast<void (*)()>(ff::avformat_version);
    case libAVUtil:
        return reinterpret_cast<void (*)()>(ff::avutil_version);
    case libSwScale:
        return reinterpret_cast<void (*)()>(ff::swscale_version);
    case libSwResample:
        return reinterpret_cast<void (*)()>(ff::swresample_version);
    case libMSVCRT:
        return reinterpret_cast<void (*)()>(ff::fopen);
    case libSDL:
        return reinterpret_cast<void (*)()>(ff::SDL_Init);
    case LibraryCount:
        break;
    }
    return nullptr;
}

// An empty set is a programming error; it stops the program in every build.
void requireLibraries(TLibraries set)
{
    if (set == 0)
        qFatal("Assertion failed: empty library set (FFmpegLoader)");
}

} // namespace

std::recursive_mutex &CodecLock()
{
    static std::recursive_mutex lock;
    return lock;
}

TFFmpegLoader &TFFmpegLoader::Instance()
{
    // Never destroyed: libraries still loaded at exit are not released one by one.
    static TFFmpegLoader *loader = new TFFmpegLoader;
    return *loader;
}

QString TFFmpegLoader::LibraryFileName(TLibrary id) const
{
    const LibraryItem &item = LibraryItems[id];
    QString name = QStringLiteral("lib") + QLatin1String(item.baseName) + QStringLiteral(".so");
    if (item.version >= 0)
        name += QLatin1Char('.') + QString::number(item.version);
    return name;
}

QString TFFmpegLoader::moduleFolder() const
{
    if (m_libraryPath.isEmpty())
        return {};
    return m_libraryPath.endsWith(QLatin1Char('/')) ? m_libraryPath
                                                    : m_libraryPath + QLatin1Char('/');
}

void *TFFmpegLoader::loadModule(TLibrary id, const QString &folder, QString *error)
{
    const QString fileName = LibraryFileName(id);
    // A private folder is tried first; a file it lacks comes from the system's search order.
    // The process's PATH and current directory stay as they are: the dynamic loader needs
    // neither to find the dependencies, which are loaded from the folder before the library.
    QString target = fileName;
    if (!folder.isEmpty()) {
        const QFileInfo info(folder + fileName);
        if (info.exists() && !info.isDir()) {
            for (TLibrary dep : Dependencies[id]) {
                if (dep == LibraryCount)
                    break;
                if (!m_status[dep].module && QFileInfo(folder + LibraryFileName(dep)).isFile()) {
                    QString ignored;
                    m_status[dep].module = loadModule(dep, folder, &ignored);
                }
            }
            target = folder + fileName;
        }
    }
    void *module = dlopen(QFile::encodeName(target).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *text = dlerror();
        *error = QString::asprintf("Load library %s error: %s",
                                   (folder + fileName).toUtf8().constData(), text ? text : "");
    }
    return module;
}

bool TFFmpegLoader::bind(TLibrary id, void *module, QString *error)
{
    const QString fileName = LibraryFileName(id);
#define VCONV_BIND_ENTRY(name)                                                                     \
    if (!bindSymbol(module, #name, ff::name, fileName, error))                                     \
        return false;
    switch (id) {
    case libAVCodec:
        VCONV_AVCODEC_ENTRIES(VCONV_BIND_ENTRY) break;
    case libAVDevice:
        VCONV_AVDEVICE_ENTRIES(VCONV_BIND_ENTRY) break;
    case libAVFilter:
        VCONV_AVFILTER_ENTRIES(VCONV_BIND_ENTRY) break;
    case libAVFormat:
        VCONV_AVFORMAT_ENTRIES(VCONV_BIND_ENTRY) break;
    case libAVUtil:
        VCONV_AVUTIL_ENTRIES(VCONV_BIND_ENTRY) break;
    case libSwScale:
        VCONV_SWSCALE_ENTRIES(VCONV_BIND_ENTRY) break;
    case libSwResample:
        VCONV_SWRESAMPLE_ENTRIES(VCONV_BIND_ENTRY) break;
    case libMSVCRT:
        VCONV_CRT_ENTRIES(VCONV_BIND_ENTRY) break;
    case libSDL:
        VCONV_SDL_ENTRIES(VCONV_BIND_ENTRY) break;
    case LibraryCount:
        return false;
    }
#undef VCONV_BIND_ENTRY
    if (id == libAVDevice)
        ff::avdevice_register_all();
    return true;
}

void TFFmpegLoader::clear(TLibrary id)
{
#define VCONV_CLEAR_ENTRY(name) ff::name = nullptr;
    switch (id) {
    case libAVCodec:
        VCONV_AVCODEC_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libAVDevice:
        VCONV_AVDEVICE_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libAVFilter:
        VCONV_AVFILTER_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libAVFormat:
        VCONV_AVFORMAT_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libAVUtil:
        VCONV_AVUTIL_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libSwScale:
        VCONV_SWSCALE_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libSwResample:
        VCONV_SWRESAMPLE_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libMSVCRT:
        VCONV_CRT_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case libSDL:
        VCONV_SDL_ENTRIES(VCONV_CLEAR_ENTRY) break;
    case LibraryCount:
        break;
    }
#undef VCONV_CLEAR_ENTRY
}

void TFFmpegLoader::afterBind(TLibrary id)
{
    if (id == libAVUtil)
        DefaultLogger()->HookLibraryLog();
    else if (id == libAVFormat)
        RegisterUnicodeProtocol();
}

bool TFFmpegLoader::LoadOneLibrary(TLibrary id)
{
    Status &status = m_status[id];
    if (!status.module) {
        QString error;
        void *module = loadModule(id, moduleFolder(), &error);
        if (!module) {
            m_lastErrorMessage = error;
            return false;
        }
        status.module = module;
    }
    if (!status.bound) {
        QString error;
        if (bind(id, status.module, &error)) {
            status.bound = true;
        } else {
            m_lastErrorMessage = error;
            // The pointers bound before the missing name must not outlive the module.
            if (!status.pinned)
                clear(id);
        }
    }
    if (!status.bound) {
        UnloadOneLibrary(id);
        return false;
    }
    if (!status.pinned) {
        // Work still running on a library (a conversion while the player's load fails) must
        // never find its code gone or its entry points null: once bound, a module stays mapped
        // for the life of the process and its entry points stay valid, whatever is unloaded
        // later.
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(firstEntry(id)), &info) && info.dli_fname &&
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            status.pinned = true;
    }
    afterBind(id);
    return true;
}

bool TFFmpegLoader::LoadLibraries(TLibraries set)
{
    requireLibraries(set);
    for (int id = 0; id < LibraryCount; ++id) {
        if (!(set & LibrarySet(TLibrary(id))))
            continue;
        if (!LoadOneLibrary(TLibrary(id))) {
            UnloadLibraries(set);
            return false;
        }
    }
    return true;
}

bool TFFmpegLoader::IsLibraryLoaded(TLibrary id) const
{
    return m_status[id].module && m_status[id].bound;
}

bool TFFmpegLoader::LibrariesLoaded(TLibraries set) const
{
    requireLibraries(set);
    for (int id = 0; id < LibraryCount; ++id)
        if ((set & LibrarySet(TLibrary(id))) && !IsLibraryLoaded(TLibrary(id)))
            return false;
    return true;
}

void TFFmpegLoader::UnloadOneLibrary(TLibrary id)
{
    Status &status = m_status[id];
    if (status.bound) {
        if (!status.pinned)
            clear(id);
        status.bound = false;
    }
    if (status.module) {
        dlclose(status.module);
        status.module = nullptr;
    }
}

void TFFmpegLoader::UnloadLibraries(TLibraries set)
{
    requireLibraries(set);
    for (int id = 0; id < LibraryCount; ++id)
        if (set & LibrarySet(TLibrary(id)))
            UnloadOneLibrary(TLibrary(id));
}

QString ProgramLibraryFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("LibAV"));
}

bool MediaLibrarySetLoaded(TLibraries set)
{
    return TFFmpegLoader::Instance().LibrariesLoaded(set);
}

bool LoadMediaLibrarySet(TLibraries set, const QString &folder, QString *error)
{
    TFFmpegLoader &loader = TFFmpegLoader::Instance();
    loader.SetLibraryPath(folder);
    if (loader.LoadLibraries(set))
        return true;
    if (error)
        *error = loader.LastErrorMessage();
    return false;
}
