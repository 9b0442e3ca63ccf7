/*
 * Turns an encoder or decoder name into an FFmpeg codec of the asked media type, running encoder
 * names through CompatEncoderName first and refusing unknown names, codecs of another type and
 * experimental encoders that the strictness does not allow.
 */
#include "codecnames.h"

#include "compat.h"
#include "ffmpegexception.h"
#include "runstate.h"

bool IsOwnAmrNbEncoder(const std::string &name)
{
    return CompatEncoderName(name) == "libopencore_amrnb";
}

const AVCodec *FindCodecByName(const std::string &name, AVMediaType type, bool encoder,
                               const AVCodecContext *context)
{
    if (name.empty())
        return nullptr;
    const char *kind = encoder ? "encoder" : "decoder";
    // A name that maps to libopencore_amrnb yields nullptr when audio is asked for, and an error
    // for any other media type.
    if (encoder && IsOwnAmrNbEncoder(name)) {
        if (type != AVMEDIA_TYPE_AUDIO)
            throw FFmpegException(Fmt("Invalid %s type '%s'", kind, name.c_str()));
        return nullptr;
    }
    const std::string current = encoder ? CompatEncoderName(name) : name;
    const AVCodec *codec = encoder ? ff::avcodec_find_encoder_by_name(current.c_str())
                                   : ff::avcodec_find_decoder_by_name(current.c_str());
    if (!codec)
        throw FFmpegException(Fmt("Unknown %s '%s'", kind, name.c_str()));
    if (codec->type != type)
        throw FFmpegException(Fmt("Invalid %s type '%s'", kind, name.c_str()));
    // Without a context the strictness is 0, which is above FF_COMPLIANCE_EXPERIMENTAL, so
    // experimental encoders are then refused.
    const int strict = context ? context->strict_std_compliance : 0;
    if (encoder && (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) &&
        strict > FF_COMPLIANCE_EXPERIMENTAL) {
        QString text = Fmt("%s '%s' is experimental and might produce bad results.\r\n"
                           "Add '-strict experimental' if you want to use it.",
                           kind, codec->name);
        // The message also names the encoder registered for the same codec id, but only when that
        // one is not experimental.
        const AVCodec *alternative = ff::avcodec_find_encoder(codec->id);
        if (alternative && !(alternative->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            text += Fmt("\r\nOr use the non experimental %s '%s'.", kind, alternative->name);
        throw FFmpegException(text);
    }
    return codec;
}
