#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "ffplay.h"
#include "playerfixtures.h"

#include <QFile>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A player in a shown 320 x 240 host widget, with its states and log lines recorded.
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(LoadMediaLibrarySet(PlayerLibraries, QString(), &error)) << error.toStdString();
        host.resize(320, 240);
        host.show();
        player.OnState = [this](TCustomPlayer *, TPlayState state) { states.push_back(state); };
        DefaultLogger()->OnLog = [this](TFFBaseComponent *, std::uint32_t, TLogLevel,
                                        const QString &text) {
            std::lock_guard<std::mutex> guard(logLock);
            log += text + QLatin1Char('\n');
        };
    }
    void TearDown() override
    {
        player.Close(true);
        DefaultLogger()->OnLog = nullptr;
    }

    QString Path(const char *name)
    {
        const QString path = Fixture(QString::fromLatin1(name));
        EXPECT_FALSE(path.isEmpty()) << "cannot make " << name;
        return path;
    }
    int Count(TPlayState state) const
    {
        return int(std::count(states.begin(), states.end(), state));
    }
    bool WaitState(TPlayState state, int timeoutMs)
    {
        return WaitUntil([&] { return Count(state) > 0; }, timeoutMs);
    }
    QString Log()
    {
        std::lock_guard<std::mutex> guard(logLock);
        return log;
    }
    // The share of the host's pixels that are not black.
    double Lit()
    {
        const QImage image = host.grab().toImage();
        int lit = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                lit += (image.pixel(x, y) & 0xFFFFFF) != 0;
        return double(lit) / ((image.height() / 4) * (image.width() / 4));
    }

    QWidget host;
    VUDIdeziz player;
    std::vector<TPlayState> states; // main thread only
    std::mutex logLock;
    QString log;
};

} // namespace

// First in this file: in a process of its own (as the test runner starts it) nothing is loaded.
TEST(PlayerWithoutLibraries, OpenFailsAndStartsNothing)
{
    if (TFFmpegLoader::Instance().LibrariesLoaded(PlayerLibraries))
        GTEST_SKIP() << "libraries already loaded in this process";
    VUDIdeziz player;
    EXPECT_FALSE(player.Open(QStringLiteral("/nonexistent.mp4"), nullptr, false));
    EXPECT_EQ(player.LastErrorMessage(), QStringLiteral("libav or libsdl not loaded."));
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.Version(), QStringLiteral("2.3"));
}

TEST_F(PlayerTest, OpenPausedShowsTwoPicturesAndPausesOnce)
{
    std::atomic<int> hooked{0};
    player.SetHook(true);
    player.OnHook = [&](TCustomPlayer *, QImage &, std::int64_t) { ++hooked; };
    std::int64_t duration = 0;
    int frameWidth = 0;
    player.OnFileOpen = [&](TCustomPlayer *, std::int64_t d, int w, int, int &, int &) {
        duration = d;
        frameWidth = w;
    };
    ASSERT_TRUE(player.Open(Path("av.mp4"), &host, true))
        << player.LastErrorMessage().toStdString();
    EXPECT_NEAR(double(duration), 2e6, 1e5);
    EXPECT_EQ(frameWidth, 320);
    ASSERT_TRUE(WaitState(psPause, 5000));
    Pump(600);
    EXPECT_EQ(hooked.load(), 2);
    EXPECT_EQ(Count(psPause), 1);
    EXPECT_EQ(Count(psPlay), 1);
    EXPECT_EQ(player.State(), psPause);
    EXPECT_TRUE(player.IsPaused());
    EXPECT_GT(Lit(), 0.5); // the first picture is on the host

    player.Close(true);
    EXPECT_FALSE(player.IsOpen());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), psStop);
}

