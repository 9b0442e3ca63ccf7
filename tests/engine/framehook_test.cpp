#include "engine_support.h"
#include "framehookmodules.h"
#include "pictureconverter.h"
#include "previewer.h"
#include "previewwindow.h"

#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "ffrecords.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

std::string invertModulePath()
{
    return (QCoreApplication::applicationDirPath() + "/../bin/vhook/libvhook_invert.so")
        .toStdString();
}

class FrameHookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error))
            << error.toStdString();
        m_lines.clear();
        DefaultLogger()->SetTriggerEventInMainThread(false);
        DefaultLogger()->OnLog = [this](TFFBaseComponent *, std::uint32_t, TLogLevel,
                                        const QString &text) { m_lines << text; };
    }
    void TearDown() override { DefaultLogger()->OnLog = nullptr; }

    static AVFrame *makeFrame(AVPixelFormat format, int width, int height, uint8_t value)
    {
        AVFrame *frame = ff::av_frame_alloc();
        frame->format = format;
        frame->width = width;
        frame->height = height;
        EXPECT_EQ(ff::av_frame_get_buffer(frame, 0), 0);
        for (int p = 0; p < 4 && frame->data[p]; ++p)
            memset(frame->data[p], value, frame->buf[p] ? frame->buf[p]->size : 0);
        return frame;
    }

    QStringList m_lines;
};

} // namespace

TEST(SplitHookWords, SplitsAtBarsWhenPresentElseAtSpaces)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> words;
        // clang-format off
    } cases[] = {
        {"mod.so a b", {"mod.so", "a", "b"}},
        {"mod.so   a  b ", {"mod.so", "a", "b"}},
        {"/my dir/mod.so|a b|c", {"/my dir/mod.so", "a b", "c"}},
        {"mod.so|", {"mod.so", ""}},
        {"", {}},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(SplitHookWords(c.text), c.words) << c.text;

    std::string many = "m";
    for (int i = 0; i < 300; ++i)
        many += " w";
    EXPECT_EQ(SplitHookWords(many).size(), 254u);
}

TEST_F(FrameHookTest, InvertModuleChangesEveryPlaneOfThePicture)
{
    TFrameHookModules modules;
    ASSERT_TRUE(modules.Add(invertModulePath()));
    EXPECT_TRUE(modules.InUse());
    AVFrame *frame = makeFrame(AV_PIX_FMT_YUV420P, 65, 49, 16);
    modules.Process(frame, 0);
    EXPECT_EQ(frame->data[0][0], 239);
    EXPECT_EQ(frame->data[0][48 * frame->linesize[0] + 64], 239);
    EXPECT_EQ(frame->data[2][24 * frame->linesize[2] + 32], 239);
    ff::av_frame_free(&frame);
}

TEST_F(FrameHookTest, FailuresAreLoggedAndRefused)
{
    TFrameHookModules modules;
    EXPECT_FALSE(modules.Add("/nonexistent/libnothing.so"));
    // A module that refuses its arguments.
    EXPECT_FALSE(modules.Add(invertModulePath() + " 9"));
    EXPECT_TRUE(m_lines.contains(
        QString("Failed to Configure %1").arg(QString::fromStdString(invertModulePath()))))
        << m_lines.join('\n').toStdString();
    // A bare name is not looked for beyond the program's own module folder.
    EXPECT_FALSE(modules.Add("libc.so.6"));
    EXPECT_TRUE(m_lines.contains("No module libc.so.6 in the program's vhook folder"));
    // A library without the entry points (the C run-time is always there).
    Dl_info libc = {};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&abort), &libc), 0);
    EXPECT_FALSE(modules.Add(libc.dli_fname));
    EXPECT_TRUE(m_lines.contains(QStringLiteral("Failed to find Process entrypoint in ") +
                                 QString::fromLocal8Bit(libc.dli_fname)));
    EXPECT_FALSE(modules.InUse());
}

