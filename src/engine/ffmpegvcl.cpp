#include "ffmpegvcl.h"

#include "avprobe.h"
#include "ffapi.h"
#include "ffmpeg.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "mainthread.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimeZone>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

struct TCustomFFmpegVCL::TerminateThreads
{
    std::mutex lock; // guards threads and previous
    std::vector<std::thread> threads;
    // Done when the helper of the event before has returned from the handler. Each helper waits
    // for it, so that handlers see the events in the order the tasks ended and the batch end
    // (TaskIndex -1) always comes last.
    std::shared_future<void> previous;

    void joinAll()
    {
        std::vector<std::thread> pending;
        {
            std::lock_guard<std::mutex> guard(lock);
            pending.swap(threads);
        }
        for (std::thread &t : pending) {
            // A handler may end the batch from its own helper thread.
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else if (t.joinable())
                t.join();
        }
    }
};

namespace {

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Seconds with six decimals, the duration text that "ss" and "t" read.
std::string durationText(std::int64_t us)
{
    const char *sign = us < 0 ? "-" : "";
    const std::uint64_t magnitude = us < 0 ? std::uint64_t(-(us + 1)) + 1 : std::uint64_t(us);
    char text[64];
    std::snprintf(text, sizeof text, "%s%llu.%06llu", sign,
                  static_cast<unsigned long long>(magnitude / 1000000),
                  static_cast<unsigned long long>(magnitude % 1000000));
    return text;
}

std::string intText(std::int64_t value)
{
    return std::to_string(value);
}

std::string floatText(float value)
{
    return QString::number(double(value)).toStdString();
}

bool isPerStreamName(const std::string &name)
{
    static const char *const names[] = {"acodec", "vcodec", "scodec",   "apre", "vpre",
                                        "spre",   "s",      "vfilters", "vf"};
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

bool isNewStreamName(const std::string &name)
{
    return name == "newaudio" || name == "newvideo" || name == "newsubtitle";
}

enum class ExtMode { Input, Output };

void applyExtOptions(TCustomFFmpeg &task, const QString &text, ExtMode mode)
{
    for (const TExtOption &e : ParseExtOptions(text)) {
        if (isNewStreamName(e.Name) || e.Name == "apre" || e.Name == "vpre" || e.Name == "spre" ||
            e.Name == "vfilters" || e.Name == "vf")
            continue;
        if (e.Name == "acodec" || e.Name == "vcodec" || e.Name == "scodec" || e.Name == "s") {
            if (mode == ExtMode::Input)
                task.ApplyOption(e.Name, e.Value);
            continue;
        }
        task.ApplyOption(e.Name, e.Value);
    }
}

// The default list of SetOutputFile: "def_" entries and the per-stream entries of the text.
struct DefaultList
{
    std::vector<TExtOption> entries;

    std::string value(const std::string &name) const
    {
        for (const TExtOption &e : entries)
            if (e.Name == name)
                return e.Value;
        return {};
    }
    void setValue(const std::string &name, const std::string &v)
    {
        for (TExtOption &e : entries)
            if (e.Name == name) {
                e.Value = v;
                return;
            }
        entries.push_back({name, v});
    }
    void add(const std::string &name, const QString &v)
    {
        if (!v.isEmpty())
            entries.push_back({name, utf8(v)});
    }
    // Takes the first entry named name out of the list; false when there is none.
    bool take(const std::string &name, std::string *v)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->Name == name) {
                *v = it->Value;
                entries.erase(it);
                return true;
            }
        return false;
    }
};

// The option a per-stream key is applied as.
void applyPerStream(TCustomFFmpeg &task, const std::string &key, const std::string &value)
{
    if (value.empty())
        return;
    if (key == "apre" || key == "vpre" || key == "spre")
        task.ApplyPreset(key, value);
    else if (key == "vf")
        task.ApplyOption("vfilters", value);
    else
        task.ApplyOption(key, value);
}

// Seconds since 1970 (UTC) of a date-time value counted in days from 1899-12-30, local time.
std::int64_t unixSecondsFromDays(double days)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Bias: how far UTC is ahead of local time, in days, read at each conversion.
    const double bias = -double(now.offsetFromUtc()) / 86400.0;
    return std::llround((days - 25569.0 + bias) * 86400.0);
}

