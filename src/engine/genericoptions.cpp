/*
 * Stores generic FFmpeg option values on holder objects (a codec context per media type, a format
 * context, a scaler context) until real contexts exist. SetGenericOption routes each rewritten
 * option to the holders that know it and remembers its name, while an optional option no holder
 * knows waits in the deferred list. Binding a holder to an encoder or output format replaces it
 * with a context of that codec or format, carrying remembered values over and then giving it the
 * deferred ones. CopyGenericOptions writes both lists onto a real context, filtered by option
 * flags.
 */
#include "genericoptions.h"
#include "customffmpeg.h"

#include "enginelog.h"
#include "ffmpeglogger.h"

#include <algorithm>

namespace {

// The flag an option must carry to be set on the codec holder of a media type; data and
// attachment holders take any codec option.
constexpr int kHolderFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                               AV_OPT_FLAG_SUBTITLE_PARAM, 0};

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string optionText(void *obj, const char *name, int searchFlags)
{
    std::uint8_t *buf = nullptr;
    const int ret = ff::av_opt_get(obj, name, searchFlags, &buf);
    const TAvMemoryPtr owned(buf);
    return ret >= 0 && buf ? std::string(reinterpret_cast<const char *>(buf)) : std::string();
}

// Copies the remembered values that `from` knows into `to`.
void carryOver(const std::vector<std::string> &names, void *from, void *to)
{
    for (const std::string &name : names) {
        // Only names the old holder has are copied; names is filled by every holder, so a format
        // option is skipped when a codec holder is copied. A value the new object refuses is
        // dropped without a message.
        if (!ff::av_opt_find(from, name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN))
            continue;
        const std::string value = optionText(from, name.c_str(), AV_OPT_SEARCH_CHILDREN);
        ff::av_opt_set(to, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    }
}

enum class TSetResult { NotFound, Failed, Set };

void rememberName(TGenericOptionHolders &h, const char *name)
{
    // Each name is kept once, in the order first set, under the option's own name from its
    // AVOption.
    if (std::find(h.names.begin(), h.names.end(), name) == h.names.end())
        h.names.emplace_back(name);
}

// Gives the deferred options that a newly bound holder knows to it.
void applyDeferred(TGenericOptionHolders &h, void *holder)
{
    for (auto it = h.deferred.begin(); it != h.deferred.end();) {
        const AVOption *o =
            ff::av_opt_find(holder, it->first.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
        // Only options the holder knows and accepts leave the list; the others wait for a later
        // holder or for CopyGenericOptions.
        if (o && CompatSetOption(holder, it->first, it->second, AV_OPT_SEARCH_CHILDREN) >= 0) {
            rememberName(h, o->name);
            it = h.deferred.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void ResetGenericHolders(TGenericOptionHolders &holders)
{
    // Assigning a fresh value empties names and deferred first, so with the libraries not loaded
    // the holders stay null and SetGenericOption refuses every option.
    holders = TGenericOptionHolders();
    if (!ff::avcodec_alloc_context3 || !ff::avformat_alloc_context || !ff::sws_alloc_context)
        return;
    for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
        holders.codec[type].reset(ff::avcodec_alloc_context3(nullptr));
        if (holders.codec[type])
            holders.codec[type]->codec_type = AVMediaType(type);
    }
    holders.format.reset(ff::avformat_alloc_context());
    holders.sws.reset(ff::sws_alloc_context());
}

void BindCodecHolder(TGenericOptionHolders &holders, AVMediaType type,
                     const std::string &encoderName)
{
    if (type < 0 || type >= AVMEDIA_TYPE_NB || !holders.codec[type] || encoderName.empty())
        return;
    const AVCodec *codec = ff::avcodec_find_encoder_by_name(encoderName.c_str());
    if (!codec || codec->type != type || holders.codec[type]->codec == codec)
        return;
    // The new context is filled from the old one before it replaces it, and the deferred options
    // come last, since only now may the encoder's private options be known.
    TCodecContextPtr bound(ff::avcodec_alloc_context3(codec));
    if (!bound)
        return;
    carryOver(holders.names, holders.codec[type].get(), bound.get());
    // The context remembers the codec so that a second choice of the same encoder keeps it.
    bound->codec = codec;
    holders.codec[type] = std::move(bound);
    applyDeferred(holders, holders.codec[type].get());
}

void BindFormatHolder(TGenericOptionHolders &holders, const std::string &formatName)
{
    if (!holders.format || formatName.empty())
        return;
    // oformat is set only on a holder already bound, so the first plain holder never matches here.
    if (holders.format->oformat && formatName == holders.format->oformat->name)
        return;
    AVFormatContext *ctx = nullptr;
    if (ff::avformat_alloc_output_context2(&ctx, nullptr, formatName.c_str(), nullptr) < 0 || !ctx)
        return;
    TFormatContextPtr bound(ctx);
    carryOver(holders.names, holders.format.get(), bound.get());
    holders.format = std::move(bound);
    applyDeferred(holders, holders.format.get());
}

void CopyGenericOptions(const TOptionState &opt, void *holder, void *target, int flags)
{
    if (!holder || !target)
        return;
    // av_opt_find with flags passes only options carrying them, e.g. AV_OPT_FLAG_DECODING_PARAM
    // keeps encoding-only options off a demuxer or decoder.
    for (const std::string &name : opt.holders.names) {
        if (!ff::av_opt_find(holder, name.c_str(), nullptr, flags, AV_OPT_SEARCH_CHILDREN))
            continue;
        const std::string value = optionText(holder, name.c_str(), AV_OPT_SEARCH_CHILDREN);
        CompatSetOption(target, name, value, AV_OPT_SEARCH_CHILDREN);
    }
    // Deferred values no holder took are tried on the target directly; set after the remembered
    // ones, they win for a name found in both lists.
    for (const auto &[name, value] : opt.holders.deferred)
        if (ff::av_opt_find(target, name.c_str(), nullptr, flags, AV_OPT_SEARCH_CHILDREN))
            CompatSetOption(target, name, value, AV_OPT_SEARCH_CHILDREN);
}

bool TCustomFFmpeg::SetGenericOption(const std::string &rawName, const std::string &rawValue)
{
    const std::string name = trimmed(rawName);
    const std::string value = trimmed(rawValue);
    TGenericOptionHolders &h = m_opt.holders;
    if (name.empty() || value.empty() || !h.format)
        return false;

    // One option in its current spelling, through the holders in the designed order.
    auto setOne = [&](const std::string &n, const std::string &v) {
        const AVOption *found = nullptr;
        bool failed = false;
        // Every codec holder that knows the option gets it, not only the first, so a name shared
        // by video and audio is set on both; a refusal stops the loop.
        for (int type = 0; type < AVMEDIA_TYPE_NB && !failed; ++type) {
            if (type != AVMEDIA_TYPE_VIDEO && CompatVideoOnlyOption(n))
                continue;
            AVCodecContext *holder = h.codec[type].get();
            const AVOption *o = ff::av_opt_find(holder, n.c_str(), nullptr, kHolderFlags[type],
                                                AV_OPT_SEARCH_CHILDREN);
            if (!o)
                continue;
            found = o;
            failed = CompatSetOption(holder, n, v, AV_OPT_SEARCH_CHILDREN) < 0;
        }
        if (!found) {
            // The format holder, and then the scaler, is asked only when no codec holder knows the
            // name; the scaler is searched without its children.
            found = ff::av_opt_find(h.format.get(), n.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
            if (found)
                failed = CompatSetOption(h.format.get(), n, v, AV_OPT_SEARCH_CHILDREN) < 0;
        }
        if (!found && h.sws) {
            found = ff::av_opt_find(h.sws.get(), n.c_str(), nullptr, 0, 0);
            if (found)
                failed = CompatSetOption(h.sws.get(), n, v, 0) < 0;
        }
        // A last try reads a leading a, v or s as the media type: "ab" unknown elsewhere sets "b"
        // on the audio holder, and "b" is the name remembered.
        if (!found && n.size() > 1 && (n[0] == 'a' || n[0] == 'v' || n[0] == 's')) {
            const int type = n[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                             : n[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                                           : AVMEDIA_TYPE_SUBTITLE;
            AVCodecContext *holder = h.codec[type].get();
            found = ff::av_opt_find(holder, n.c_str() + 1, nullptr, 0, AV_OPT_SEARCH_CHILDREN);
            if (found)
                failed = CompatSetOption(holder, n.substr(1), v, AV_OPT_SEARCH_CHILDREN) < 0;
        }
        if (found && failed) {
            EngineLog(QString(), llError,
                      QStringLiteral("Invalid value \"%1\" for option \"%2\"")
                          .arg(QString::fromStdString(v), QString::fromStdString(n)));
            return TSetResult::Failed;
        }
        if (!found)
            return TSetResult::NotFound;
        rememberName(h, found->name);
        // Setting a debug flag on the video holder or the format holder raises the logger to debug
        // level.
        if ((h.codec[AVMEDIA_TYPE_VIDEO] && h.codec[AVMEDIA_TYPE_VIDEO]->debug) || h.format->debug)
            DefaultLogger()->SetLogLevel(llDebug);
        return TSetResult::Set;
    };

    bool ok = true;
    // CompatRewriteOption turns the given spelling into one or more current options; a missing one
    // marked optional is deferred instead of failing, and a later value for the same name
    // overwrites the deferred one.
    for (const TCompatOption &option : CompatRewriteOption(name, value, h.legacy)) {
        const TSetResult result = setOne(option.name, option.value);
        if (result == TSetResult::Failed || (result == TSetResult::NotFound && !option.optional))
            ok = false;
        if (result == TSetResult::NotFound && option.optional) {
            auto it = std::find_if(h.deferred.begin(), h.deferred.end(),
                                   [&](const auto &d) { return d.first == option.name; });
            if (it != h.deferred.end())
                it->second = option.value;
            else
                h.deferred.emplace_back(option.name, option.value);
        }
    }
    return ok;
}