// The scaler writes whole blocks of pixels; every width of a full cycle of 16, odd heights
// among them, converts without running past the picture (the sanitizer build sees any overrun)
// and keeps the picture's right edge.
TEST_F(FrameHookTest, PictureConverterRoundTripKeepsThePictureAtEveryWidth)
{
    for (int width = 560; width <= 576; ++width) {
        SCOPED_TRACE(width);
        const int height = width % 2 ? 241 : 320;
        AVFrame *frame = makeFrame(AV_PIX_FMT_YUV420P, width, height, 128);
        TPictureConverter converter;
        ASSERT_TRUE(converter.ToRGB(frame));
        TRGBPicture &picture = converter.Picture();
        EXPECT_EQ(picture.Width(), width);
        EXPECT_EQ(picture.Height(), height);
        const std::uint8_t *last = picture.ScanLine(height - 1) + (width - 1) * 3;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(last[i], 128, 8);
        picture.InvertPixels();
        ASSERT_TRUE(converter.FromRGB(frame));
        // Mid grey stays close to mid grey when inverted; a white picture would not.
        EXPECT_NEAR(frame->data[0][10 * frame->linesize[0] + 10], 128, 8);
        picture.Fill(255, 255, 255);
        ASSERT_TRUE(converter.FromRGB(frame));
        EXPECT_GE(frame->data[0][10 * frame->linesize[0] + 10], 230);
        EXPECT_GE(frame->data[0][(height - 1) * frame->linesize[0] + width - 1], 230);
        ff::av_frame_free(&frame);
    }
}

TEST(PreviewCaption, FormatsHoursMinutesSecondsMilliseconds)
{
    EXPECT_EQ(FormatPreviewCaption((3600 + 120 + 3) * 1000000LL + 4000), "01:02:03.004");
    EXPECT_EQ(FormatPreviewCaption(0), "00:00:00.000");
    EXPECT_EQ(FormatPreviewCaption(NoTimeValue), "N/A");
}

// A module's folder with programs of its own leaves the process as it was: the after-batch
// actions must still find the system's programs, and relative names keep their meaning.
TEST_F(FrameHookTest, LoadingAModuleKeepsPathAndCurrentFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString module = folder.filePath("libmine.so");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(invertModulePath()), module));
    QFile opener(folder.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\ntouch \"$0.ran\"\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray path = qgetenv("PATH");
    const QString current = QDir::currentPath();
    TFrameHookModules modules;
    EXPECT_TRUE(modules.Add(module.toStdString() + " 1"));
    // A relative name is taken from the current folder, which stays the same.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    EXPECT_TRUE(modules.Add("./libmine.so"));
    EXPECT_EQ(QDir::currentPath(), QFileInfo(folder.path()).canonicalFilePath());
    ASSERT_TRUE(QDir::setCurrent(current));
    EXPECT_EQ(qgetenv("PATH"), path);
    EXPECT_EQ(QDir::currentPath(), current);
}

// Installs the widget windows for one test; the engine alone has none.
class WidgetPreviews
{
public:
    WidgetPreviews() { InstallWidgetPreviewWindows(); }
    ~WidgetPreviews() { SetPreviewWindowMaker(nullptr); }
};

TEST(Previewer, StaysOnTopAtThePictureSizeAndStopsWhenClosed)
{
    const WidgetPreviews widgets;
    TRGBPicture picture(96, 64);
    picture.Fill(0, 0, 255);
    QPointer<QWidget> window;
    {
        TPreviewer previewer;
        ASSERT_TRUE(previewer.Show(picture, 1, 0));
        window = PreviewWindowWidget(previewer.Window());
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->size(), QSize(96, 64));
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(window->windowType(), Qt::Tool);
        EXPECT_EQ(window->windowTitle(), "00:00:00.000");
        EXPECT_EQ(window->grab().toImage().pixelColor(10, 10), QColor(Qt::red));
        ASSERT_TRUE(previewer.Show(picture, 2, NoTimeValue));
        EXPECT_EQ(PreviewWindowWidget(previewer.Window()), window);
        EXPECT_EQ(window->windowTitle(), "N/A");
    }
    // Turning the preview off takes its window away.
    EXPECT_FALSE(window);

    TPreviewer closed;
    ASSERT_TRUE(closed.Show(picture, 1, 40000));
    PreviewWindowWidget(closed.Window())->close();
    EXPECT_FALSE(closed.Show(picture, 2, 80000));
    EXPECT_TRUE(closed.ClosedByUser());
    EXPECT_FALSE(closed.NoWindow());
    EXPECT_FALSE(closed.Window());
}

