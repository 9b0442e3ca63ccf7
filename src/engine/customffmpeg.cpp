#include "customffmpeg.h"

#include "amrnbencoder.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "ffmpegloader.h"
#include "framehookmodules.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <QFileInfo>
#include <QThread>

#include <cstdarg>

QString Fmt(const char *format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return QString::fromUtf8(buffer);
}

QString ErrorDescription(int code)
{
    struct Entry
    {
        int code;
        const char *text;
    };
    // The codes of the old library generation stay in the table next to their current ones.
    static const Entry table[] = {
        {AVERROR(ENOENT), "No such file or directory"},
        {AVERROR(EIO), "I/O error"},
        {AVERROR(ENOMEM), "Not enough memory"},
        {AVERROR(EINVAL), "Invalid data found when processing input"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR(EPIPE), "End of file"},
        {AVERROR_EOF, "End of file"},
        {AVERROR(EDOM), "Number syntax expected in filename"},
        {-42, "Unknown format"},
        {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
        {AVERROR_MUXER_NOT_FOUND, "Unknown format"},
        {-10043, "Unsupported network protocol"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
        {-1163346256, "Not yet implemented in FFmpeg"},
        {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
        // Not in the old table, but a user must learn why a file cannot be read or written.
        {AVERROR(EACCES), "Permission denied"},
        {AVERROR(EISDIR), "Is a directory"},
        {AVERROR(ENOSPC), "No space left on device"},
        {AVERROR(EROFS), "Read-only file system"},
        {AVERROR(ENOTDIR), "Not a directory"},
        {AVERROR(ENAMETOOLONG), "File name too long"},
    };
    for (const Entry &e : table)
        if (e.code == code)
            return QString::fromLatin1(e.text);
    return Fmt("Error number %d occurred", code);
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

TOutputStream::~TOutputStream()
{
    if (Scaler)
        ff::sws_freeContext(Scaler);
    if (Scaled)
        ff::av_frame_free(&Scaled);
    if (Graph)
        ff::avfilter_graph_free(&Graph);
    if (Resampler)
        ff::swr_free(&Resampler);
    if (ResamplerInLayout.nb_channels)
        ff::av_channel_layout_uninit(&ResamplerInLayout);
    if (Fifo)
        ff::av_audio_fifo_free(Fifo);
}

TRunState::~TRunState()
{
    OutputStreams.clear();
    InputStreams.clear();
    if (Packet)
        ff::av_packet_free(&Packet);
    if (Decoded)
        ff::av_frame_free(&Decoded);
    if (Filtered)
        ff::av_frame_free(&Filtered);
}

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg()
{
    if (m_worker) {
        RequestStop(false);
        m_worker->wait();
    }
    delete m_worker;
    if (m_terminateThread)
        m_terminateThread->wait();
    CleanUp();
}

AVFormatContext *TCustomFFmpeg::InputContext(int index) const
{
    return index >= 0 && index < InputCount() ? m_inputs[std::size_t(index)].Context : nullptr;
}

QString TCustomFFmpeg::InputFileName(int index) const
{
    return index >= 0 && index < InputCount() ? m_inputs[std::size_t(index)].FileName
                                              : QString();
}

AVFormatContext *TCustomFFmpeg::OutputContext(int index) const
{
    return index >= 0 && index < OutputCount() ? m_outputs[std::size_t(index)].Context
                                               : nullptr;
}

void TCustomFFmpeg::SetVerbosity(int value) { m_opt.verbose = value; }

int TCustomFFmpeg::Verbosity() const { return m_opt.verbose; }

void TCustomFFmpeg::SetPreviewFlags(bool preview, bool previewBitmap)
{
    std::lock_guard<std::mutex> guard(PreviewLock());
    m_preview = preview;
    m_previewBitmap = previewBitmap;
}

void TCustomFFmpeg::FreeInput(TInputFileSetup &input)
{
    {
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        for (AVCodecContext *&ctx : input.DecoderContexts)
            if (ctx)
                ff::avcodec_free_context(&ctx);
    }
    input.DecoderContexts.clear();
    input.Decoders.clear();
    if (input.Context)
        CloseInputFile(&input.Context);
}

void TCustomFFmpeg::FreeOutput(TOutputFileSetup &output, bool deleteIfEmpty)
{
    {
        std::lock_guard<std::recursive_mutex> guard(CodecLock());
        for (TOutputStreamSetup &s : output.Streams)
            if (s.Context)
                ff::avcodec_free_context(&s.Context);
    }
    output.Streams.clear();
    if (output.Context) {
        if (output.Context->pb && !(output.Context->oformat->flags & AVFMT_NOFILE))
            CloseFileIO(&output.Context->pb);
        ff::avformat_free_context(output.Context);
        output.Context = nullptr;
    }
    if (deleteIfEmpty && output.Created && !output.FileName.isEmpty()) {
        QFileInfo info(output.FileName);
        if (info.exists() && info.isFile() && info.size() == 0)
            QFile::remove(output.FileName);
    }
}

void TCustomFFmpeg::CloseCodecs()
{
    if (!m_run)
        return;
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    for (auto &ost : m_run->OutputStreams)
        if (ost->EncoderOpen && ost->Encoder) {
            ff::avcodec_close(ost->Encoder);
            ost->EncoderOpen = false;
        }
    for (auto &ist : m_run->InputStreams)
        if (ist->DecoderOpen && ist->Decoder) {
            ff::avcodec_close(ist->Decoder);
            ist->DecoderOpen = false;
        }
}

void TCustomFFmpeg::CleanUp()
{
    CloseCodecs();
    m_run.reset();
    if (m_opt.frameHooks) {
        m_opt.frameHooks->ReleaseAll();
        m_opt.frameHooks.reset();
    }
    QStringList removed, kept;
    for (TOutputFileSetup &o : m_outputs) {
        FreeOutput(o, true);
        if (m_removePartialOutputs && o.Created && QFileInfo::exists(o.FileName))
            (QFile::remove(o.FileName) ? removed : kept) << o.FileName;
    }
    m_outputs.clear();
    // Said with the failure itself, which is what the user reads.
    for (const QString &name : removed)
        m_exceptionMessage += QStringLiteral(" (partial output \"%1\" removed)").arg(name);
    for (const QString &name : kept)
        m_exceptionMessage +=
            QStringLiteral(" (partial output \"%1\" could not be removed)").arg(name);
    if (!removed.isEmpty() || !kept.isEmpty())
        DefaultLogger()->Log(nullptr, llQuiet, m_exceptionMessage);
    for (TInputFileSetup &i : m_inputs)
        FreeInput(i);
    m_inputs.clear();
    m_opt.holders.codec = {};
    m_opt.holders.format.reset();
    m_opt.holders.sws.reset();
    m_opt.holders.names.clear();
    m_opt.metadata.clear();
    m_opt.streamMaps.clear();
    m_opt.metaDataMaps.clear();
}
