#include "framehookmodules.h"

#include "ffapi.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {

constexpr std::size_t MaxHookWords = 254;

// Module files are loaded once per name for the life of the process; tasks share them.
std::mutex moduleListLock; // guards moduleList
std::map<std::string, void *> moduleList;

void *loadModule(const std::string &name)
{
    std::lock_guard<std::mutex> guard(moduleListLock);
    auto it = moduleList.find(name);
    if (it != moduleList.end())
        return it->second;
    // A bare name is looked up in the program's vhook folder before the system search order.
    std::string path = name;
    if (name.find('/') == std::string::npos && QCoreApplication::instance()) {
        const QString candidate = QCoreApplication::applicationDirPath()
            + QStringLiteral("/vhook/") + QString::fromUtf8(name.c_str());
        if (QFileInfo::exists(candidate))
            path = QFile::encodeName(candidate).toStdString();
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        ff::av_log(nullptr, AV_LOG_ERROR, "%s\n", text ? text : "cannot load module");
        return nullptr;
    }
    moduleList.emplace(name, handle);
    return handle;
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
    void *module = loadModule(name);
    if (!module)
        return false;

    auto configure = reinterpret_cast<VHookConfigureFn>(dlsym(module, "Configure"));
    auto process = reinterpret_cast<VHookProcessFn>(dlsym(module, "Process"));
    auto release = reinterpret_cast<VHookReleaseFn>(dlsym(module, "Release"));
    if (!process) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n",
                   name.c_str());
        return false;
    }
    if (!configure && words.size() > 1) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n",
                   name.c_str());
        return false;
    }
    Entry entry;
    entry.process = process;
    entry.release = release;
    if (configure) {
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (configure(&entry.context, int(words.size()), argv.data()) != 0) {
            ff::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", name.c_str());
            return false;
        }
    }
    m_entries.push_back(entry);
    return true;
}

// The frame must be writable: the caller hands over its own copy of the decoded picture.
void TFrameHookModules::Process(AVFrame *frame, std::int64_t pts)
{
    if (m_entries.empty())
        return;
    VHookPicture picture = {};
    const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    for (int p = 0; p < 4; ++p) {
        picture.data[p] = frame->data[p];
        picture.linesize[p] = frame->linesize[p];
        if (!frame->data[p])
            continue;
        const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        picture.rows[p] = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h)
                                 : frame->height;
        if (desc && (desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1)
            picture.rows[p] = 0; // a palette is no picture plane
    }
    for (const Entry &entry : m_entries)
        entry.process(entry.context, &picture, frame->format, frame->width, frame->height, pts);
}

void TFrameHookModules::ReleaseAll()
{
    for (const Entry &entry : m_entries)
        if (entry.release)
            entry.release(entry.context);
    m_entries.clear();
}
