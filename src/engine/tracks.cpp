// Which tracks of the input an output keeps: the sound track chosen, every track on a change of
// container, subtitles kept, converted, burnt into the picture or left out, and the cover picture
// of a music file.
#include "customffmpeg.h"

#include "enginelog.h"
#include "errortext.h"
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "inputfile.h"
#include "outputfile.h"
#include "runstate.h"
#include "unicodeprotocol.h"

#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Subtitles made of text are drawn with a font that holds Chinese.
constexpr const char *CjkFont = "Noto Sans CJK SC";

// The input's tracks of a type in their order; a cover picture is no video track.
std::vector<TInputStream *> tracksOfType(const TInputFile &input, AVMediaType type)
{
    std::vector<TInputStream *> tracks;
    for (const auto &ist : input.Streams) {
        const AVStream *st = ist->Stream;
        if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            st->discard != AVDISCARD_ALL)
            tracks.push_back(ist.get());
    }
    return tracks;
}

std::string languageOf(const AVStream *st)
{
    const AVDictionaryEntry *e = ff::av_dict_get(st->metadata, "language", nullptr, 0);
    return e ? e->value : std::string();
}

bool sameText(const std::string &a, const std::string &b)
{
    // Compares ASCII letters without regard to case, so "ENG" matches "eng". The sizes are
    // compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool allDigits(const std::string &text)
{
    // An empty text is not a number. A text such as "-1" or "2a" is not one either, so
    // ChosenAudioTrack treats it as a language name instead.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// The track flagged default, when the flag tells one apart from the others.
TInputStream *flaggedDefault(const std::vector<TInputStream *> &tracks)
{
    // Three tracks with one flagged give that track. Three flagged, or none, give nullptr, because
    // the flag then singles out nothing. An empty list also gives nullptr, since 0 < 0 fails.
    TInputStream *first = nullptr;
    int flagged = 0;
    for (TInputStream *t : tracks)
        if (t->Stream->disposition & AV_DISPOSITION_DEFAULT) {
            first = first ? first : t;
            ++flagged;
        }
    return flagged < int(tracks.size()) ? first : nullptr;
}

bool isTextSubtitle(AVCodecID id)
{
    // A codec id with no descriptor counts as a picture subtitle.
    const AVCodecDescriptor *d = ff::avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// The text subtitle format a container takes: its own default, else the timed text of the
// MPEG-4 family, whose muxers name no default.
AVCodecID textSubtitleCodec(const AVOutputFormat *f)
{
    // A container whose own default is a picture format gets no text format at all, and does not
    // fall back to MOV_TEXT. avformat_query_codec answers 1 only when the muxer takes the codec.
    if (f->subtitle_codec != AV_CODEC_ID_NONE)
        return isTextSubtitle(f->subtitle_codec) ? f->subtitle_codec : AV_CODEC_ID_NONE;
    return ff::avformat_query_codec(f, AV_CODEC_ID_MOV_TEXT, FF_COMPLIANCE_NORMAL) == 1
               ? AV_CODEC_ID_MOV_TEXT
               : AV_CODEC_ID_NONE;
}

// Containers that keep a cover picture beside the sound.
bool holdsCover(const AVOutputFormat *f)
{
    // The muxer's short name must match one of these exactly, in case too.
    for (const char *name : {"mp3", "flac", "ipod", "mp4", "mov"})
        if (std::strcmp(f->name, name) == 0)
            return true;
    return false;
}

// Escapes for one option value inside a filter's arguments, then for the filter graph text.
std::string escapeFilterValue(const std::string &value)
{
    // First pass: backslash, quote and colon are escaped for the option parser. Second pass: each
    // backslash and quote of that result, plus brackets, comma and semicolon, is escaped again for
    // the graph parser. For example, "a:b" becomes "a\:b" and then "a\\:b".
    std::string inner;
    for (char c : value) {
        if (c == '\\' || c == '\'' || c == ':')
            inner += '\\';
        inner += c;
    }
    std::string outer;
    for (char c : inner) {
        if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';')
            outer += '\\';
        outer += c;
    }
    return outer;
}

QString qs(const std::string &text)
{
    // Passing the length keeps the UTF-8 bytes of non-ASCII file names intact.
    return QString::fromUtf8(text.c_str(), qsizetype(text.size()));
}

} // namespace

TInputStream *TCustomFFmpeg::ChosenAudioTrack(const std::vector<TInputStream *> &tracks) const
{
    // audioTrack is one of three forms. Empty means the track the default flag singles out, or
    // nullptr. Digits mean a track number counted from 1 in input order. Anything else is a
    // language tag.
    const std::string &wanted = m_opt.audioTrack;
    if (wanted.empty())
        return flaggedDefault(tracks);
    if (allDigits(wanted)) {
        // More than six digits become 0, so std::stol cannot overflow and the number is reported
        // as not found. "3" with two tracks throws; "2" gives tracks[1].
        const long n = wanted.size() > 6 ? 0 : std::stol(wanted);
        if (n < 1 || n > long(tracks.size()))
            throw FFmpegException(Fmt("Audio track %s not found: the input has %d audio tracks",
                                      wanted.c_str(), int(tracks.size())));
        return tracks[std::size_t(n - 1)];
    }
    // The first track whose language tag equals the wanted text, ignoring case, wins. A track with
    // no tag has an empty language and never matches here.
    for (TInputStream *t : tracks)
        if (sameText(languageOf(t->Stream), wanted))
            return t;
    throw FFmpegException(Fmt("No audio track in language '%s'", wanted.c_str()));
}

TInputStream *TCustomFFmpeg::ChosenSubtitleTrack(const std::vector<TInputStream *> &tracks) const
{
    // A number above the count throws, even when the input has no subtitle tracks. Zero or a
    // negative number means automatic choice: the singled-out default, else the first track, else
    // nullptr when there are none.
    const int n = m_opt.subtitleTrack;
    if (n > int(tracks.size()))
        throw FFmpegException(Fmt("Subtitle track %d not found: the input has %d subtitle tracks",
                                  n, int(tracks.size())));
    if (n > 0)
        return tracks[std::size_t(n - 1)];
    if (tracks.empty())
        return nullptr;
    TInputStream *flagged = flaggedDefault(tracks);
    return flagged ? flagged : tracks.front();
}

TSubtitleWay TCustomFFmpeg::SubtitleWay(const AVOutputFormat *format,
                                        const TInputStream &source) const
{
    // The choice runs in this order. An explicitly named encoder wins, unless copying is asked.
    // Then a plain copy is used when the container takes the source codec. Last, the source is
    // re-encoded to the container's text format, which needs a text source and an available
    // encoder.
    const AVCodecID from = source.Stream->codecpar->codec_id;
    const TStreamKindOptions &kind = m_opt.kind(AVMEDIA_TYPE_SUBTITLE);
    // The named encoder is checked only for being text or pictures like the source. A name that
    // finds no encoder still gives Encode.
    if (!kind.codecName.empty() && !kind.streamCopy) {
        const AVCodec *named = ff::avcodec_find_encoder_by_name(kind.codecName.c_str());
        // Pictures cannot become text, nor text pictures, by re-encoding.
        if (named && isTextSubtitle(named->id) != isTextSubtitle(from))
            return TSubtitleWay::LeaveOut;
        return TSubtitleWay::Encode;
    }
    if (ff::avformat_query_codec(format, from, FF_COMPLIANCE_NORMAL) == 1)
        return TSubtitleWay::Copy;
    const AVCodecID to = textSubtitleCodec(format);
    if (to != AV_CODEC_ID_NONE && isTextSubtitle(from) && ff::avcodec_find_encoder(to))
        return TSubtitleWay::Encode;
    return TSubtitleWay::LeaveOut;
}

void TCustomFFmpeg::NewTrackStream(TOutputFile &output, AVMediaType type, TInputStream *source,
                                   const TStreamKindOptions &kind)
{
    // The per-type options are replaced by kind before NewStream is called, and they stay replaced
    // afterwards.
    m_opt.kind(type) = kind;
    NewStream(output, type);
    // This relies on NewStream having appended the new stream last.
    output.Streams.back()->WantedSource = source;
}

void TCustomFFmpeg::ChooseTracks(TOutputFile &output, const std::array<bool, AVMEDIA_TYPE_NB> &use,
                                 const std::array<TStreamKindOptions, AVMEDIA_TYPE_NB> &kinds)
{
    // With no input there are no tracks to choose from, so only a requested subtitle stream is
    // made.
    if (m_inputs.empty()) {
        if (use[AVMEDIA_TYPE_SUBTITLE])
            NewStream(output, AVMEDIA_TYPE_SUBTITLE);
        return;
    }
    const TInputFile &input = *m_inputs.front();
    const AVOutputFormat *format = output.Context->oformat;
    const QString stage = FileStage(true, output.Index);

    // Sound: the chosen track first, then (on a change of container) the others in their order.
    const std::vector<TInputStream *> audio = tracksOfType(input, AVMEDIA_TYPE_AUDIO);
    // The track is chosen before anything is known about the output. A bad audioTrack therefore
    // stops the job even when the output has no sound stream.
    TInputStream *chosenAudio = ChosenAudioTrack(audio);
    TOutputStream *firstAudio = nullptr;
    for (const auto &ost : output.Streams)
        if (ost->Type == AVMEDIA_TYPE_AUDIO && !firstAudio)
            firstAudio = ost.get();
    if (firstAudio) {
        firstAudio->WantedSource = chosenAudio;
        // Suppose there are three sound tracks and track 2 is chosen. The first output sound
        // stream takes track 2, and new streams are added for tracks 1 and 3 in that order. With
        // no singled-out default, track 1 takes the first place instead.
        if (m_opt.allTracks) {
            if (!chosenAudio && !audio.empty())
                firstAudio->WantedSource = audio.front();
            for (TInputStream *t : audio)
                if (t != firstAudio->WantedSource)
                    NewTrackStream(output, AVMEDIA_TYPE_AUDIO, t, kinds[AVMEDIA_TYPE_AUDIO]);
        }
    }

    // The cover of a music file, where the container keeps one.
    const bool hasVideo =
        std::any_of(output.Streams.begin(), output.Streams.end(),
                    [](const auto &ost) { return ost->Type == AVMEDIA_TYPE_VIDEO; });
    // hasVideo was measured before this step, so an added cover does not count as video later. At
    // most one cover is kept, the first attached MJPEG or PNG picture, and it is copied unchanged.
    if (firstAudio && !hasVideo && holdsCover(format)) {
        for (const auto &ist : input.Streams) {
            const AVStream *st = ist->Stream;
            const AVCodecID id = st->codecpar->codec_id;
            if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
                (id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_PNG))
                continue;
            TStreamKindOptions copy;
            copy.streamCopy = true;
            NewTrackStream(output, AVMEDIA_TYPE_VIDEO, ist.get(), copy);
            break;
        }
    }

    // Subtitles.
    const std::vector<TInputStream *> subtitles = tracksOfType(input, AVMEDIA_TYPE_SUBTITLE);
    const std::string mode = m_opt.subtitleMode;
    // Burning replaces subtitle tracks: after it, the output gets no subtitle stream. A copied
    // video stream with no chosen source cannot pass through a filter, so it is refused before
    // anything is burnt.
    if (mode == "burn") {
        for (const auto &ost : output.Streams)
            if (ost->Type == AVMEDIA_TYPE_VIDEO && ost->StreamCopy && !ost->WantedSource)
                throw FFmpegException(QStringLiteral(
                    "Subtitles cannot be burnt into a picture that is copied unchanged"));
        if (hasVideo)
            BurnSubtitles(output, subtitles);
        return;
    }
    // Any mode other than "burn" or "keep" leaves subtitles out without a message.
    if (mode != "keep")
        return;
    // Subtitles are written when they were asked for explicitly. Otherwise they are written only
    // when the container has a text subtitle format and subtitles are not disabled.
    const bool holdsSubtitles =
        use[AVMEDIA_TYPE_SUBTITLE] ||
        (textSubtitleCodec(format) != AV_CODEC_ID_NONE && !kinds[AVMEDIA_TYPE_SUBTITLE].disable);
    std::vector<TInputStream *> kept;
    if (!m_opt.subtitleFile.empty()) {
        // The file stands in for the embedded tracks; a broken one stops the job even where the
        // container would not have held it.
        const QString fileName = qs(m_opt.subtitleFile);
        CheckSubtitleFile(fileName);
        if (!holdsSubtitles) {
            Log(stage, llWarning,
                QStringLiteral("Subtitle file '%1' cannot be written to %2; left out")
                    .arg(fileName, QString::fromUtf8(format->name)));
            return;
        }
        // The opened file becomes an extra input, and its single kept track is the only candidate.
        kept.push_back(OpenSubtitleFile(fileName));
    } else if (!holdsSubtitles) {
        return;
    } else if (m_opt.allTracks) {
        // Every subtitle track is kept, each judged on its own below. A track the container cannot
        // take is warned about and skipped.
        kept = subtitles;
    } else if (TInputStream *one = ChosenSubtitleTrack(subtitles)) {
        kept.push_back(one);
    }
    for (TInputStream *t : kept) {
        TStreamKindOptions kind = kinds[AVMEDIA_TYPE_SUBTITLE];
        // NewTrackStream below leaves the adjusted kind in m_opt. Resetting it here means
        // SubtitleWay judges each track by the caller's options, not by the previous track's copy
        // or encoder choice.
        m_opt.kind(AVMEDIA_TYPE_SUBTITLE) = kind;
        switch (SubtitleWay(format, *t)) {
        case TSubtitleWay::Copy:
            // Copying drops any encoder name, so the stream is taken over unchanged.
            kind.codecName.clear();
            kind.streamCopy = true;
            break;
        case TSubtitleWay::Encode:
            // This branch is reached only through SubtitleWay's last Encode case. That case
            // already found an encoder for textSubtitleCodec(format), so the lookup below is not
            // null.
            if (kind.codecName.empty() || kind.streamCopy) {
                kind.streamCopy = false;
                kind.codecName = ff::avcodec_find_encoder(textSubtitleCodec(format))->name;
            }
            break;
        case TSubtitleWay::LeaveOut: {
            // The warning names the track as input file number and stream number, with the codec
            // name or "unknown". The continue skips making a stream for it.
            const AVCodecDescriptor *d = ff::avcodec_descriptor_get(t->Stream->codecpar->codec_id);
            Log(stage, llWarning,
                Fmt("Subtitle track #%d.%d (%s) cannot be written to %s; left out", t->FileIndex,
                    t->StreamIndex, d ? d->name : "unknown", format->name));
            continue;
        }
        }
        NewTrackStream(output, AVMEDIA_TYPE_SUBTITLE, t, kind);
    }
}