// A phone's video stored landscape with a quarter turn beside it plays and snapshots upright:
// the stored left half (red) is the top.
TEST_F(PlayerTest, TurnedVideoIsShownUpright)
{
    const QString portrait = ScratchPath(QStringLiteral("portrait.mp4"));
    QFile::remove(portrait);
    ASSERT_TRUE(QFile::copy(Path("landscape.mp4"), portrait));
    ASSERT_TRUE(SetMp4Rotation(portrait, 90));
    ASSERT_TRUE(player.Open(portrait, &host, true));
    ASSERT_TRUE(WaitState(psPause, 10000));
    std::int64_t pts = -1;
    QImage frame;
    ASSERT_TRUE(WaitUntil(
        [&] {
            frame = player.CurrentFrame(pts);
            return pts >= 0 && !frame.isNull();
        },
        10000));
    ASSERT_EQ(frame.size(), QSize(96, 160));
    const QColor top = frame.pixelColor(48, 20), bottom = frame.pixelColor(48, 140);
    EXPECT_GT(top.red(), 200) << top.name().toStdString();
    EXPECT_LT(top.blue(), 60) << top.name().toStdString();
    EXPECT_GT(bottom.blue(), 200) << bottom.name().toStdString();
    EXPECT_LT(bottom.red(), 60) << bottom.name().toStdString();
}

// A machine too busy to show the opening pictures in time: a slow hook makes each one due
// long before it is queued. Paused, nothing would replace a dropped last picture, so one of
// them must stay on screen.
TEST_F(PlayerTest, OpenPausedShowsAPictureThatComesLate)
{
    player.SetHook(true);
    player.OnHook = [](TCustomPlayer *, QImage &, std::int64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    };
    ASSERT_TRUE(player.Open(Path("av.mp4"), &host, true));
    ASSERT_TRUE(WaitState(psPause, 30000));
    std::int64_t pts = -1;
    EXPECT_TRUE(WaitUntil(
        [&] {
            player.CurrentFrame(pts);
            return pts > 0;
        },
        30000))
        << pts;
    EXPECT_LE(pts, 200000); // the second picture, or the third when the second was skipped
    EXPECT_TRUE(player.IsPaused());
    EXPECT_TRUE(WaitUntil([&] { return Lit() > 0.5; }, 30000));
}

TEST_F(PlayerTest, SeekWhilePausedShowsTheNewPlaceAndStaysPaused)
{
    ASSERT_TRUE(player.Open(Path("av.mp4"), &host, true));
    ASSERT_TRUE(WaitState(psPause, 5000));
    player.Seek(0, true, 1000000);
    std::int64_t pts = -1;
    EXPECT_TRUE(WaitUntil(
        [&] {
            player.CurrentFrame(pts);
            return pts >= 900000;
        },
        3000));
    EXPECT_NEAR(double(pts), 1e6, 1e5);
    Pump(300);
    EXPECT_TRUE(player.IsPaused());
    EXPECT_EQ(player.State(), psPause);
    EXPECT_EQ(Count(psResume), 0);

    // Back to the start: the range seek cannot serve position 0, the plain seek does.
    player.Seek(0, true, 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            player.CurrentFrame(pts);
            return pts >= 0 && pts < 100000;
        },
        3000))
        << pts << "\n"
        << Log().toStdString();
    EXPECT_EQ(Log().count(QStringLiteral("error while seeking")), 0);
}

TEST_F(PlayerTest, PlaysToTheEndAndReportsPositions)
{
    // Shared with the handler: closing the player in TearDown may still deliver a position after
    // this body has returned.
    const auto reported = std::make_shared<std::vector<std::int64_t>>();
    player.OnPosition = [reported](TCustomPlayer *, std::int64_t pts) { reported->push_back(pts); };
    const std::vector<std::int64_t> &positions = *reported;
    ASSERT_TRUE(player.Open(Path("av.mp4"), &host, false));
    EXPECT_TRUE(WaitUntil([&] { return player.CurrentPosition() > 1000000; }, 4000));
    // Audio leads; the pictures follow it closely once playback has settled. The median is
    // taken so that a busy machine's single late wake-up does not count as drift.
    std::vector<double> differences;
    for (int i = 0; i < 11 && player.State() != psEnd; ++i) {
        differences.push_back(std::fabs(player.ClockDifference()));
        Pump(40);
    }
    ASSERT_FALSE(differences.empty());
    std::sort(differences.begin(), differences.end());
    EXPECT_LT(differences[differences.size() / 2], 0.040);
    ASSERT_TRUE(WaitState(psEnd, 5000));
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_NEAR(double(positions.back()), 2e6, 1.5e5);
    EXPECT_TRUE(player.IsOpen()); // the end keeps the playback open for a seek
}

