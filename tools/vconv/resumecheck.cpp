#include "resumecheck.h"

#include "avprobe.h"
#include "ffapi.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

bool OutputLooksComplete(TAVProbe &probe, const QString &output, std::int64_t expected,
                         std::int64_t *outputDuration, QString *why)
{
    *outputDuration = -1;
    if (!QFileInfo(output).isFile()) {
        *why = QStringLiteral("no output");
        return false;
    }
    if (QFileInfo(output).size() == 0) {
        *why = QStringLiteral("the output is empty");
        return false;
    }
    if (!probe.LoadFile(output)) {
        *why = probe.LastErrorMessage();
        return false;
    }
    TFileStreamInfo info;
    const bool known = probe.GetFileStreamInfo(info) && info.Duration > 0;
    probe.Close();
    *outputDuration = known ? info.Duration : -1;
    if (expected < 0)
        return true;
    if (!known) {
        *why = QStringLiteral("the output's duration is unknown");
        return false;
    }
    // Encoders pad audio and round the last picture; a stopped run falls short by more.
    const std::int64_t tolerance = std::max<std::int64_t>(500000, expected * 3 / 100);
    if (std::llabs(info.Duration - expected) > tolerance) {
        *why = QStringLiteral("the output lasts %1 s of %2 s")
                   .arg(info.Duration / 1e6, 0, 'f', 2)
                   .arg(expected / 1e6, 0, 'f', 2);
        return false;
    }
    return true;
}

std::int64_t OutputFrameUs(TAVProbe &probe, const QString &output)
{
    if (!probe.LoadFile(output))
        return -1;
    std::int64_t picture = 0;
    std::int64_t packet = 0;
    const AVFormatContext *ctx = probe.FormatContext();
    for (unsigned i = 0; ctx && i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVCodecParameters *par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            const AVRational rate =
                st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                picture = std::max<std::int64_t>(picture, 1000000ll * rate.den / rate.num);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
            // Raw sound has no packet of its own; muxers write it in blocks of about 1024.
            const int samples = par->frame_size > 0 ? par->frame_size : 1024;
            packet = std::max<std::int64_t>(packet, 1000000ll * samples / par->sample_rate);
        }
    }
    probe.Close();
    return std::max(picture, 2 * packet);
}

bool LengthMatchesSpan(std::int64_t outputUs, std::int64_t spanUs, std::int64_t frameUs)
{
    if (spanUs <= 0)
        return true; // nothing to measure against: the output check alone decides
    if (outputUs < 0)
        return false;
    // Only a shortfall tells of a run that did not finish; an output longer than the span by
    // its encoders' padding is left to the output check's own tolerance. A frame's length is
    // rounded to whole microseconds on the way; allow that rounding.
    return outputUs >= spanUs - std::max<std::int64_t>(frameUs, 0) - 1000;
}