void applyMetadata(TCustomFFmpeg &task, const TStreamInfo &m)
{
    if (m.Timestamp >= 0.0) {
        std::string date;
        if (m.Timestamp == 0.0) {
            date = "now";
        } else {
            const QDateTime t =
                QDateTime::fromSecsSinceEpoch(unixSecondsFromDays(m.Timestamp), Qt::UTC);
            date = utf8(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) + "Z";
        }
        task.ApplyOption("timestamp", date);
    }
    if (m.Year > 0)
        task.ApplyOption("metadata", "year=" + intText(m.Year));
    if (m.Track > 0)
        task.ApplyOption("metadata", "track=" + intText(m.Track));
    // clang-format off
    const std::pair<const char *, const QString *> texts[] = {
        {"title", &m.Title},
        {"author", &m.Author},
        {"copyright", &m.Copyright},
        {"comment", &m.Comment},
        {"album", &m.Album},
        {"genre", &m.Genre},
    };
    // clang-format on
    for (const auto &[key, text] : texts)
        if (!text->isEmpty())
            task.ApplyOption("metadata", std::string(key) + "=" + utf8(*text));
}

// The record fields of TOutputOptions in the order they are applied.
void applyOutputRecord(TCustomFFmpeg &task, const TOutputOptions &o)
{
    auto ifText = [&](const char *name, const QString &v) {
        if (!v.isEmpty())
            task.ApplyOption(name, utf8(v));
    };
    auto ifPositive = [&](const char *name, std::int64_t v) {
        if (v > 0)
            task.ApplyOption(name, intText(v));
    };
    auto ifSwitch = [&](const char *name, bool v) {
        if (v)
            task.ApplyOption(name, "1");
    };
    ifText("f", o.FileFormat);
    ifPositive("packetsize", o.PacketSize);
    ifPositive("muxrate", o.MuxRate);
    if (o.MuxDelay > 0)
        task.ApplyOption("muxdelay", floatText(o.MuxDelay));
    if (o.MuxPreload > 0)
        task.ApplyOption("muxpreload", floatText(o.MuxPreload));
    ifSwitch("an", o.DisableAudio);
    if (o.AudioVolume >= 0)
        task.ApplyOption("vol", intText(o.AudioVolume));
    ifPositive("ac", o.AudioChannels);
    ifPositive("ar", o.AudioSampleRate);
    ifPositive("ab", o.AudioBitrate);
    ifPositive("abt", o.AudioBitrateTolerance);
    task.ApplyOption("alang", utf8(o.AudioLanguage));
    task.ApplyOption("async", intText(o.AudioSyncMethod));
    ifText("atag", o.AudioTag);
    ifSwitch("vn", o.DisableVideo);
    ifText("r", o.FrameRate);
    ifText("aspect", o.AspectRatio);
    ifPositive("croptop", o.CropTop);
    ifPositive("cropbottom", o.CropBottom);
    ifPositive("cropleft", o.CropLeft);
    ifPositive("cropright", o.CropRight);
    ifPositive("g", o.GOPSize);
    ifPositive("vb", o.VideoBitrate);
    ifPositive("maxrate", o.VideoMaxRate);
    ifPositive("minrate", o.VideoMinRate);
    ifPositive("bt", o.VideoBitrateTolerance);
    ifPositive("bufsize", o.VideoBufSize);
    task.ApplyOption("vsync", intText(o.VideoSyncMethod));
    ifText("vtag", o.VideoTag);
    task.ApplyOption("vlang", utf8(o.VideoLanguage));
    ifSwitch("sn", o.DisableSubtitle);
    task.ApplyOption("slang", utf8(o.SubtitleLanguage));
    task.ApplyOption("isync", o.InputSync ? "1" : "0");
    ifSwitch("copyts", o.CopyTimestamps);
    // A start of 0 is the record's "from the beginning": it must not undo an "ss" of the
    // extended options.
    if (o.StartTime != NoTimeValue && o.StartTime != 0)
        task.ApplyOption("ss", durationText(o.StartTime));
    if (o.RecordingTime != NoTimeValue)
        task.ApplyOption("t", durationText(o.RecordingTime));
    applyMetadata(task, o.Metadata);
}