TEST_F(PlayerTest, AudioOnlyFileShowsItsWaveFormAndHasNoFrame)
{
    player.SetMute(true);
    ASSERT_TRUE(player.Open(Path("tone.wav"), &host, false));
    std::int64_t pts = 0;
    EXPECT_TRUE(player.CurrentFrame(pts).isNull());
    EXPECT_EQ(pts, -1);
    // Muted: silence goes out, but the clock runs with the decoded audio.
    Pump(1000);
    EXPECT_GT(player.CurrentPosition(), 500000);
    EXPECT_LT(player.CurrentPosition(), 1600000);
    const double lit = Lit();
    EXPECT_GT(lit, 0.0);
    EXPECT_LT(lit, 0.5);
    EXPECT_TRUE(WaitState(psEnd, 4000));
}

TEST_F(PlayerTest, OpeningErrors)
{
    const QString subs = Path("subs.srt");
    const QString missing = ScratchPath(QStringLiteral("missing.mp4"));
    struct Case
    {
        QString file;
        QString message;
        // clang-format off
    } cases[] = {
        {subs, subs + QStringLiteral(": could not open codecs, no stream to play.")},
        {missing, missing + QStringLiteral(": No such file or directory")},
    };
    // clang-format on
    for (const Case &c : cases) {
        EXPECT_FALSE(player.Open(c.file, &host, false));
        EXPECT_EQ(player.LastErrorMessage(), c.message);
        EXPECT_FALSE(player.IsOpen());
    }
    // A failed open leaves the player usable.
    EXPECT_TRUE(player.Open(Path("tone.wav"), &host, true));
}

TEST_F(PlayerTest, OddPictureSizeAndHookRules)
{
    QSize hookedSize;
    std::atomic<int> mode{0}; // 0 record, 1 paint red, 2 throw
    player.SetHook(true);
    player.OnHook = [&](TCustomPlayer *, QImage &bitmap, std::int64_t) {
        hookedSize = bitmap.size();
        if (mode == 1)
            bitmap.fill(Qt::red);
        else if (mode == 2)
            throw std::runtime_error("boom");
    };
    struct Case
    {
        int mode;
        bool red;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const Case &c : cases) {
        mode = c.mode;
        ASSERT_TRUE(player.Open(Path("odd.mkv"), &host, true));
        ASSERT_TRUE(WaitUntil([&] { return player.State() == psPause; }, 5000))
            << "mode " << c.mode << " state " << player.State() << " open " << player.IsOpen();
        std::int64_t pts = -1;
        QImage frame;
        ASSERT_TRUE(WaitUntil(
            [&] {
                frame = player.CurrentFrame(pts);
                return pts >= 0;
            },
            3000));
        EXPECT_EQ(hookedSize, QSize(320, 240));   // overlays have even sizes
        EXPECT_EQ(frame.size(), QSize(321, 241)); // snapshots the decoder's size
        const QColor centre = frame.pixelColor(100, 100);
        const bool red = centre.red() > 200 && centre.green() < 60 && centre.blue() < 60;
        EXPECT_EQ(red, c.red) << "mode " << c.mode;
        player.Close(true);
    }
    EXPECT_TRUE(Log().contains(QStringLiteral("Error occurs OnHook: boom")));
}

