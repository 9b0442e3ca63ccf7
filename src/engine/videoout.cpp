// Video output: filter graph or crop and scale, frame-rate conversion by duplicating and dropping,
// encoding, statistics.
#include "customffmpeg.h"

#include "enginelog.h"
#include "ffapi.h"
#include "ffmpeglogger.h"
#include "runstate.h"

#include <algorithm>
#include <cmath>

// Hands one decoded picture to every output stream that takes this input and must encode it. Each
// stream is first matched to the picture's size and format. The picture then goes either straight
// to frame-rate conversion and encoding, or through that stream's filter graph.
void TCustomFFmpeg::DecodedVideo(TInputStream &ist, AVFrame *frame)
{
    PreProcessPicture(ist, frame);
    // A cover picture comes once at the start and stands for the whole song.
    const bool cover = ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    // Only non-cover pictures face the clip-start check, so a cover's single picture is never
    // dropped by it.
    if (!cover && BeforeClipStart(ist))
        return;
    for (auto &ostPtr : m_run->OutputStreams) {
        TOutputStream &ost = *ostPtr;
        if (ost.Source != &ist || !ost.EncodingNeeded)
            continue;
        // Must run before Graph is tested: on a change of size or pixel format it replaces the
        // graph or the scaler, and the new graph is the one the picture is fed into.
        MatchVideoInput(ost, ist, frame);
        if (!ost.Graph) {
            DoVideoOut(ost, ist, frame);
            continue;
        }
        frame->pts = ist.CurrentTimestamp; // the source's time base is microseconds
        // The subtitle is fed first, at the picture's timestamp, so the overlay already has it
        // when the picture arrives.
        if (ost.SubtitleSource)
            FeedBurntSubtitle(ost, frame->pts);
        // With KEEP_REF the graph takes a reference of its own, so the frame stays valid for the
        // next output stream in this loop.
        if (ff::av_buffersrc_add_frame_flags(ost.FilterSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF) <
            0)
            throw FFmpegException(QStringLiteral("Error while feeding the filter graph"));
        // One picture in may give none, one or several out, so the sink is drained after every
        // feed.
        TakeFilteredPictures(ost, ist);
    }
}

// Drains every picture the sink has ready into the run's shared Filtered frame, which is
// unreferenced after each one so it can be reused. The loop ends when the sink reports that it
// needs more input or has reached its end.
void TCustomFFmpeg::TakeFilteredPictures(TOutputStream &ost, TInputStream &ist)
{
    AVFrame *filtered = m_run->Filtered.get();
    // Filters such as "settb" and "fps" hand their pictures on in a time base of their own.
    const AVRational sinkBase = ff::av_buffersink_get_time_base(ost.FilterSink);
    while (ff::av_buffersink_get_frame(ost.FilterSink, filtered) >= 0) {
        // A sink base of 1/25 and pts 50 become 2,000,000 µs. A picture without a timestamp, or a
        // sink with an unusable base, keeps pts as it is.
        if (filtered->pts != AV_NOPTS_VALUE && sinkBase.num > 0 && sinkBase.den > 0)
            filtered->pts = ff::av_rescale_q(filtered->pts, sinkBase, AV_TIME_BASE_Q);
        if (filtered->sample_aspect_ratio.num)
            ost.Encoder->sample_aspect_ratio = filtered->sample_aspect_ratio;
        DoVideoOut(ost, ist, filtered);
        ff::av_frame_unref(filtered);
    }
}

// Only streams whose encoder is open are flushed, and only after EndFilterSources has sent
// end-of-stream to each source.
void TCustomFFmpeg::FlushFilterGraphs()
{
    // Filters that hold pictures back ("fps", "tinterlace") give them up at the end of input.
    for (auto &ost : m_run->OutputStreams)
        if (ost->Graph && ost->FilterSource && ost->EncodingNeeded && ost->EncoderOpen &&
            EndFilterSources(*ost))
            TakeFilteredPictures(*ost, *ost->Source);
}