const char *targetName(int target)
{
    static const char *const names[] = {"", "vcd", "svcd", "dvd"};
    return target >= 1 && target <= 3 ? names[target] : "";
}

const char *normName(int norm)
{
    return norm == 1 ? "pal" : norm == 2 ? "ntsc" : "auto";
}

// Whether two paths name the same file: symbolic links resolved, and hard links (one file under
// two names) recognised too.
bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (ca.isEmpty() || cb.isEmpty())
        return false; // one of them does not exist (yet)
    if (ca == cb)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(ca.toStdU16String()),
                                       std::filesystem::path(cb.toStdU16String()), error) &&
           !error;
}

// The per-stream settings of an output: its own fields, then the per-stream entries of its
// extra options, which also wait in order for the streams that "newaudio" and its kin add.
DefaultList outputDefaults(const TOutputOptions &o, const std::vector<TExtOption> &ext)
{
    DefaultList defaults;
    defaults.add("def_acodec", o.AudioCodec);
    defaults.add("def_vcodec", o.VideoCodec);
    defaults.add("def_scodec", o.SubtitleCodec);
    defaults.add("def_apre", o.AudioPreset);
    defaults.add("def_vpre", o.VideoPreset);
    defaults.add("def_spre", o.SubtitlePreset);
    defaults.add("def_s", o.FrameSize);
    defaults.add("def_vf", o.VideoFilters);
    for (const TExtOption &e : ext) {
        if (!isPerStreamName(e.Name) || e.Value.empty())
            continue;
        const std::string name = e.Name == "vfilters" ? "vf" : e.Name;
        if (defaults.value("def_" + name).empty())
            defaults.setValue("def_" + name, e.Value);
        defaults.entries.push_back({name, e.Value});
    }
    return defaults;
}

// The output's settings, in the order in which later ones override earlier ones.
void applyOutputOptions(TCustomFFmpeg &task, const TOutputOptions &o, const DefaultList &defaults)
{
    if (o.Target >= 1 && o.Target <= 3)
        task.ApplyTargetPreset(targetName(o.Target), normName(o.TargetNorm),
                               o.TargetFallbackNorm == 1 ? "pal" : "ntsc");
    for (const char *kind : {"acodec", "vcodec", "scodec"}) {
        const std::string v = defaults.value(std::string("def_") + kind);
        if (!v.empty())
            task.ApplyOption(kind, v);
    }
    for (const char *kind : {"apre", "vpre", "spre"}) {
        const std::string v = defaults.value(std::string("def_") + kind);
        if (!v.empty())
            task.ApplyPreset(kind, v);
    }
    applyExtOptions(task, o.ExtOptions, ExtMode::Output);
    applyOutputRecord(task, o);
    const std::string size = defaults.value("def_s");
    if (!size.empty())
        task.ApplyOption("s", size);
    const std::string filters = defaults.value("def_vf");
    if (!filters.empty())
        task.ApplyOption("vfilters", filters);
}

// New-stream pass: each extra stream takes the first pending per-stream entries.
void applyNewStreams(TCustomFFmpeg &task, const std::vector<TExtOption> &ext, DefaultList &defaults)
{
    // clang-format off
    static const std::pair<const char *, std::vector<std::string>> keys[] = {
        {"newaudio", {"acodec", "apre"}},
        {"newvideo", {"vcodec", "vpre", "s", "vf"}},
        {"newsubtitle", {"scodec", "spre"}},
    };
    // clang-format on
    for (const TExtOption &e : ext) {
        if (!isNewStreamName(e.Name))
            continue;
        for (const auto &[option, streamKeys] : keys) {
            if (e.Name != option)
                continue;
            for (const std::string &key : streamKeys) {
                std::string v;
                if (!defaults.take(key, &v))
                    v = defaults.value("def_" + key);
                applyPerStream(task, key, v);
            }
        }
        task.ApplyOption(e.Name, e.Value);
    }
}

QThread::Priority qtPriority(TThreadPriority p)
{
    static const QThread::Priority table[] = {
        QThread::IdlePriority,        QThread::LowestPriority, QThread::LowPriority,
        QThread::NormalPriority,      QThread::HighPriority,   QThread::HighestPriority,
        QThread::TimeCriticalPriority};
    return table[p];
}

} // namespace