// A program without a window system installs no maker (or one that makes nothing): the preview
// asked for gets no window, and a console program is not aborted by an attempt to make one.
TEST(Previewer, WithoutAWindowSystemThereIsNoWindow)
{
    TRGBPicture picture(32, 16);
    TPreviewer none;
    EXPECT_FALSE(none.Show(picture, 1, 0));
    EXPECT_TRUE(none.NoWindow());
    EXPECT_FALSE(none.ClosedByUser());

    SetPreviewWindowMaker([](const TRGBPicture &) { return nullptr; });
    TPreviewer refused;
    EXPECT_FALSE(refused.Show(picture, 1, 0));
    EXPECT_TRUE(refused.NoWindow());
    SetPreviewWindowMaker(nullptr);
}

namespace {

constexpr int ClipWidth = 64;
constexpr int ClipHeight = 48;

// One second of a moving test picture, stored losslessly so that decoding it is exact.
QString patternClip()
{
    return MakeFixture(QStringLiteral("hooks-pattern.mkv"),
                       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-pix_fmt",
                        "yuv420p", "-c:v", "ffv1"});
}

// Lines alternately black and white, as one field of an interlaced picture against the other.
QString combedClip()
{
    return MakeFixture(QStringLiteral("hooks-combed.mkv"),
                       {"-f", "lavfi", "-i",
                        "nullsrc=size=64x48:rate=25,geq=lum='16+219*mod(Y,2)':cb=128:cr=128", "-t",
                        "0.4", "-pix_fmt", "yuv420p", "-c:v", "ffv1"});
}

// Two seconds at 25 pictures a second, for what depends on the pace of a conversion.
QString twoSecondClip()
{
    return MakeFixture(QStringLiteral("hooks-2s.mkv"),
                       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-pix_fmt",
                        "yuv420p", "-c:v", "mpeg4", "-q:v", "5"});
}

// The luma planes of every decoded picture of a 64x48 file, one after another.
std::vector<QByteArray> decodedLuma(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-nostdin", "-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    p.waitForFinished(60000);
    const QByteArray raw = p.readAllStandardOutput();
    const int lumaSize = ClipWidth * ClipHeight;
    const int frameSize = lumaSize * 3 / 2;
    std::vector<QByteArray> pictures;
    for (int at = 0; at + frameSize <= raw.size(); at += frameSize)
        pictures.push_back(raw.mid(at, lumaSize));
    return pictures;
}

// Mean distance between each luma sample of `out` and what `expected` makes of the source's.
double meanLumaError(const std::vector<QByteArray> &source, const std::vector<QByteArray> &out,
                     const std::function<int(int)> &expected)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t f = 0; f < source.size() && f < out.size(); ++f)
        for (int i = 0; i < source[f].size(); ++i, ++count)
            sum += std::abs(int(std::uint8_t(out[f][i])) - expected(std::uint8_t(source[f][i])));
    return count ? sum / double(count) : 1e9;
}

// Mean luma step from one line to the next: large for a combed picture, small for a smooth one.
double meanLineStep(const QByteArray &luma)
{
    double sum = 0;
    for (int y = 0; y + 1 < ClipHeight; ++y)
        for (int x = 0; x < ClipWidth; ++x)
            sum += std::abs(int(std::uint8_t(luma[y * ClipWidth + x])) -
                            int(std::uint8_t(luma[(y + 1) * ClipWidth + x])));
    return sum / double((ClipHeight - 1) * ClipWidth);
}

void invert(TFFBaseComponent *, PHookInfo info)
{
    info->Bitmap->InvertPixels();
}

