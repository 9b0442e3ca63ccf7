/*
 * Holds the engine's small formatting and picture-measure helpers, and the TCustomFFmpeg members
 * that read its files, free its codecs and files, and let them go and remake them. CleanUp is the
 * one teardown path: the destructor, LetFilesGo and CleanUpNeverStarted all reach it. It closes
 * codecs before dropping the run state that owns them, then decides per output whether the file
 * keeps its name. LetFilesGo stores a remake function that TakeFilesBack calls once.
 */
#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "enginelog.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "framehookmodules.h"
#include "inputfile.h"
#include "outputfile.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <cstdarg>
#include <utility>

QString Fmt(const char *format, ...)
{
    // Output longer than the buffer is cut off by vsnprintf, not reallocated.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return QString::fromUtf8(buffer);
}

double PlaneArea(const AVCodecContext *enc, int plane)
{
    double area = double(enc->width) * enc->height;
    if (plane > 0) {
        // A chroma plane is smaller by 2^(log2_chroma_w + log2_chroma_h): for 4:2:0 at 1920x1080,
        // plane 1 gives 2073600 / 4 = 518400.
        const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(enc->pix_fmt);
        // Without a descriptor, the 4:2:0 layout nearly every encoder here uses.
        area /= desc ? double(1 << (desc->log2_chroma_w + desc->log2_chroma_h)) : 4.0;
    }
    return area;
}

double Psnr(double squaredError, double pixels)
{
    // squaredError is summed over `pixels`; a mean error of 65.025 gives -10 * log10(0.001) = 30
    // dB, and a zero error gives infinity.
    return -10.0 * std::log10(squaredError / (pixels * 255.0 * 255.0));
}

const char *MediaTypeName(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "Video";
    case AVMEDIA_TYPE_AUDIO:
        return "Audio";
    case AVMEDIA_TYPE_DATA:
        return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
        return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "Attachment";
    default:
        return "Unknown";
    }
}

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg()
{
    // The worker is stopped and joined before it is freed, and the terminate thread joined, so
    // that no thread still uses the state CleanUp frees.
    if (m_worker) {
        RequestStop(false);
        m_worker->wait();
    }
    m_worker.reset();
    if (m_terminateThread)
        m_terminateThread->wait();
    CleanUp();
}

AVFormatContext *TCustomFFmpeg::InputContext(int index) const
{
    // An index out of range gives null rather than failing.
    return index >= 0 && index < InputCount() ? m_inputs[std::size_t(index)]->Context.get()
                                              : nullptr;
}

QString TCustomFFmpeg::InputFileName(int index) const
{
    return index >= 0 && index < InputCount() ? m_inputs[std::size_t(index)]->FileName : QString();
}

AVFormatContext *TCustomFFmpeg::OutputContext(int index) const
{
    return index >= 0 && index < OutputCount() ? m_outputs[std::size_t(index)]->Context.get()
                                               : nullptr;
}

void TCustomFFmpeg::SetVerbosity(int value)
{
    m_opt.verbose = value;
}

int TCustomFFmpeg::Verbosity() const
{
    return m_opt.verbose;
}

void TCustomFFmpeg::SetPreviewFlags(bool preview, bool previewBitmap)
{
    // Both flags change under the preview lock, so a reader holding it sees them as one pair.
    std::lock_guard<std::mutex> guard(PreviewLock());
    m_preview = preview;
    m_previewBitmap = previewBitmap;
}

void TCustomFFmpeg::CloseCodecs()
{
    // Without a run there are no codec contexts to close.
    if (!m_run)
        return;
    TCodecLockGuard guard;
    for (auto &ost : m_run->OutputStreams)
        if (ost->EncoderOpen && ost->Encoder) {
            ff::avcodec_close(ost->Encoder.get());
            // Clearing the flag makes a second call skip this encoder.
            ost->EncoderOpen = false;
        }
    for (auto &ist : m_run->InputStreams)
        if (ist->DecoderOpen && ist->Decoder) {
            ff::avcodec_close(ist->Decoder.get());
            ist->DecoderOpen = false;
        }
}

void TCustomFFmpeg::CleanUp()
{
    // Codecs close first because their contexts belong to the run's streams, freed by the next
    // line.
    CloseCodecs();
    m_run.reset();
    if (m_opt.frameHooks) {
        m_opt.frameHooks->ReleaseAll();
        m_opt.frameHooks.reset();
    }
    // A finished run's outputs take their names; a stopped run's only when every stream got
    // something, so that a stop never leaves a file that plays nothing; a failed run's never,
    // and whatever was under the output's name stays as it was.
    QStringList removed, renameFailures;
    for (auto &o : m_outputs) {
        const bool keep =
            !m_removePartialOutputs && o->TrailerWritten && (m_finished || o->HoldsEveryStream());
        // An output with a part name had its file created, so its removal is worth reporting.
        const bool written = !o->PartName().isEmpty();
        QString error;
        if (!o->Close(keep, &error))
            renameFailures << error;
        else if (m_removePartialOutputs && written)
            removed << o->FileName;
    }
    m_outputs.clear();
    // Said with the failure itself, which is what the user reads.
    for (const QString &name : removed)
        m_exceptionMessage += QStringLiteral(" (partial output of \"%1\" removed)").arg(name);
    if (!removed.isEmpty())
        Log(llQuiet, m_exceptionMessage);
    // A failed rename turns the run into a failure, and its message replaces any earlier one.
    if (!renameFailures.isEmpty()) {
        m_finished = false;
        m_exception = true;
        m_exceptionMessage = renameFailures.join(u'\n');
        Log(llQuiet, m_exceptionMessage);
    }
    m_inputs.clear();
    m_opt.holders.codec = {};
    m_opt.holders.format.reset();
    m_opt.holders.sws.reset();
    m_opt.holders.names.clear();
    m_opt.metadata.clear();
    m_opt.streamMaps.clear();
    m_opt.metaDataMaps.clear();
}

void TCustomFFmpeg::LetFilesGo(std::function<void(TCustomFFmpeg &)> remake)
{
    CleanUp();
    // The duration stays unknown until the remake opens the inputs again.
    m_expectedDuration = -1;
    m_remake = std::move(remake);
}

void TCustomFFmpeg::TakeFilesBack()
{
    if (!m_remake)
        return;
    // m_remake is emptied before the call, so FilesLetGo reads false from here on and a remake
    // that throws is not tried again.
    const auto remake = std::exchange(m_remake, {});
    m_remaking = true;
    try {
        remake(*this);
    } catch (...) {
        // m_remaking is cleared on both paths so that a later open logs its input again.
        m_remaking = false;
        throw;
    }
    m_remaking = false;
}

void TCustomFFmpeg::Log(TLogLevel level, const QString &text) const
{
    // An empty stage marks the line as said by the task itself.
    EngineLog(m_logTask, QString(), level, text);
}

void TCustomFFmpeg::Log(const QString &stage, TLogLevel level, const QString &text) const
{
    EngineLog(m_logTask, stage, level, text);
}