// The scaler writes whole blocks of pixels: widths that are not a multiple of its block ran
// past the end of the picture's memory (568 x 320 corrupted the heap). One full cycle of 16
// widths, odd heights among them, through the hook (both directions) and the snapshot.
TEST_F(PlayerTest, SnapshotAndHookOfEveryWidthAcrossAScalerBlock)
{
    std::atomic<int> hooked{0};
    player.SetHook(true);
    player.OnHook = [&](TCustomPlayer *, QImage &, std::int64_t) { ++hooked; };
    for (int width = 560; width <= 576; ++width) {
        const int height = width % 2 ? 241 : 320;
        SCOPED_TRACE(width);
        hooked = 0;
        const QString name = QStringLiteral("h264-%1x%2.mov").arg(width).arg(height);
        const QString file = Path(qPrintable(name));
        ASSERT_TRUE(player.Open(file, &host, true)) << player.LastErrorMessage().toStdString();
        std::int64_t pts = -1;
        QImage frame;
        ASSERT_TRUE(WaitUntil(
            [&] {
                frame = player.CurrentFrame(pts);
                return pts >= 0;
            },
            5000));
        ASSERT_EQ(frame.size(), QSize(width, height));
        EXPECT_GT(hooked.load(), 0);
        // The last column of the shown picture (of even size) holds its own colours, not the
        // black the bitmap starts as.
        const int last = (width & ~1) - 1;
        int lit = 0;
        for (int y = 0; y < height; ++y)
            lit += (frame.pixel(last, y) & 0xFFFFFF) != 0;
        EXPECT_GT(lit, height / 2);
        player.Close(true);
    }
}

TEST_F(PlayerTest, TruncatedAndVanishingFilesEndThePlayback)
{
    ASSERT_TRUE(player.Open(Path("truncated.ts"), &host, false));
    EXPECT_TRUE(WaitState(psEnd, 6000));
    EXPECT_GT(player.CurrentPosition(), 500000);
    player.Close(true);

    states.clear();
    const QString copy = ScratchPath(QStringLiteral("vanishing.ts"));
    ASSERT_TRUE(QFile::copy(Path("av.ts"), copy));
    ASSERT_TRUE(player.Open(copy, &host, false));
    Pump(300);
    QFile::resize(copy, 0);
    QFile::remove(copy);
    EXPECT_TRUE(WaitState(psEnd, 6000));
    player.Close(true);
    EXPECT_EQ(states.back(), psStop);
}

TEST_F(PlayerTest, OpeningASecondFileClosesTheFirst)
{
    ASSERT_TRUE(player.Open(Path("av.mp4"), &host, false));
    Pump(300);
    ASSERT_TRUE(player.Open(Path("tone.wav"), &host, false));
    EXPECT_EQ(player.FileName(), Fixture(QStringLiteral("tone.wav")));
    EXPECT_EQ(Count(psStop), 1); // the first playback's end
    EXPECT_TRUE(WaitUntil([&] { return Count(psPlay) == 2; }, 3000));
    Pump(300);
    EXPECT_GT(player.CurrentPosition(), 0);
    player.Close(true);
    EXPECT_EQ(Count(psStop), 2);
}

TEST_F(PlayerTest, OwnWindowWithoutHost)
{
    ASSERT_TRUE(player.Open(Path("av.mp4"), nullptr, true));
    ASSERT_TRUE(WaitState(psPause, 5000));
    QWidget *window = player.OutputWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZIRivodu"));
    EXPECT_TRUE(WaitUntil([&] { return window->isVisible(); }, 2000));
    EXPECT_EQ(window->size(), QSize(320, 240));
    player.Close(true);
    EXPECT_FALSE(player.OutputWindow());
}