class HookedConversion : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        DefaultLogger()->SetTriggerEventInMainThread(false);
        DefaultLogger()->OnLog = [this](TFFBaseComponent *, std::uint32_t, TLogLevel,
                                        const QString &text) {
            std::lock_guard<std::mutex> guard(m_logLock);
            m_lines << text;
        };
    }
    void TearDown() override { DefaultLogger()->OnLog = nullptr; }

    // Converts the source in this thread (a lossless video output unless told otherwise) and
    // returns the end of its task.
    TTerminateInfo convert(TFFmpegVCL &vcl, const QString &source, const QString &out,
                           TOutputOptions o)
    {
        const TProgressEvent progress = vcl.OnProgress;
        record(vcl);
        if (progress)
            vcl.OnProgress = progress;
        m_terminates.clear();
        EXPECT_EQ(vcl.AddTask(source), 0) << vcl.LastErrorMessage().toStdString();
        if (o.VideoCodec.isEmpty())
            o.VideoCodec = QStringLiteral("ffv1");
        EXPECT_TRUE(vcl.SetOutputFile(0, out, &o)) << vcl.LastErrorMessage().toStdString();
        vcl.StartTask(0);
        EXPECT_EQ(m_terminates.size(), 2u);
        return m_terminates.empty() ? TTerminateInfo() : m_terminates.front();
    }

    int linesEqualTo(const QString &text)
    {
        std::lock_guard<std::mutex> guard(m_logLock);
        return int(m_lines.count(text));
    }

    std::mutex m_logLock; // OnLog may come from any thread
    QStringList m_lines;
};

} // namespace

// What a picture hook or a frame-hook module does to the picture is what the output shows.
TEST_F(HookedConversion, HooksAndModulesChangeTheOutputOnlyWhenTheyMeanTo)
{
    struct Case
    {
        const char *name;
        std::function<void(TFFmpegVCL &, TOutputOptions &)> setUp;
        std::function<int(int)> expectedLuma;
        const char *logged; // once per picture
        // clang-format off
    } cases[] = {
        {"inverting hook", [](TFFmpegVCL &vcl, TOutputOptions &o) { o.VideoHook = true; vcl.OnCustomHook = invert; }, [](int y) { return 251 - y; }, nullptr}, // Inverting R, G and B mirrors the luma within its 16..235 range.
        {"inverting hook without Update", [](TFFmpegVCL &vcl, TOutputOptions &o) { o.VideoHook = true; vcl.OnCustomHook = [](TFFBaseComponent *sender, PHookInfo info) { invert(sender, info); info->Update = false; }; }, [](int y) { return y; }, nullptr},
        {"raising hook", [](TFFmpegVCL &vcl, TOutputOptions &o) { o.VideoHook = true; vcl.OnCustomHook = [](TFFBaseComponent *sender, PHookInfo info) { invert(sender, info); throw std::runtime_error("hook out of order"); }; }, [](int y) { return y; }, "Error occurs OnCustomHook: hook out of order"},
        {"hook that shrinks the picture", [](TFFmpegVCL &vcl, TOutputOptions &o) { o.VideoHook = true; vcl.OnCustomHook = [](TFFBaseComponent *, PHookInfo info) { info->Bitmap->Resize(16, 12); info->Bitmap->Fill(255, 255, 255); }; }, [](int) { return 235; }, nullptr}, // Scaled back to the picture's size: white all over.
        {"inverting module", [](TFFmpegVCL &, TOutputOptions &o) { o.ExtOptions = QStringLiteral("vhook=") + QString::fromStdString(invertModulePath()); }, [](int y) { return 255 - y; }, nullptr}, // The module inverts the bytes of every plane.
    };
    // clang-format on
    const std::vector<QByteArray> source = decodedLuma(patternClip());
    ASSERT_EQ(source.size(), 25u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_lines.clear();
        TFFmpegVCL vcl;
        TOutputOptions o;
        c.setUp(vcl, o);
        const QString out = outPath(QString::fromLatin1(c.name).replace(' ', '_') + ".mkv");
        const TTerminateInfo end = convert(vcl, patternClip(), out, o);
        EXPECT_TRUE(end.Finished);
        EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
        const std::vector<QByteArray> output = decodedLuma(out);
        ASSERT_EQ(output.size(), source.size());
        EXPECT_LT(meanLumaError(source, output, c.expectedLuma), 3.0);
        if (c.logged) {
            EXPECT_EQ(linesEqualTo(QString::fromLatin1(c.logged)), 25);
        }
    }
}