std::vector<TExtOption> ParseExtOptions(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QStringLiteral("<CRLF>"), QStringLiteral("\n"));
    t = t.trimmed();
    std::vector<TExtOption> entries;
    for (const QString &line : t.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        TExtOption e;
        if (eq < 0) {
            e.Name = utf8(line.toLower());
        } else {
            e.Name = utf8(line.left(eq).toLower());
            e.Value = utf8(line.mid(eq + 1));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

TCustomFFmpegVCL::TCustomFFmpegVCL()
    : m_avProbe(std::make_unique<TAVProbe>())
    , m_terminateThreads(std::make_unique<TerminateThreads>())
{
}

TCustomFFmpegVCL::~TCustomFFmpegVCL()
{
    // Stop first: a worker may hold an event lock while it waits for the main thread to run
    // its OnProgress or OnPreviewBitmap, and the wait for it serves the main thread. Taking
    // the locks before that would leave the two waiting for each other.
    if (m_working && !m_allDone)
        Stop(true);
    m_terminateThreads->joinAll();
    // Let an event still being delivered complete before the records go.
    {
        std::lock_guard<std::recursive_mutex> g(m_hookLock);
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_previewLock);
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_progressLock);
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_terminateLock);
    }
    m_tasks.clear();
}

bool TCustomFFmpegVCL::MediaLibrariesLoaded() const
{
    return TFFmpegLoader::Instance().LibrariesLoaded(TranscoderLibraries);
}

bool TCustomFFmpegVCL::LoadMediaLibraries(const QString &path)
{
    QString error;
    if (LoadMediaLibrarySet(TranscoderLibraries, path, &error))
        return true;
    m_lastErrorMessage = error;
    return false;
}

void TCustomFFmpegVCL::checkWorking(const char *operation) const
{
    if (m_working)
        throw FFmpegException(
            QStringLiteral("Cannot %1 while working.").arg(QString::fromLatin1(operation)));
}

TFFmpeg *TCustomFFmpegVCL::taskAt(int index) const
{
    if (index < 0 || index >= int(m_tasks.size()))
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return m_tasks[std::size_t(index)].get();
}

int TCustomFFmpegVCL::indexOf(const TFFmpeg *task) const
{
    for (std::size_t i = 0; i < m_tasks.size(); ++i)
        if (m_tasks[i].get() == task)
            return int(i);
    return -1;
}

int TCustomFFmpegVCL::TaskCount() const
{
    return int(m_tasks.size());
}

AVFormatContext *TCustomFFmpegVCL::InputContext(int taskIndex, int inputIndex)
{
    TFFmpeg *task = taskAt(taskIndex);
    if (inputIndex < 0 || inputIndex >= MaxFiles)
        return nullptr;
    if (!takeFilesBack(task))
        return nullptr;
    return task->InputContext(inputIndex);
}

bool TCustomFFmpegVCL::openInput(TFFmpeg &task, const QString &fileName,
                                 const TInputOptions *options, QString *error) const
{
    task.ResetOptions();
    task.SetVerbosity(m_verbosity);
    if (options) {
        task.InputOptions = *options;
        applyExtOptions(task, options->ExtOptions, ExtMode::Input);
        if (!options->FileFormat.isEmpty())
            task.ApplyOption("f", utf8(options->FileFormat));
        if (options->StartTime != NoTimeValue)
            task.ApplyOption("ss", durationText(options->StartTime));
        if (options->ProgramID >= 0)
            task.ApplyOption("programid", intText(options->ProgramID));
    }
    if (task.OpenInputFile(fileName))
        return true;
    *error = task.ErrorText();
    return false;
}

void TCustomFFmpegVCL::remake(TFFmpeg &task)
{
    QString error;
    if (!openInput(task, task.SourceName, task.SourceOptions ? &*task.SourceOptions : nullptr,
                   &error))
        throw FFmpegException(error);
    for (const TFFmpeg::TMadeOutput &made : task.MadeOutputs) {
        std::optional<TOutputOptions> options = made.Options;
        if (!addOutputFile(&task, made.FileName, options ? &*options : nullptr, &error))
            throw FFmpegException(error);
    }
}