void TCustomFFmpeg::BurnSubtitles(TOutputFile &output, const std::vector<TInputStream *> &tracks)
{
    std::string filter;
    // A subtitle file named in the options is burnt instead of any track of the input, and it is
    // checked the same way as for keeping.
    if (!m_opt.subtitleFile.empty()) {
        CheckSubtitleFile(qs(m_opt.subtitleFile));
        // The file name is escaped twice, so colons, quotes and brackets in a path survive both
        // parsers.
        filter = "subtitles=filename=" + escapeFilterValue(m_opt.subtitleFile);
        const QString suffix = QFileInfo(qs(m_opt.subtitleFile)).suffix().toLower();
        // Only ASS and SSA files are left with their own style. Any other text file is drawn with
        // CjkFont.
        if (suffix != QStringLiteral("ass") && suffix != QStringLiteral("ssa"))
            filter += ":force_style=" + escapeFilterValue("FontName=" + std::string(CjkFont));
    } else {
        // This uses the same choice as keeping. A subtitle track number beyond the count throws
        // here too.
        TInputStream *track = ChosenSubtitleTrack(tracks);
        if (!track) {
            Log(FileStage(true, output.Index), llWarning,
                QStringLiteral("The input has no subtitle track to burn into the picture"));
            return;
        }
        const AVCodecID id = track->Stream->codecpar->codec_id;
        if (!isTextSubtitle(id)) {
            // Pictures are laid over the video by the run's filter graph (videoscaling.cpp).
            for (const auto &ost : output.Streams)
                if (ost->Type == AVMEDIA_TYPE_VIDEO && !ost->StreamCopy)
                    ost->BurntSubtitles = track;
            output.HasFilterGraph = true;
            return;
        }
        // The position among the counted subtitle tracks is given to the filter as si. The track
        // came from tracks, so it is always found.
        const int number = int(std::find(tracks.begin(), tracks.end(), track) - tracks.begin());
        const std::string source =
            m_inputs.front()->FileName.toUtf8().toStdString(); // the filter opens it itself
        filter =
            "subtitles=filename=" + escapeFilterValue(source) + ":si=" + std::to_string(number);
        if (id != AV_CODEC_ID_ASS && id != AV_CODEC_ID_SSA)
            filter += ":force_style=" + escapeFilterValue("FontName=" + std::string(CjkFont));
    }
    // After the scaling the engine puts first, before the effects of the filter text.
    m_opt.vfilters = m_opt.vfilters.empty() ? filter : filter + "," + m_opt.vfilters;
    // This marks the output as needing a filter graph, where the filter text is used.
    output.HasFilterGraph = true;
}