void TCustomFFmpeg::DoVideoOut(TOutputStream &ost, TInputStream &ist, AVFrame *frame)
{
    // Decided before shaping, so a dropped picture costs no cropping or scaling.
    const long frames = FramesToWrite(ost, ist, *frame);
    if (frames <= 0)
        return;
    // Owns the cropped clone, if any, until WriteVideoFrames has made its own references.
    TFramePtr cropped;
    AVFrame *picture = ost.Graph.get() ? frame : ShapePicture(ost, frame, cropped);
    if (!picture)
        return;
    // The encoder was opened for one size and format; anything else would be read out of bounds.
    AVCodecContext *enc = ost.Encoder.get();
    if (picture->width != enc->width || picture->height != enc->height ||
        picture->format != enc->pix_fmt)
        throw FFmpegException(Fmt("Picture of %dx%d does not fit the encoder's %dx%d",
                                  picture->width, picture->height, enc->width, enc->height));
    WriteVideoFrames(ost, ist, *picture, frames);
}

long TCustomFFmpeg::FramesToWrite(TOutputStream &ost, const TInputStream &ist, const AVFrame &frame)
{
    // Frame-rate conversion: how many times the picture goes out (0 drops it, more duplicate
    // it), within what "vframes" still allows.
    TRunState &run = *m_run;
    AVCodecContext *enc = ost.Encoder.get();
    // Filtered pictures were brought to microseconds from the sink's time base as they were taken.
    const std::int64_t when =
        ost.Graph && frame.pts != AV_NOPTS_VALUE ? frame.pts : ist.CurrentTimestamp;
    // The picture's position in encoder ticks: 2,040,000 µs with startTime 0 and a time base of
    // 1/25 gives 2.04 / 0.04 = 51.
    const double syncIpts = double(when - m_opt.startTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    long frames = 1;
    const int method = m_opt.videoSyncMethod;
    if (method != 0) {
        const AVFormatContext *oc = m_outputs[std::size_t(ost.FileIndex)]->Context.get();
        // The gap between that position and the next tick to be written. Method 0 instead moves
        // the counter to the rounded position. Otherwise a picture more than 1.1 ticks behind is
        // always dropped.
        const double vdelta = syncIpts - double(ost.SyncCounter);
        if (vdelta < -1.1)
            frames = 0;
        else if (method == 2 || (method < 0 && (oc->oformat->flags & AVFMT_VARIABLE_FPS))) {
            if (vdelta <= -0.6)
                frames = 0;
            else if (vdelta > 0.6)
                ost.SyncCounter = std::lrint(syncIpts);
        } else if (vdelta > 1.1) {
            frames = std::lrint(vdelta);
        }
        if (frames == 0) {
            ++run.DropFrames;
            run.DupDropFlag = true;
            if (m_opt.verbose > 2)
                Log(OutputStage(ost), llVerbose, QStringLiteral("*** drop!"));
        } else if (frames > 1) {
            run.DupFrames += int(frames - 1);
            run.DupDropFlag = true;
            if (m_opt.verbose > 2)
                Log(OutputStage(ost), llVerbose, Fmt("*** %ld dup!", frames - 1));
        }
    } else {
        ost.SyncCounter = std::lrint(syncIpts);
    }
    // The remaining "vframes" allowance caps the count. Once it is used up the result is zero or
    // negative, which DoVideoOut treats as nothing to write.
    return std::min<long>(frames, long(m_opt.maxFrames[AVMEDIA_TYPE_VIDEO]) - long(ost.FrameCount));
}

AVFrame *TCustomFFmpeg::ShapePicture(TOutputStream &ost, AVFrame *frame, TFramePtr &cropped)
{
    // Without a filter graph: crop into `cropped`, then scale into the stream's own picture.
    // Null when the picture is skipped.
    AVFrame *picture = frame;
    if (ost.Cropping) {
        // av_frame_clone references the same buffers, and cropping only moves the data pointers
        // and the size, so no pixels are copied.
        cropped.reset(ff::av_frame_clone(frame));
        if (cropped) {
            cropped->crop_top = std::size_t(ost.TopBand);
            cropped->crop_bottom = std::size_t(ost.BottomBand);
            cropped->crop_left = std::size_t(ost.LeftBand);
            cropped->crop_right = std::size_t(ost.RightBand);
        }
        // UNALIGNED lets the left band take any width instead of being rounded. A failure stops
        // the run when exitOnError is set; otherwise it is logged and the picture is skipped.
        if (!cropped || ff::av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
            if (m_opt.exitOnError)
                throw FFmpegException(QStringLiteral("error cropping picture"));
            Log(OutputStage(ost), llError, QStringLiteral("error cropping picture"));
            return nullptr;
        }
        picture = cropped.get();
    }
    // Resize, Scaled and Scaler come from RebuildScaler, which sets Resize only when size or
    // format differ from the encoder's.
    if (ost.Resize) {
        // The encoder may still hold the last picture (look-ahead); scale into a fresh one.
        if (ff::av_frame_make_writable(ost.Scaled.get()) < 0)
            throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
        ff::sws_scale(ost.Scaler.get(), picture->data, picture->linesize, 0, picture->height,
                      ost.Scaled->data, ost.Scaled->linesize);
        // Carries the source's timestamp and other properties over to the scaled picture.
        ff::av_frame_copy_props(ost.Scaled.get(), picture);
        picture = ost.Scaled.get();
    }
    return picture;
}

void TCustomFFmpeg::WriteVideoFrames(TOutputStream &ost, const TInputStream &ist,
                                     const AVFrame &picture, long frames)
{
    AVCodecContext *enc = ost.Encoder.get();
    // A timestamp jump can ask for thousands of copies at once; the run's bound cuts them short.
    const double maxCount =
        m_run->RunawayLimit > 0 ? m_run->RunawayLimit / av_q2d(enc->time_base) + 1 : 0.0;
    // Each copy is a new reference with the next tick as pts. SyncCounter and FrameCount advance
    // per copy, so they count what reached the encoder. A stop request ends the loop between
    // copies.
    for (long i = 0; i < frames && !m_stopRequested; ++i) {
        if (maxCount > 0 && double(ost.SyncCounter) > maxCount)
            break;
        const TFramePtr out(ff::av_frame_clone(&picture));
        if (!out)
            throw FFmpegException(QStringLiteral("Not enough memory"));
        out->pts = ost.SyncCounter;
        // NONE leaves the picture type to the encoder instead of repeating the decoder's.
        out->pict_type = AV_PICTURE_TYPE_NONE;
        out->width = enc->width;
        out->height = enc->height;
        out->sample_aspect_ratio = enc->sample_aspect_ratio;
        if (m_opt.topFieldFirst != -1)
            out->top_field_first = m_opt.topFieldFirst;
        // Fixed-quality encoders read the quantiser from the picture, not from the context.
        out->quality = m_opt.sameQuality ? int(ist.Quality) : enc->global_quality;
        // The preview gets the tick in microseconds, so tick 50 at 1/25 becomes 2,000,000.
        FeedPreview(ost, out.get(),
                    ff::av_rescale_q(ost.SyncCounter, enc->time_base, AV_TIME_BASE_Q));
        EncodeVideoFrame(ost, out.get());
        ++ost.SyncCounter;
        ++ost.FrameCount;
    }
}

void TCustomFFmpeg::EncodeVideoFrame(TOutputStream &ost, AVFrame *frame)
{
    // Packets are drained after every send, so the encoder holds no unread output when the next
    // frame arrives.
    if (ff::avcodec_send_frame(ost.Encoder.get(), frame) < 0)
        throw FFmpegException(QStringLiteral("Video encoding failed"));
    ReceivePackets(ost);
}

// Shared by audio and video streams. EAGAIN means the encoder wants more input and EOF that it is
// flushed; both end the loop normally. Timestamps are moved from the encoder's time base to the
// stream's before writing, and the one packet is unreferenced and reused.
void TCustomFFmpeg::ReceivePackets(TOutputStream &ost)
{
    TRunState &run = *m_run;
    AVCodecContext *enc = ost.Encoder.get();
    const bool video = ost.Type == AVMEDIA_TYPE_VIDEO;
    const TPacketPtr pkt(ff::av_packet_alloc());
    if (!pkt)
        throw FFmpegException(QStringLiteral("Not enough memory"));
    while (true) {
        const int ret = ff::avcodec_receive_packet(enc, pkt.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            throw FFmpegException(video ? QStringLiteral("Video encoding failed")
                                        : QStringLiteral("Audio encoding failed"));
        if (video) {
            const int pictureType = ReadQualityStats(ost, *pkt);
            run.VideoSize += pkt->size;
            // The encoder's pass statistics are appended to the pass log after each packet.
            if (ost.PassLog && enc->stats_out)
                ost.PassLog->write(enc->stats_out);
            if (!m_opt.vstatsFileName.empty())
                WriteVideoStats(ost, pkt->size, pictureType);
        } else {
            run.AudioSize += pkt->size;
        }
        ff::av_packet_rescale_ts(pkt.get(), enc->time_base, ost.Stream->time_base);
        WritePacket(ost, pkt.get());
        ff::av_packet_unref(pkt.get());
    }
}

// Bytes 0–3 hold the quality as a little-endian 32-bit lambda. Data shorter than five bytes yields
// no picture type and leaves LastQuality unchanged.
int TCustomFFmpeg::ReadQualityStats(TOutputStream &ost, const AVPacket &pkt)
{
    // The encoder's quality side data: the quantiser, the picture type, then the number of
    // errors, two spare bytes and the 64-bit squared errors per plane. Returns the picture type.
    std::size_t sideSize = 0;
    const std::uint8_t *side =
        ff::av_packet_get_side_data(&pkt, AV_PKT_DATA_QUALITY_STATS, &sideSize);
    if (!side || sideSize < 5)
        return AV_PICTURE_TYPE_NONE;
    ost.LastQuality = float(side[0] | side[1] << 8 | side[2] << 16 | side[3] << 24);
    std::vector<std::uint64_t> &histogram = m_run->QpHistogram;
    // Lambda is converted to a quantiser and rounded: 3 × FF_QP2LAMBDA becomes 3. Values outside
    // the histogram are not counted.
    const int qp = int(ost.LastQuality / FF_QP2LAMBDA + 0.5f);
    if (qp >= 0 && qp < int(histogram.size()))
        ++histogram[std::size_t(qp)];
    // Byte 5 gives the plane count, capped at three. The errors are read only when PSNR is on and
    // every one of them fits after byte 8.
    const int planes = sideSize >= 6 ? std::min<int>(side[5], 3) : 0;
    if ((ost.Encoder->flags & AV_CODEC_FLAG_PSNR) && planes > 0 &&
        sideSize >= 8 + std::size_t(planes) * 8) {
        ost.ErrorPlanes = planes;
        for (int j = 0; j < planes; ++j) {
            std::uint64_t e = 0;
            // Bytes are taken from the highest down, assembling each 8-byte little-endian value.
            for (int b = 7; b >= 0; --b)
                e = e << 8 | side[8 + j * 8 + b];
            ost.LastError[j] = e;
            ost.ErrorSum[j] += double(e);
        }
        ++ost.ErrorPictures;
    }
    return side[4];
}

void TCustomFFmpeg::WriteVideoStats(TOutputStream &ost, int frameSize, int pictureType)
{
    TRunState &run = *m_run;
    // The file is opened on first use, truncating any old one, and kept in the run state; each
    // packet appends one line.
    if (!run.VideoStats) {
        const QString name = QString::fromStdString(m_opt.vstatsFileName);
        run.VideoStats = std::make_unique<QFile>(name);
        if (!run.VideoStats->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FFmpegException(QStringLiteral("fopen fail: ") + name);
    }
    AVCodecContext *enc = ost.Encoder.get();
    double t = double(ost.SyncCounter) * av_q2d(enc->time_base);
    // The floor keeps the average bitrate finite on the first pictures, while SyncCounter is still
    // 0.
    if (t < 0.01)
        t = 0.01;
    const double frameBits = frameSize * 8.0;
    // FrameCount is raised only after encoding returns, hence the +1.
    QString line = Fmt("frame= %5d q= %2.1f ", int(ost.FrameCount + 1),
                       double(ost.LastQuality / FF_QP2LAMBDA));
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && ost.ErrorPlanes > 0)
        line += Fmt("PSNR= %6.2f ", Psnr(double(ost.LastError[0]), PlaneArea(enc, 0)));
    line += Fmt("f_size= %6d ", frameSize);
    // br treats this packet as one tick long: 8000 bytes at 1/25 give 64,000 × 25 / 1000 = 1600
    // kbits/s. avg_br spreads the run's total over t.
    line += Fmt("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                double(run.VideoSize) / 1024, t, frameBits / av_q2d(enc->time_base) / 1000.0,
                double(run.VideoSize) * 8 / t / 1000.0);
    line += Fmt("type= %c\n", ff::av_get_picture_type_char(AVPictureType(pictureType)));
    run.VideoStats->write(line.toUtf8());
}