TEST_F(PlayerTest, AspectRatioPlacesThePictureOnTheHost)
{
    // A 320 x 240 picture on a 320 x 240 host; rows 5 and 235 lie in the bands a wider
    // display aspect leaves black.
    ASSERT_TRUE(player.Open(Path("av.mp4"), &host, true));
    ASSERT_TRUE(WaitState(psPause, 5000));
    struct Case
    {
        float aspect;
        bool bandsBlack;
    } cases[] = {{2.0f, true}, {-1.0f, false}, {0.0f, false}, {4.0f, true}};
    for (const Case &c : cases) {
        player.SetAspectRatio(c.aspect);
        const bool placed = WaitUntil(
            [&] {
                const QImage image = host.grab().toImage();
                const bool top = (image.pixel(160, 5) & 0xFFFFFF) == 0;
                const bool bottom = (image.pixel(160, 235) & 0xFFFFFF) == 0;
                const bool middle = (image.pixel(160, 120) & 0xFFFFFF) != 0;
                return middle && top == c.bandsBlack && bottom == c.bandsBlack;
            },
            2000);
        EXPECT_TRUE(placed) << "aspect " << c.aspect;
    }
    EXPECT_TRUE(player.IsPaused()); // re-drawing does not resume
}

TEST_F(PlayerTest, FileOpenHandlerSizesTheOwnWindow)
{
    player.OnFileOpen = [](TCustomPlayer *, std::int64_t, int, int, int &w, int &h) {
        w = 400;
        h = 300;
    };
    ASSERT_TRUE(player.Open(Path("av.mp4"), nullptr, true));
    ASSERT_TRUE(WaitState(psPause, 5000));
    QWidget *window = player.OutputWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(WaitUntil([&] { return window->size() == QSize(400, 300); }, 2000));
    EXPECT_EQ(player.ScreenWidth(), 400);
}

// A stream whose pictures change from 320 x 240 4:2:0 to 160 x 120 4:2:2 half-way: each part
// fills the host, and no picture on screen mixes the two or misplaces a part's colours.
TEST_F(PlayerTest, PictureSizeChangeMidStreamFillsTheHost)
{
    enum Colour { Black, Red, Lime, Blue, Yellow, Other };
    auto classify = [](QRgb p) {
        const bool r = qRed(p) > 180, g = qGreen(p) > 180, b = qBlue(p) > 180;
        const bool r0 = qRed(p) < 70, g0 = qGreen(p) < 70, b0 = qBlue(p) < 70;
        if (r0 && g0 && b0)
            return Black;
        if (r && g0 && b0)
            return Red;
        if (g && r0 && b0)
            return Lime;
        if (b && r0 && g0)
            return Blue;
        if (r && g && b0)
            return Yellow;
        return Other;
    };
    enum Seen { None = 0, First = 1, Second = 2, Mixed = 4 };
    // Which part the host shows whole (the halves meet at row 120), None before any picture.
    auto shown = [&] {
        const QImage image = host.grab().toImage();
        const Colour top = classify(image.pixel(2, 2));
        const Colour bottom = classify(image.pixel(2, image.height() - 3));
        if (top == Black && bottom == Black)
            return None;
        for (int y = 2; y < image.height(); y += 6)
            for (int x = 2; x < image.width(); x += 6)
                if (std::abs(y - 120) > 6 &&
                    classify(image.pixel(x, y)) != (y < 120 ? top : bottom))
                    return Mixed;
        if (top == Red && bottom == Lime)
            return First;
        if (top == Blue && bottom == Yellow)
            return Second;
        return Mixed;
    };

    ASSERT_TRUE(player.Open(Path("sized.mkv"), &host, false));
    int seen = None;
    EXPECT_TRUE(WaitUntil(
        [&] {
            seen |= shown();
            return player.State() == psEnd;
        },
        8000));
    EXPECT_EQ(seen, First | Second) << Log().toStdString();
    std::int64_t pts = -1;
    const QImage last = player.CurrentFrame(pts);
    EXPECT_EQ(last.size(), QSize(160, 120));
    EXPECT_EQ(classify(last.pixel(80, 20)), Blue);
    EXPECT_EQ(classify(last.pixel(80, 100)), Yellow);

    // Back into the first part: its size again, no picture of the second left over.
    player.Pause();
    player.Seek(0, true, 500000);
    EXPECT_TRUE(
        WaitUntil([&] { return player.CurrentFrame(pts).size() == QSize(320, 240); }, 3000));
    EXPECT_TRUE(WaitUntil([&] { return shown() == First; }, 3000));
}