void TCustomFFmpeg::CheckSubtitleFile(const QString &fileName)
{
    const auto refuse = [&](const QString &why) {
        throw FFmpegException(
            QStringLiteral("Subtitle file '%1' cannot be used: %2").arg(fileName, why));
    };
    // A missing path or a directory is refused before FFmpeg is asked to open it.
    if (!QFileInfo(fileName).isFile())
        refuse(QStringLiteral("no such file"));
    AVFormatContext *ic = nullptr;
    const int err = ::OpenInputFile(&ic, ToFFmpegFileName(fileName), nullptr, nullptr);
    if (err < 0)
        refuse(ErrorDescription(err));
    // Ownership is taken only after a successful open. Each refusal after this point throws, and
    // the opened context is released as the exception leaves.
    TInputFilePtr owned(ic);
    bool text = false;
    // The file must hold at least one subtitle stream in a text format. Picture subtitles or other
    // streams alone do not count.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        text = text || (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
                        isTextSubtitle(ic->streams[i]->codecpar->codec_id));
    if (!text)
        refuse(QStringLiteral("it holds no text subtitles"));
    // A file the demuxer took but whose events it could not read yields no packet at all.
    TPacketPtr pkt(ff::av_packet_alloc());
    // A failed packet allocation is reported the same way as an empty file.
    if (!pkt || ff::av_read_frame(ic, pkt.get()) < 0)
        refuse(QStringLiteral("it holds no subtitle events"));
}