void TCustomFFmpegVCL::letWaitingTasksGo(const TFFmpeg *keep)
{
    for (auto &task : m_tasks) {
        // A pipe or a device gives its data once: its task keeps the source open.
        if (task.get() == keep || task->FilesLetGo() || !task->SourceIsRegularFile ||
            task->OutputRefused || task->InputCount() != 1 || task->OutputCount() == 0)
            continue;
        task->LetFilesGo([this](TCustomFFmpeg &t) { remake(static_cast<TFFmpeg &>(t)); });
    }
}

bool TCustomFFmpegVCL::takeFilesBack(TFFmpeg *task)
{
    try {
        task->TakeFilesBack();
        return true;
    } catch (const std::exception &e) {
        m_lastErrorMessage = QString::fromUtf8(e.what());
        task->OutputRefused = true; // keeps what is left of it as it is now
        return false;
    }
}

int TCustomFFmpegVCL::AddTask(const QString &fileName, TInputOptions *InputOptions)
{
    checkWorking("AddTask");
    const TLogTaskScope logTask(TaskCount());
    try {
        if (!MediaLibrariesLoaded() && !LoadMediaLibraries(TFFmpegLoader::Instance().LibraryPath()))
            return -1;
        auto task = std::make_unique<TFFmpeg>();
        task->ResetOptions();
        task->SetVerbosity(m_verbosity);
        task->SetPreviewFlags(m_preview, m_previewBitmap);
        task->DoPreviewBitmap = [this](TCustomFFmpeg *t, const TPreviewInfo &info) {
            DoPreviewBitmap(static_cast<TFFmpeg *>(t), info);
        };
        if (InputOptions && InputOptions->FileName.isEmpty())
            InputOptions->FileName = fileName;
        if (!openInput(*task, fileName, InputOptions, &m_lastErrorMessage))
            return -1;
        task->SourceName = fileName;
        if (InputOptions)
            task->SourceOptions = *InputOptions;
        struct stat status = {};
        task->SourceIsRegularFile = ::stat(QFile::encodeName(fileName).constData(), &status) == 0 &&
                                    S_ISREG(status.st_mode);
        task->DoProgress = [this](TCustomFFmpeg *t, PProgressInfo info) {
            DoProgress(static_cast<TFFmpeg *>(t), info);
        };
        task->DoTerminate = [this](TCustomFFmpeg *t) { DoTerminate(static_cast<TFFmpeg *>(t)); };
        m_tasks.push_back(std::move(task));
        // The tasks before this one are complete as far as most callers go: they hold no
        // files until they start, so that a long list costs no more than a short one.
        letWaitingTasksGo(m_tasks.back().get());
        return int(m_tasks.size()) - 1;
    } catch (const std::exception &e) {
        m_lastErrorMessage = QString::fromUtf8(e.what());
        return -1;
    }
}

bool TCustomFFmpegVCL::SetOutputFile(int taskIndex, const QString &fileName,
                                     TOutputOptions *OutputOptions)
{
    checkWorking("SetOutputFile");
    TFFmpeg *task = taskAt(taskIndex);
    const TLogTaskScope logTask(taskIndex);
    if (!takeFilesBack(task)) {
        task->SetOutputFailure(m_lastErrorMessage);
        return false;
    }
    const bool added = addOutputFile(task, fileName, OutputOptions, &m_lastErrorMessage);
    // A task left without output ends with this reason when its turn comes, so that a batch
    // built without checking every result still tells the user why.
    if (!added) {
        task->SetOutputFailure(m_lastErrorMessage);
        task->OutputRefused = true;
    } else {
        TFFmpeg::TMadeOutput made{fileName, std::nullopt};
        if (OutputOptions)
            made.Options = *OutputOptions;
        task->MadeOutputs.push_back(std::move(made));
    }
    return added;
}

