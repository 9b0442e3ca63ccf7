#include "framehookmodules.h"

#include "enginelog.h"
#include "ffapi.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <exception>
#include <map>
#include <mutex>

namespace {

constexpr std::size_t MaxHookWords = 254;

// Module files are loaded once per name for the life of the process; tasks share them.
std::mutex moduleListLock; // guards moduleList
std::map<std::string, void *> moduleList;

// The modules belong to a task, not to one of its streams: their lines name the task whose
// options or run the calling thread serves.
void logError(const QString &text)
{
    EngineLog(QString(), llError, text);
}

// Module names are file names as the option text gave them.
QString fromWord(const std::string &word)
{
    return QFile::decodeName(QByteArray::fromStdString(word));
}

// Called with moduleListLock held.
void *loadModule(const std::string &name, const std::string &path)
{
    auto it = moduleList.find(name);
    if (it != moduleList.end())
        return it->second;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        logError(QString::fromLocal8Bit(text ? text : "cannot load module"));
        return nullptr;
    }
    moduleList.emplace(name, handle);
    return handle;
}

// The file to load for the module's first word; empty when there is none. A bare name is only
// ever a file of the program's own module folder: the library search order (LD_LIBRARY_PATH,
// the system folders) could hand out any library of that name. A name with a folder is a path
// the user gave, taken as it stands. Loading changes neither the current folder nor the
// environment: both belong to the whole process, and the programs started after a batch would
// be looked up in a module's folder.
std::string resolveModule(const std::string &name)
{
    const QString word = QFile::decodeName(QByteArray::fromStdString(name));
    if (name.find('/') != std::string::npos)
        return QFile::encodeName(QFileInfo(word).absoluteFilePath()).toStdString();
    if (!QCoreApplication::instance())
        return std::string();
    const QString candidate =
        QCoreApplication::applicationDirPath() + QStringLiteral("/vhook/") + word;
    return QFileInfo(candidate).isFile() ? QFile::encodeName(candidate).toStdString()
                                         : std::string();
}

} // namespace

std::vector<std::string> SplitHookWords(const std::string &text)
{
    std::vector<std::string> words;
    const bool bars = text.find('|') != std::string::npos;
    std::size_t pos = 0;
    while (pos <= text.size() && words.size() < MaxHookWords) {
        if (!bars) {
            pos = text.find_first_not_of(' ', pos);
            if (pos == std::string::npos)
                break;
        }
        std::size_t end = text.find(bars ? '|' : ' ', pos);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

TFrameHookModules::~TFrameHookModules()
{
    ReleaseAll();
}

bool TFrameHookModules::Add(const std::string &text)
{
    std::vector<std::string> words = SplitHookWords(text);
    if (words.empty() || words[0].empty())
        return false;
    const std::string &name = words[0];
    const std::string path = resolveModule(name);
    if (path.empty()) {
        logError(QStringLiteral("No module %1 in the program's vhook folder").arg(fromWord(name)));
        return false;
    }

    std::lock_guard<std::mutex> guard(moduleListLock);
    void *module = loadModule(name, path);
    if (!module)
        return false;

    auto configure = reinterpret_cast<VHookConfigureFn>(dlsym(module, "Configure"));
    auto process = reinterpret_cast<VHookProcessFn>(dlsym(module, "Process"));
    auto release = reinterpret_cast<VHookReleaseFn>(dlsym(module, "Release"));
    if (!process) {
        logError(QStringLiteral("Failed to find Process entrypoint in ") + fromWord(name));
        return false;
    }
    if (!configure && words.size() > 1) {
        logError(QStringLiteral("Failed to find Configure entrypoint in ") + fromWord(name));
        return false;
    }
    Entry entry;
    entry.name = name;
    entry.process = process;
    entry.release = release;
    if (configure) {
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int result = -1;
        // A module written in C++ may raise; it is refused like one that says no.
        try {
            result = configure(&entry.context, int(words.size()), argv.data());
        } catch (...) {
            result = -1;
        }
        if (result != 0) {
            logError(QStringLiteral("Failed to Configure ") + fromWord(name));
            return false;
        }
    }
    m_entries.push_back(entry);
    return true;
}

// The frame must be writable: the caller hands over its own copy of the decoded picture.
bool TFrameHookModules::Process(AVFrame *frame, std::int64_t pts)
{
    if (m_entries.empty())
        return true;
    VHookPicture picture = {};
    const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    for (int p = 0; p < 4; ++p) {
        picture.data[p] = frame->data[p];
        picture.linesize[p] = frame->linesize[p];
        if (!frame->data[p])
            continue;
        const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        picture.rows[p] =
            chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        if (desc && (desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1)
            picture.rows[p] = 0; // a palette is no picture plane
    }
    for (const Entry &entry : m_entries) {
        // An exception must not unwind through the conversion loop: the modules are dropped.
        try {
            entry.process(entry.context, &picture, frame->format, frame->width, frame->height, pts);
        } catch (const std::exception &e) {
            logError(QStringLiteral("Error occurs in frame hook %1: %2")
                         .arg(fromWord(entry.name), QString::fromUtf8(e.what())));
            return false;
        } catch (...) {
            logError(QStringLiteral("Error occurs in frame hook ") + fromWord(entry.name));
            return false;
        }
    }
    return true;
}

void TFrameHookModules::ReleaseAll()
{
    for (const Entry &entry : m_entries) {
        if (!entry.release)
            continue;
        try {
            entry.release(entry.context);
        } catch (...) {
            logError(QStringLiteral("Error occurs releasing frame hook ") + fromWord(entry.name));
        }
    }
    m_entries.clear();
}