TEST_F(HookedConversion, StopHookOnFrameTenEndsTheCalls)
{
    TFFmpegVCL vcl;
    std::vector<THookInfo> calls;
    std::vector<TRGBPicture> pictures; // the hook's picture is reused from call to call
    vcl.OnCustomHook = [&](TFFBaseComponent *, PHookInfo info) {
        calls.push_back(*info);
        pictures.push_back(*info->Bitmap);
        info->StopHook = info->FrameNumber == 10;
    };
    TOutputOptions o;
    o.VideoHook = true;
    const TTerminateInfo end = convert(vcl, patternClip(), outPath("stop.mkv"), o);
    EXPECT_TRUE(end.Finished);
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    ASSERT_EQ(calls.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(calls[i].FrameNumber, i + 1);
        EXPECT_EQ(calls[i].PTS, i * 40000); // microseconds at 25 pictures a second
        EXPECT_EQ(calls[i].TaskIndex, 0);
        EXPECT_EQ(pictures[i].Width(), ClipWidth);
        EXPECT_EQ(pictures[i].Height(), ClipHeight);
    }
    EXPECT_EQ(DecodedVideoFrames(outPath("stop.mkv")), 25);
}

TEST_F(HookedConversion, DeinterlaceSmoothsTheFieldsTogether)
{
    const std::vector<QByteArray> source = decodedLuma(combedClip());
    ASSERT_FALSE(source.empty());
    ASSERT_GT(meanLineStep(source.front()), 200);
    TFFmpegVCL vcl;
    TOutputOptions o;
    o.ExtOptions = QStringLiteral("deinterlace=1");
    const TTerminateInfo end = convert(vcl, combedClip(), outPath("smooth.mkv"), o);
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    const std::vector<QByteArray> output = decodedLuma(outPath("smooth.mkv"));
    ASSERT_EQ(output.size(), source.size());
    for (const QByteArray &picture : output)
        EXPECT_LT(meanLineStep(picture), 20);
    EXPECT_EQ(linesEqualTo(QStringLiteral("Deinterlacing failed.")), 0);
}

