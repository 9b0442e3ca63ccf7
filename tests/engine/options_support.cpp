/*
 * Implements the shared option-test fixture and an x264 settings probe. The suite loads the
 * transcoder libraries once. Each test then starts from reset options, with a logger handler that
 * stores every line in m_log for logged and loggedContaining to search. apply and errorOf both
 * drive m_task.ApplyOption: the first requires success and the second returns the exception text.
 * X264SettingsAfterCopy opens a real libx264 encoder with options copied from a holder and reads
 * back the settings the encoder embeds in its output.
 */
#include "options_support.h"

#include "ffmpegloader.h"

#include <algorithm>
#include <cstring>

void OptionsFixture::SetUpTestSuite()
{
    QString error;
    // Runs once before any test of the suite; a load failure reports the loader's own error text.
    ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error)) << error.toStdString();
}

void OptionsFixture::SetUp()
{
    m_task.ResetOptions();
    // Debug level lets every line reach the handler, so tests can check even low-level messages.
    DefaultLogger()->SetLogLevel(llDebug);
    DefaultLogger()->SetTriggerEventInMainThread(false);
    DefaultLogger()->OnLog = [this](TFFBaseComponent *, std::uint32_t, TLogLevel level,
                                    const QString &text) { m_log.emplace_back(level, text); };
}

void OptionsFixture::TearDown()
{
    // The handler captures `this`, so it is cleared before the fixture object goes away.
    DefaultLogger()->OnLog = nullptr;
    DefaultLogger()->SetLogLevel(llInfo);
}

// ASSERT_NO_THROW returns from this helper on the first failing pair, so later pairs are skipped
// while the calling test continues.
void OptionsFixture::apply(const std::vector<std::pair<std::string, std::string>> &options)
{
    for (const auto &[name, value] : options)
        ASSERT_NO_THROW(m_task.ApplyOption(name, value)) << name << "=" << value;
}

// Exceptions other than FFmpegException pass through to the caller.
std::string OptionsFixture::errorOf(const std::string &name, const std::string &value)
{
    try {
        m_task.ApplyOption(name, value);
    } catch (const FFmpegException &e) {
        return e.what();
    }
    return "<no error>";
}

bool OptionsFixture::logged(TLogLevel level, const QString &text) const
{
    // Text is compared after trimming, so a line logged with surrounding whitespace or a newline
    // still matches.
    for (const auto &[l, t] : m_log)
        if (l == level && t.trimmed() == text)
            return true;
    return false;
}

bool OptionsFixture::loggedContaining(const QString &part) const
{
    for (const auto &entry : m_log)
        if (entry.second.contains(part))
            return true;
    return false;
}

std::int64_t OptionsFixture::intOption(void *obj, const char *name)
{
    // -12345 comes back unchanged when av_opt_get_int fails, alongside the recorded failure.
    std::int64_t value = -12345;
    // AV_OPT_SEARCH_CHILDREN makes the lookup also search the object's child option objects.
    EXPECT_GE(ff::av_opt_get_int(obj, name, AV_OPT_SEARCH_CHILDREN, &value), 0) << name;
    return value;
}

std::string X264SettingsAfterCopy(const TOptionState &opt)
{
    const AVCodec *codec = ff::avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return "<no libx264>";
    AVCodecContext *ctx = ff::avcodec_alloc_context3(codec);
    CopyGenericOptions(opt, opt.holders.codec[AVMEDIA_TYPE_VIDEO].get(), ctx,
                       AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    // x264 needs a size, pixel format and time base before avcodec_open2; 64x64 YUV 4:2:0 at 25
    // fps keeps the encoding cheap.
    ctx->width = 64;
    ctx->height = 64;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    std::string settings = "<open failed>";
    if (ff::avcodec_open2(ctx, codec, nullptr) >= 0) {
        settings = "<no settings>";
        AVFrame *frame = ff::av_frame_alloc();
        AVPacket *packet = ff::av_packet_alloc();
        frame->width = 64;
        frame->height = 64;
        frame->format = AV_PIX_FMT_YUV420P;
        ff::av_frame_get_buffer(frame, 0);
        bool found = false;
        // Sends 60 frames, then on i == 60 a null frame to flush. The loop stops as soon as a
        // packet with the settings text is found.
        for (int i = 0; i <= 60 && !found; ++i) {
            if (i < 60) {
                // The encoder may still hold a reference to the buffer, so it is made writable
                // before being refilled.
                ff::av_frame_make_writable(frame);
                for (int p = 0; p < 3; ++p)
                    std::memset(frame->data[p], (i * 7 + p * 40) & 0xff,
                                std::size_t(frame->linesize[p]) * (p ? 32 : 64));
                frame->pts = i;
                ff::avcodec_send_frame(ctx, frame);
            } else {
                ff::avcodec_send_frame(ctx, nullptr);
            }
            while (!found && ff::avcodec_receive_packet(ctx, packet) >= 0) {
                const std::string data(reinterpret_cast<const char *>(packet->data),
                                       std::size_t(packet->size));
                const std::size_t at = data.find("options: ");
                if (at != std::string::npos) {
                    // Keeps the text after the nine-character marker up to the first control or
                    // non-ASCII byte.
                    settings = data.substr(at + 9);
                    const auto end = std::find_if(settings.begin(), settings.end(), [](char c) {
                        return static_cast<unsigned char>(c) < 0x20 ||
                               static_cast<unsigned char>(c) >= 0x7f;
                    });
                    settings.erase(end, settings.end());
                    found = true;
                }
                ff::av_packet_unref(packet);
            }
        }
        ff::av_packet_free(&packet);
        ff::av_frame_free(&frame);
    }
    ff::avcodec_free_context(&ctx);
    // Padded with spaces like x264Settings, so whole " key=value " entries can be matched.
    return " " + settings + " ";
}