bool TCustomFFmpegVCL::addOutputFile(TFFmpeg *task, const QString &fileName,
                                     TOutputOptions *OutputOptions, QString *error)
{
    if (task->OutputCount() >= MaxFiles) {
        *error = QStringLiteral("max output files %1 reached").arg(MaxFiles);
        return false;
    }
    const std::size_t slot = std::size_t(task->OutputCount());
    if (task->OutputOptions.size() <= slot)
        task->OutputOptions.resize(slot + 1);
    try {
        // Never write over the task's own source.
        for (int i = 0; i < task->InputCount(); ++i)
            if (sameFile(fileName, task->InputFileName(i))) {
                *error = QStringLiteral("Output file \"%1\" is the input file; choose another name")
                             .arg(fileName);
                return false;
            }

        DefaultList defaults;
        std::vector<TExtOption> ext;
        if (OutputOptions) {
            TOutputOptions &o = *OutputOptions;
            if (o.FileName.isEmpty())
                o.FileName = fileName;
            task->OutputOptions[slot] = o;
            ext = ParseExtOptions(o.ExtOptions);
            defaults = outputDefaults(o, ext);
            applyOutputOptions(*task, o, defaults);
            if (o.VideoHook) {
                task->SetVideoHook(true);
                task->DoCustomHook = [this](TCustomFFmpeg *t, PHookInfo info) {
                    DoCustomHook(static_cast<TFFmpeg *>(t), info);
                };
            }
        } else {
            task->OutputOptions[slot] = TOutputOptions();
        }

        if (task->OpenOutputFile(fileName, OutputOptions && OutputOptions->Join) < 0) {
            *error = task->ErrorText();
            task->OutputOptions[slot] = TOutputOptions();
            return false;
        }
        if (OutputOptions)
            applyNewStreams(*task, ext, defaults);
        return true;
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
}

void TCustomFFmpegVCL::RemoveTask(int taskIndex)
{
    checkWorking("RemoveTask");
    taskAt(taskIndex);
    m_tasks.erase(m_tasks.begin() + taskIndex);
    if (std::size_t(taskIndex) < m_weights.size())
        m_weights.erase(m_weights.begin() + taskIndex);
}

void TCustomFFmpegVCL::StartTask(int threadCount, int coreBudget)
{
    checkWorking("StartTask");
    m_terminateThreads->joinAll();
    {
        std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
        m_finishedCount = 0;
        m_nextTask = 0;
        m_tasksToStart = TaskCount();
        m_allDone = false;
        m_threadMode = threadCount > 0;
        m_threadCount = threadCount;
        m_coreBudget = m_threadMode ? std::max(coreBudget, 0) : 0;
        m_runningCount = 0;
        m_runningWeight = 0;
        m_weights.resize(m_tasks.size(), 1);
        m_launched.assign(m_tasks.size(), Waiting);
        m_working = true;
    }
    if (m_tasks.empty()) {
        // Nothing will ever end, so the batch ends here and ClearTasks is allowed again.
        std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
        TTerminateInfo info;
        info.TaskIndex = -1;
        info.Finished = true;
        m_allDone = true;
        deliverTerminate(info);
        return;
    }
    if (m_threadMode) {
        std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
        startTasks();
        return;
    }
    while (true) {
        TFFmpeg *task = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
            if (m_tasksToStart <= 0)
                break;
            // The task runs outside the lock, so that Stop(true) from a handler cannot
            // wait for a terminate path that waits for this thread.
            --m_tasksToStart;
            task = m_tasks[std::size_t(m_nextTask)].get();
            task->SetLogTask(m_nextTask++);
            task->SetProgressInterval(std::int64_t(m_progressInterval) * 1000);
        }
        // The task's codec threads log while this thread waits inside the codec for them.
        TMainThreadBusy busy;
        task->Start(false, 0);
    }
}

void TCustomFFmpegVCL::SetTaskWeight(int taskIndex, int weight)
{
    checkWorking("SetTaskWeight");
    taskAt(taskIndex);
    m_weights.resize(m_tasks.size(), 1);
    m_weights[std::size_t(taskIndex)] = std::max(weight, 1);
}

std::int64_t TCustomFFmpegVCL::ConvertedDuration(int taskIndex) const
{
    if (taskIndex < 0 || std::size_t(taskIndex) >= m_tasks.size())
        return -1;
    return m_tasks[std::size_t(taskIndex)]->ConvertedDuration();
}