TInputStream *TCustomFFmpeg::OpenSubtitleFile(const QString &fileName)
{
    const auto refuse = [&](const QString &why) {
        throw FFmpegException(
            QStringLiteral("Subtitle file '%1' cannot be used: %2").arg(fileName, why));
    };
    auto input = std::make_unique<TInputFile>();
    // The new input takes the next free index, and its streams carry that index as FileIndex.
    input->Index = InputCount();
    input->FileName = fileName;
    AVFormatContext *ic = nullptr;
    const int err = ::OpenInputFile(&ic, ToFFmpegFileName(fileName), nullptr, nullptr);
    if (err < 0)
        refuse(ErrorDescription(err));
    // From here on the context belongs to input, so any refusal below frees it together with the
    // unfinished input.
    input->Context.reset(ic);
    {
        // The lock is held only while the file's streams are probed.
        TCodecLockGuard guard;
        if (ff::avformat_find_stream_info(ic, nullptr) < 0)
            refuse(QStringLiteral("could not find codec parameters"));
    }
    TInputStream *kept = nullptr;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream *st = ic->streams[i];
        auto ist = std::make_unique<TInputStream>();
        ist->FileIndex = input->Index;
        ist->StreamIndex = int(i);
        ist->Stream = st;
        // Every stream gets a decoder context with its parameters, including the discarded ones. A
        // refusal here drops the whole input.
        ist->Decoder.reset(
            ff::avcodec_alloc_context3(ff::avcodec_find_decoder(st->codecpar->codec_id)));
        if (!ist->Decoder)
            refuse(QStringLiteral("Not enough memory"));
        ff::avcodec_parameters_to_context(ist->Decoder.get(), st->codecpar);
        // The decoder reads packet times in the stream's own time base.
        ist->Decoder->pkt_timebase = st->time_base;
        // Only the first text track is kept; nothing else of the file is read.
        if (!kept && st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
            isTextSubtitle(st->codecpar->codec_id))
            kept = ist.get();
        else
            st->discard = AVDISCARD_ALL;
        input->Streams.push_back(std::move(ist));
    }
    if (!kept)
        refuse(QStringLiteral("it holds no text subtitles"));
    // The file is timed like the film: a clip start moves both alike.
    const TInputFile &film = *m_inputs.front();
    // The first input's offset and clip starts are copied, so the subtitle events line up with the
    // film's cut.
    input->TimestampOffset = film.TimestampOffset;
    input->ClipStarts = film.ClipStarts;
    input->SubtitlesOnly = true;
    // m_inputs now owns the file. The returned track pointer stays valid while the input is kept
    // there, because moving the unique_ptr does not move the stream objects.
    m_inputs.push_back(std::move(input));
    return kept;
}