// Copied video is never decoded, so nothing could hook or preview it.
TEST_F(HookedConversion, StreamCopyRefusesHooksAndPreviewsAtRunStart)
{
    struct Case
    {
        const char *name;
        std::function<void(TFFmpegVCL &, TOutputOptions &)> setUp;
        const char *message; // empty: the copy succeeds
        // clang-format off
    } cases[] = {
        {"nothing", [](TFFmpegVCL &, TOutputOptions &) {}, ""},
        {"picture hook", [](TFFmpegVCL &vcl, TOutputOptions &o) { o.VideoHook = true; vcl.OnCustomHook = invert; }, "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {"module", [](TFFmpegVCL &, TOutputOptions &o) { o.ExtOptions = QStringLiteral("vhook=") + QString::fromStdString(invertModulePath()); }, "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {"preview window", [](TFFmpegVCL &vcl, TOutputOptions &) { vcl.SetPreview(true); }, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {"preview pictures", [](TFFmpegVCL &vcl, TOutputOptions &) { vcl.SetPreviewBitmap(true); vcl.OnPreviewBitmap = [](TFFBaseComponent *, const TPreviewInfo &) {}; }, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFFmpegVCL vcl;
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("copy");
        c.setUp(vcl, o);
        const QString out = outPath(QString::fromLatin1(c.name).replace(' ', '_') + ".mkv");
        const TTerminateInfo end = convert(vcl, patternClip(), out, o);
        EXPECT_EQ(end.Exception, *c.message != 0);
        EXPECT_EQ(end.ExceptionMsg, QString::fromLatin1(c.message));
    }
}

TEST_F(HookedConversion, PreviewPicturesAboutTenASecondAtTheEncoderSize)
{
    TFFmpegVCL vcl;
    std::vector<TPreviewInfo> previews;
    std::vector<QSize> sizes;
    vcl.SetPreviewBitmap(true);
    vcl.OnPreviewBitmap = [&](TFFBaseComponent *, const TPreviewInfo &info) {
        previews.push_back(info);
        sizes.push_back(QSize(info.Bitmap->Width(), info.Bitmap->Height()));
    };
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.FrameSize = QStringLiteral("160x120");
    // At the source's own pace: two seconds take two seconds.
    o.ExtOptions = QStringLiteral("re=1");
    const TTerminateInfo end = convert(vcl, twoSecondClip(), outPath("bitmaps.avi"), o);
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    // 50 pictures, one at most every 100 ms: every third one, 17 in two seconds.
    EXPECT_GE(previews.size(), 8u);
    EXPECT_LE(previews.size(), 21u);
    ASSERT_FALSE(previews.empty());
    EXPECT_EQ(previews.front().FrameNumber, 1);
    EXPECT_EQ(previews.front().PTS, 0);
    for (std::size_t i = 0; i < previews.size(); ++i) {
        EXPECT_EQ(sizes[i], QSize(160, 120));
        EXPECT_EQ(previews[i].TaskIndex, 0);
        if (i > 0) {
            EXPECT_GT(previews[i].FrameNumber, previews[i - 1].FrameNumber);
            EXPECT_GT(previews[i].PTS, previews[i - 1].PTS);
        }
    }
}

// A handler that turns the previews off runs in the main thread while the worker waits for it:
// it must neither wait for the worker nor see another picture.
TEST_F(HookedConversion, PreviewHandlerMayTurnThePreviewsOffFromAWorker)
{
    TFFmpegVCL vcl;
    record(vcl);
    int previews = 0;
    vcl.SetPreviewBitmap(true);
    vcl.OnPreviewBitmap = [&](TFFBaseComponent *, const TPreviewInfo &) {
        ++previews;
        vcl.SetPreviewBitmap(false);
    };
    ASSERT_EQ(vcl.AddTask(twoSecondClip()), 0) << vcl.LastErrorMessage().toStdString();
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    ASSERT_TRUE(vcl.SetOutputFile(0, outPath("off.avi"), &o));
    vcl.StartTask(1);
    ASSERT_TRUE(waitForBatchEnd());
    EXPECT_FALSE(m_terminates.front().Exception) << m_terminates.front().ExceptionMsg.toStdString();
    EXPECT_EQ(previews, 1);
}

TEST_F(HookedConversion, PreviewWindowAtTheEncoderSizeAndClosingItStopsThePreview)
{
    const WidgetPreviews widgets;
    TFFmpegVCL vcl;
    vcl.SetPreview(true);
    vcl.SetProgressInterval(100);
    std::set<QWidget *> seen;
    QPointer<QWidget> first;
    QSize size;
    QString caption;
    bool stayOnTop = false;
    int shownAfterClose = 0;
    // Progress arrives between pictures, in this thread, like a user's click.
    vcl.OnProgress = [&](TFFBaseComponent *, PProgressInfo) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->windowType() != Qt::Tool)
                continue;
            seen.insert(w);
            if (!first) {
                first = w;
                size = w->size();
                caption = w->windowTitle();
                stayOnTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                w->close();
            } else {
                ++shownAfterClose;
            }
        }
    };
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.FrameSize = QStringLiteral("160x120");
    o.ExtOptions = QStringLiteral("re=1");
    const TTerminateInfo end = convert(vcl, twoSecondClip(), outPath("window.avi"), o);
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(shownAfterClose, 0);
    EXPECT_EQ(size, QSize(160, 120));
    EXPECT_TRUE(stayOnTop);
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(caption).hasMatch())
        << caption.toStdString();
    EXPECT_EQ(DecodedVideoFrames(outPath("window.avi")), 50);
}

// Without a window system the task converts as it would without the preview, and says once why
// no window came.
TEST_F(HookedConversion, PreviewWindowAskedForWhereNoneCanBeShown)
{
    TFFmpegVCL vcl;
    vcl.SetPreview(true);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    const TTerminateInfo end = convert(vcl, patternClip(), outPath("nowindow.avi"), o);
    EXPECT_TRUE(end.Finished);
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    EXPECT_EQ(linesEqualTo(QStringLiteral("[task 0 output 0:0 video] No preview window: this "
                                          "program cannot show windows")),
              1)
        << m_lines.join('\n').toStdString();
    EXPECT_EQ(DecodedVideoFrames(outPath("nowindow.avi")), 25);
}