bool TCustomFFmpegVCL::TaskStarted(int taskIndex) const
{
    std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
    return taskIndex >= 0 && std::size_t(taskIndex) < m_launched.size() &&
           m_launched[std::size_t(taskIndex)] != Waiting;
}

int TCustomFFmpegVCL::nextTaskToStart() const
{
    // Without a budget the list order decides alone.
    if (m_coreBudget <= 0)
        return m_nextTask;
    for (int i = 0; i < TaskCount(); ++i)
        if (m_launched[std::size_t(i)] == Waiting && m_runningWeight + weightOf(i) <= m_coreBudget)
            return i;
    return -1;
}

int TCustomFFmpegVCL::weightOf(int taskIndex) const
{
    // A task heavier than the whole budget takes all of it: it runs alone, in its turn.
    return m_coreBudget > 0 ? std::min(m_weights[std::size_t(taskIndex)], m_coreBudget) : 1;
}

void TCustomFFmpegVCL::startTasks()
{
    // Runs under m_terminateLock. A task whose worker cannot be had ends at once, and its end
    // asks for more starts from inside this loop: the loop makes them, so that a system out of
    // threads does not nest a call per waiting task.
    if (m_startingTasks)
        return;
    m_startingTasks = true;
    while (m_runningCount < m_threadCount && startNextTask()) {
    }
    m_startingTasks = false;
}

bool TCustomFFmpegVCL::startNextTask()
{
    // Runs under m_terminateLock (recursive: a task that cannot start ends inside Start, and
    // its DoTerminate re-enters here on the same thread).
    if (m_tasksToStart <= 0)
        return false;
    const int index = m_threadMode ? nextTaskToStart() : m_nextTask;
    if (index < 0)
        return false;
    --m_tasksToStart;
    TFFmpeg *task = m_tasks[std::size_t(index)].get();
    task->SetLogTask(index);
    if (index == m_nextTask)
        ++m_nextTask;
    task->SetProgressInterval(std::int64_t(m_progressInterval) * 1000);
    if (m_threadMode) {
        m_launched[std::size_t(index)] = Running;
        ++m_runningCount;
        m_runningWeight += weightOf(index);
        if (task->Start(true, qtPriority(m_threadPriority)))
            task->StartWorker(qtPriority(m_threadPriority));
    } else {
        task->Start(false, 0);
    }
    return true;
}

void TCustomFFmpegVCL::deliverTerminate(const TTerminateInfo &info)
{
    if (!OnTerminate)
        return;
    if (m_threadMode) {
        TTerminateEvent handler = OnTerminate;
        auto done = std::make_shared<std::promise<void>>();
        std::shared_future<void> before;
        std::function<void()> deliver;
        {
            std::lock_guard<std::mutex> guard(m_terminateThreads->lock);
            before = m_terminateThreads->previous;
            m_terminateThreads->previous = done->get_future().share();
            deliver = [this, handler, info, before, done]() {
                if (before.valid())
                    before.wait();
                guardedCall(QStringLiteral("OnTerminate"), [&] { handler(this, info); });
                done->set_value();
            };
            try {
                m_terminateThreads->threads.emplace_back(deliver);
                return;
            } catch (const std::system_error &) {
                // No thread to be had: the event is delivered here, still in its turn, once
                // the list of helpers is free again.
            }
        }
        deliver();
    } else {
        // As on a helper thread: a raising handler must not cost the batch its end.
        guardedCall(QStringLiteral("OnTerminate"), [&] { OnTerminate(this, info); });
    }
}

void TCustomFFmpegVCL::DoTerminate(TFFmpeg *task)
{
    std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
    m_terminateInfo.TaskIndex = indexOf(task);
    m_terminateInfo.Finished = task->Finished();
    m_terminateInfo.Exception = task->HasException();
    m_terminateInfo.ExceptionMsg = task->HasException() ? task->ExceptionMessage() : QString();
    deliverTerminate(m_terminateInfo);
    ++m_finishedCount;
    const int index = indexOf(task);
    if (index >= 0 && std::size_t(index) < m_launched.size() &&
        m_launched[std::size_t(index)] == Running) {
        m_launched[std::size_t(index)] = Ended;
        --m_runningCount;
        m_runningWeight -= weightOf(index);
    }
    if (m_tasksToStart <= 0) {
        if (m_finishedCount >= TaskCount()) {
            m_terminateInfo = TTerminateInfo();
            m_terminateInfo.TaskIndex = -1;
            m_terminateInfo.Finished = true;
            deliverTerminate(m_terminateInfo);
            m_allDone = true;
        }
    } else if (m_threadMode) {
        startTasks();
    }
}