// Open and Close serve the main thread's hand-overs while they wait, so a handler (a timer, an
// event of the player) may call them again in the middle of them. Every order of these calls
// must be safe, and the newest request must be the one in force at the end.
TEST_F(PlayerTest, CallsMadeWhileOpeningOrClosingAreSafeAndTheNewestWins)
{
    const QStringList files = {Path("av.mp4"), Path("tone.wav")};
    const unsigned seed = qEnvironmentVariableIsSet("VCONV_PLAYER_SEED")
                              ? qgetenv("VCONV_PLAYER_SEED").toUInt()
                              : unsigned(std::random_device{}());
    std::printf("seed %u\n", seed);
    std::fflush(stdout);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    QString wanted; // the newest file asked for; empty after a Close
    int calls = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++calls;
        if (random() % 4 == 0) {
            player.Close(random() % 2 == 0);
            wanted.clear();
        } else {
            wanted = files[int(random() % 2)];
            player.Open(wanted, &host, random() % 2 == 0);
        }
    });
    timer.start();
    while (calls < 80)
        Pump(20);
    timer.stop();
    // One more call from outside any handler settles whatever the last nested one asked for.
    if (wanted.isEmpty()) {
        player.Close(true);
        EXPECT_FALSE(player.IsOpen());
    } else {
        ASSERT_TRUE(player.Open(wanted, &host, true)) << player.LastErrorMessage().toStdString();
        EXPECT_EQ(player.FileName(), wanted);
        EXPECT_TRUE(player.IsPaused());
    }
}

// Pausing, resuming and seeking mixed into the opens and closes above, again from handlers that
// run inside the waits of the calls in progress: a seek that waits serves hand-overs too, and an
// open or close inside it must not free the playback the seek is still waiting on. The seed
// repeats a run (VCONV_PLAYER_SEED).
TEST_F(PlayerTest, EveryCallInAnyOrderAtSpeed)
{
    const QStringList files = {Path("av.mp4"), Path("tone.wav"), Path("av.ts")};
    const unsigned seed = qEnvironmentVariableIsSet("VCONV_PLAYER_SEED")
                              ? qgetenv("VCONV_PLAYER_SEED").toUInt()
                              : unsigned(std::random_device{}());
    std::printf("seed %u\n", seed);
    std::fflush(stdout);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const auto chance = [&](int n) { return random() % unsigned(n) == 0; };
    QString wanted;
    int calls = 0;
    QTimer timer;
    timer.setInterval(3);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++calls;
        switch (random() % 8) {
        case 0:
            player.Close(chance(2));
            wanted.clear();
            break;
        case 1:
            wanted = files[int(random() % unsigned(files.size()))];
            player.Open(wanted, &host, chance(2));
            break;
        case 2:
            player.Pause();
            break;
        case 3:
            player.Resume();
            break;
        case 4:
            player.TogglePause();
            break;
        case 5: {
            std::int64_t pts = 0;
            player.CurrentFrame(pts);
            break;
        }
        default: {
            const int flags[] = {0, 1, 4, 5};
            // Before the start and past the end too.
            player.Seek(flags[random() % 4], chance(2), std::int64_t(random() % 2400000) - 200000);
            break;
        }
        }
    });
    timer.start();
    while (calls < 300)
        Pump(20);
    timer.stop();
    std::printf("%d calls\n", calls);
    if (wanted.isEmpty())
        wanted = files[0];
    ASSERT_TRUE(player.Open(wanted, &host, false)) << player.LastErrorMessage().toStdString();
    EXPECT_EQ(player.FileName(), wanted);
    player.Seek(0, true, 100000);
    player.Pause();
    EXPECT_TRUE(player.IsPaused());
    player.Close(true);
    EXPECT_FALSE(player.IsOpen());
}
