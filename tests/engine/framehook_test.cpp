#include "framehookmodules.h"
#include "pictureconverter.h"

#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "ffrecords.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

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
    } cases[] = {
        {"mod.so a b", {"mod.so", "a", "b"}},
        {"mod.so   a  b ", {"mod.so", "a", "b"}},
        {"/my dir/mod.so|a b|c", {"/my dir/mod.so", "a b", "c"}},
        {"mod.so|", {"mod.so", ""}},
        {"", {}},
    };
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
    EXPECT_TRUE(m_lines.contains(QString("Failed to Configure %1").arg(QString::fromStdString(invertModulePath()))))
        << m_lines.join('\n').toStdString();
    // A library without the entry points (the C run-time is always there).
    EXPECT_FALSE(modules.Add("libc.so.6"));
    EXPECT_TRUE(m_lines.contains("Failed to find Process entrypoint in libc.so.6"));
    EXPECT_FALSE(modules.InUse());
}

TEST_F(FrameHookTest, PictureConverterRoundTripKeepsThePicture)
{
    AVFrame *frame = makeFrame(AV_PIX_FMT_YUV420P, 64, 48, 128);
    TPictureConverter converter;
    ASSERT_TRUE(converter.ToRGB(frame));
    QImage &picture = converter.Picture();
    EXPECT_EQ(picture.size(), QSize(64, 48));
    EXPECT_EQ(picture.format(), QImage::Format_BGR888);
    picture.invertPixels();
    ASSERT_TRUE(converter.FromRGB(frame));
    // Mid grey stays close to mid grey when inverted; a white picture would not.
    EXPECT_NEAR(frame->data[0][10 * frame->linesize[0] + 10], 128, 8);
    picture.fill(Qt::white);
    ASSERT_TRUE(converter.FromRGB(frame));
    EXPECT_GE(frame->data[0][10 * frame->linesize[0] + 10], 230);
    ff::av_frame_free(&frame);
}

TEST(PreviewCaption, FormatsHoursMinutesSecondsMilliseconds)
{
    EXPECT_EQ(FormatPreviewCaption((3600 + 120 + 3) * 1000000LL + 4000), "01:02:03.004");
    EXPECT_EQ(FormatPreviewCaption(0), "00:00:00.000");
    EXPECT_EQ(FormatPreviewCaption(NoTimeValue), "N/A");
}