void TCustomFFmpegVCL::DoProgress(TFFmpeg *task, PProgressInfo info)
{
    std::lock_guard<std::recursive_mutex> guard(m_progressLock);
    if (!OnProgress)
        return;
    m_progressInfo = *info;
    m_progressInfo.TaskIndex = indexOf(task);
    const auto deliver = [this]() {
        if (OnProgress)
            guardedCall(QStringLiteral("OnProgress"),
                        [this] { OnProgress(this, &m_progressInfo); });
    };
    if (m_triggerEventInMainThread && !IsMainThread())
        RunInMainThread(deliver);
    else
        deliver();
}

void TCustomFFmpegVCL::DoPreviewBitmap(TFFmpeg *task, const TPreviewInfo &info)
{
    std::lock_guard<std::recursive_mutex> guard(m_previewLock);
    if (!OnPreviewBitmap)
        return;
    m_previewInfo = info;
    m_previewInfo.TaskIndex = indexOf(task);
    const auto deliver = [this]() {
        if (OnPreviewBitmap)
            guardedCall(QStringLiteral("OnPreviewBitmap"),
                        [this] { OnPreviewBitmap(this, m_previewInfo); });
    };
    if (m_triggerEventInMainThread && !IsMainThread())
        RunInMainThread(deliver);
    else
        deliver();
}

void TCustomFFmpegVCL::guardedCall(const QString &event, const std::function<void()> &call)
{
    // A handler's exception must not unwind through the event loop or the task's thread.
    try {
        call();
    } catch (const std::exception &e) {
        DefaultLogger()->Log(
            this, llError,
            QStringLiteral("Error occurs %1: %2").arg(event, QString::fromUtf8(e.what())));
    } catch (...) {
        DefaultLogger()->Log(this, llError,
                             QStringLiteral("Error occurs %1: unknown exception").arg(event));
    }
}

void TCustomFFmpegVCL::DoCustomHook(TFFmpeg *task, PHookInfo info)
{
    std::lock_guard<std::recursive_mutex> guard(m_hookLock);
    if (!OnCustomHook)
        return;
    m_hookInfo = *info;
    m_hookInfo.TaskIndex = indexOf(task);
    OnCustomHook(this, &m_hookInfo);
    info->Update = m_hookInfo.Update;
    info->StopHook = m_hookInfo.StopHook;
}

void TCustomFFmpegVCL::Pause()
{
    for (auto &task : m_tasks)
        task->Pause();
}

void TCustomFFmpegVCL::Resume()
{
    for (auto &task : m_tasks)
        task->Resume();
}

void TCustomFFmpegVCL::Stop(bool wait)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_terminateLock);
        m_tasksToStart = 0;
    }
    for (std::size_t i = 0; i < m_tasks.size(); ++i)
        m_tasks[i]->Stop(wait);
}

void TCustomFFmpegVCL::ClearTasks()
{
    if (m_working && !m_allDone)
        throw FFmpegException(QStringLiteral("Cannot ClearTasks while working."));
    m_terminateThreads->joinAll();
    m_tasks.clear();
    m_weights.clear();
    m_launched.clear();
    m_lastErrorMessage.clear();
    m_finishedCount = 0;
    m_nextTask = 0;
    m_tasksToStart = 0;
    m_allDone = false;
    m_threadMode = false;
    m_working = false;
}

void TCustomFFmpegVCL::SetPreview(bool value)
{
    m_preview = value;
    for (auto &task : m_tasks)
        task->SetPreviewFlags(m_preview, m_previewBitmap);
}

void TCustomFFmpegVCL::SetPreviewBitmap(bool value)
{
    m_previewBitmap = value;
    for (auto &task : m_tasks)
        task->SetPreviewFlags(m_preview, m_previewBitmap);
}
