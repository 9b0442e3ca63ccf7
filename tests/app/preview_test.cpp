// The preview panel of the main window with a real generated clip, and the snapshot files: their
// names and the four encodings, each read back.
#include "apppaths.h"
#include "ffmpegloader.h"
#include "form1.h"
#include "inifile.h"
#include "joblistview.h"
#include "previewpanel.h"
#include "snapshotsound.h"
#include "snapshotwriter.h"
#include "testsupport.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QMenu>
#include <QProcess>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

void Touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Four flat quarters, so that each encoding can be checked for size, orientation and colour
// order. Odd sizes make BMP rows need padding.
QImage Quarters(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const QColor c = !bottom ? (right ? QColor(0, 200, 0) : QColor(220, 20, 20))
                                     : (right ? QColor(255, 255, 255) : QColor(20, 30, 210));
            image.setPixelColor(x, y, c);
        }
    return image;
}

int Distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

TEST(SnapshotNames, FirstFreeNumberPerTypeAndSource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QDir::toNativeSeparators(dir.path());
    const QString clip = QStringLiteral("/videos/clip.avi");
    const auto name = [&](const QString &source, const char *type) {
        return QFileInfo(NextSnapshotName(folder, source, QString::fromLatin1(type))).fileName();
    };

    EXPECT_EQ(name(clip, "JPG"), QStringLiteral("clip_1.jpg"));
    Touch(dir.filePath(QStringLiteral("clip_1.jpg")));
    EXPECT_EQ(name(clip, "JPG"), QStringLiteral("clip_2.jpg"));
    Touch(dir.filePath(QStringLiteral("clip_2.jpg")));
    // Another type and another source count on their own.
    EXPECT_EQ(name(clip, "PNG"), QStringLiteral("clip_1.png"));
    EXPECT_EQ(name(QStringLiteral("/videos/other.mp4"), "JPG"), QStringLiteral("other_1.jpg"));
    // A freed number is taken again before a higher one.
    QFile::remove(dir.filePath(QStringLiteral("clip_1.jpg")));
    EXPECT_EQ(name(clip, "JPG"), QStringLiteral("clip_1.jpg"));
    // Only the last extension goes; the name keeps its other dots.
    EXPECT_EQ(name(QStringLiteral("/videos/a.b.c.mkv"), "BMP"), QStringLiteral("a.b.c_1.bmp"));
    EXPECT_EQ(name(QStringLiteral("/videos/a.b.c.mkv"), "GIF"), QStringLiteral("a.b.c_1.gif"));
    EXPECT_EQ(QFileInfo(NextSnapshotName(folder, clip, QStringLiteral("JPG"))).absolutePath(),
              QFileInfo(dir.path()).absoluteFilePath());
}

TEST(SnapshotWriter, EachTypeReadsBackWithItsSizeAndColours)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = Quarters(37, 21);
    struct Case
    {
        const char *type;
        const char *readerFormat; // what the file's content says it is
        int tolerance;            // JPEG is lossy; GIF has a reduced palette
    };
    // clang-format off
    const Case cases[] = {
        {"BMP", "bmp", 0},
        {"JPG", "jpeg", 40},
        {"GIF", "gif", 8},
        {"PNG", "png", 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const QString type = QString::fromLatin1(c.type);
        const QString file = dir.filePath(QStringLiteral("clip_1") + SnapshotExtension(type));
        QString error;
        ASSERT_TRUE(WriteSnapshot(picture, file, type, &error)) << error.toStdString();
        QImageReader reader(file);
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), QByteArray(c.readerFormat));
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(back.size(), picture.size());
        // Quarter centres: away from the edges where JPEG's chroma blocks blur.
        for (const QPoint p : {QPoint(6, 4), QPoint(30, 4), QPoint(6, 16), QPoint(30, 16)})
            EXPECT_LE(Distance(back.pixel(p), picture.pixel(p)), c.tolerance)
                << "at " << p.x() << "," << p.y();
    }
}

TEST(SnapshotWriter, FailuresLeaveNoFileAndSaySo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const QString missingFolder = dir.filePath(QStringLiteral("gone/clip_1.png"));
    EXPECT_FALSE(WriteSnapshot(Quarters(8, 8), missingFolder, QStringLiteral("PNG"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missingFolder));

    error.clear();
    const QString empty = dir.filePath(QStringLiteral("clip_1.bmp"));
    EXPECT_FALSE(WriteSnapshot(QImage(), empty, QStringLiteral("BMP"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(SnapshotSound, PlaysWaveFilesOnlyAndWithoutWaiting)
{
    QString error;
    ASSERT_TRUE(LoadMediaLibrarySet(PlayerLibraries, QString(), &error)) << error.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile wave(QStringLiteral(VCONV_APP_DATA "/sounds/cam.wav"));
    ASSERT_TRUE(wave.open(QIODevice::ReadOnly));
    const QByteArray whole = wave.readAll();
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    };

    TSnapshotSound sound;
    EXPECT_TRUE(sound.Play(write("cam.wav", whole)));
    // A file cut short plays what it holds; what is no wave file is not played.
    EXPECT_TRUE(sound.Play(write("cut.wav", whole.left(whole.size() / 2))));
    EXPECT_FALSE(sound.Play(write("text.wav", "RIFF and nothing else")));
    EXPECT_FALSE(sound.Play(dir.filePath(QStringLiteral("missing.wav"))));
    EXPECT_EQ(sound.Plays(), 2);
    sound.Stop();
}

namespace {

// The main window in a program folder of its own: system.ini sends outputs and snapshots into
// the temporary folder, and the shutter sound is beside the "program".
class PreviewPanelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        s_clip = s_media->filePath(QStringLiteral("clip.avi"));
        // Long enough that playing never reaches three quarters within a wait of the test.
        QStringList args =
            QStringLiteral("-y -v error -f lavfi -i testsrc=size=320x240:rate=10 -f lavfi "
                           "-i sine=frequency=440:sample_rate=44100 -t 60 -c:v mpeg4 -q:v 6 "
                           "-c:a mp2")
                .split(QLatin1Char(' '));
        args << s_clip;
        if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0)
            s_clip.clear();
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_clip.isEmpty()) << "cannot make the clip with the ffmpeg program";
        ASSERT_TRUE(program.isValid());
        AppPaths::SetProgramFolder(program.path());
        snapshots = program.filePath(QStringLiteral("snaps"));
        const TIniFile ini(AppPaths::SettingsFile());
        ini.WriteString(QStringLiteral("OutPath"), QStringLiteral("OutPath"),
                        program.filePath(QStringLiteral("out")));
        ini.WriteString(QStringLiteral("SnapShot"), QStringLiteral("Dir"), snapshots);
        ini.WriteString(QStringLiteral("SnapShot"), QStringLiteral("Picture"),
                        QStringLiteral("JPG"));
        QDir().mkpath(program.filePath(QStringLiteral("sounds")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VCONV_APP_DATA "/sounds/cam.wav"),
                                program.filePath(QStringLiteral("sounds/cam.wav"))));

        form = std::make_unique<TForm1>();
        form->show();
        panel = form->PreviewPanel();
        list = form->JobList();
    }
    void TearDown() override
    {
        form.reset();
        AppPaths::SetProgramFolder(QString());
    }

    void AddRow(const QString &source)
    {
        list->AppendRow({QString(), QDir::toNativeSeparators(source), QStringLiteral("AVI"),
                         QStringLiteral("MP4"), QStringLiteral("0"), QString(),
                         QStringLiteral("准备")});
        list->Renumber();
    }
    void Click(const char *hint)
    {
        QToolButton *button = panel->Button(QString::fromUtf8(hint));
        ASSERT_NE(button, nullptr) << hint;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    VUDIdeziz &Player() { return form->Player(); }
    // The picture on screen and its time in microseconds.
    std::int64_t FrameTime()
    {
        std::int64_t pts = -1;
        Player().CurrentFrame(pts);
        return pts;
    }
    // Opening paused queues two pictures, the clip's first and, unless a busy machine made the
    // player skip one to catch up, its second, and shows them in turn; it comes to rest on the
    // later one. How soon depends on the machine's load, so only that end state is checked.
    bool OpenPausedAtStart()
    {
        const bool settled = WaitUntil(
            [&] {
                return Player().IsOpen() && Player().State() == psPause && Player().IsPaused() &&
                       FrameTime() >= ClipFrameInterval;
            },
            30000);
        const std::int64_t shown = FrameTime();
        EXPECT_LE(shown, 2 * ClipFrameInterval) << "the picture shown after opening paused";
        return settled && shown <= 2 * ClipFrameInterval;
    }
    // Whether the picture area, inside the frame's border, shows anything but black.
    bool ScreenLit()
    {
        QCoreApplication::processEvents();
        const QImage image = panel->Screen()->grab().toImage();
        for (int y = 4; y < image.height() - 4; y += 4)
            for (int x = 4; x < image.width() - 4; x += 4)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                    return true;
        return false;
    }
    QStringList Snapshots() const { return QDir(snapshots).entryList(QDir::Files, QDir::Name); }

    static constexpr std::int64_t ClipFrameInterval = 100000; // 10 pictures a second
    static QTemporaryDir *s_media;
    static QString s_clip;
    QTemporaryDir program;
    QString snapshots;
    std::unique_ptr<TForm1> form;
    TPreviewPanel *panel = nullptr;
    TJobListView *list = nullptr;
};

QTemporaryDir *PreviewPanelTest::s_media = nullptr;
QString PreviewPanelTest::s_clip;

} // namespace

TEST_F(PreviewPanelTest, SelectedRowPlaysPausesSeeksAndTakesSnapshots)
{
    AddRow(s_clip);
    list->SelectRow(0);
    EXPECT_EQ(form->PreviewFile(), QDir::toNativeSeparators(s_clip));
    ASSERT_TRUE(OpenPausedAtStart()) << form->DiagnosticLog().join('\n').toStdString();
    EXPECT_NEAR(double(form->PreviewDuration()), 60e6, 2e5);
    EXPECT_EQ(Player().WindowHandle(), panel->Screen());
    EXPECT_TRUE(WaitUntil([&] { return ScreenLit(); }));
    QSlider *bar = panel->SeekBar();
    EXPECT_EQ(bar->maximum(), bar->width());
    EXPECT_EQ(bar->value(), 0);

    // Two snapshots of the first picture, then one into the freed first number.
    Click("捕捉快照");
    Click("捕捉快照");
    EXPECT_EQ(Snapshots(),
              QStringList({QStringLiteral("clip_1.jpg"), QStringLiteral("clip_2.jpg")}));
    const QImage shot(QDir(snapshots).filePath(QStringLiteral("clip_1.jpg")));
    ASSERT_EQ(shot.size(), QSize(320, 240));
    std::int64_t pts = -1;
    const QImage shown = Player().CurrentFrame(pts);
    // The paused picture, through JPEG: close on average, sharp edges aside.
    int total = 0, samples = 0;
    for (int y = 8; y < 240; y += 16)
        for (int x = 8; x < 320; x += 16, ++samples)
            total += Distance(shot.pixel(x, y), shown.pixel(x, y));
    EXPECT_LT(total / samples, 16);
    EXPECT_EQ(
        form->StatusText(),
        QStringLiteral("已经为您捕获视频快照，您可以点击“快照设置”按钮打开快照目录查看图片。"));
    QFile::remove(QDir(snapshots).filePath(QStringLiteral("clip_1.jpg")));
    Click("捕捉快照");
    EXPECT_TRUE(QFileInfo::exists(QDir(snapshots).filePath(QStringLiteral("clip_1.jpg"))));
    EXPECT_TRUE(Player().IsPaused()); // a snapshot does not disturb the playback

    Click("播放");
    EXPECT_FALSE(Player().IsPaused());
    EXPECT_TRUE(WaitUntil([&] { return Player().CurrentPosition() > 200000; }));
    Click("暂停");
    EXPECT_TRUE(Player().IsPaused());
    EXPECT_EQ(Player().State(), psPause);
    EXPECT_LT(Player().CurrentPosition(), 5000000);

    Click("声音/静音");
    EXPECT_TRUE(Player().Mute());
    Click("声音/静音");
    EXPECT_FALSE(Player().Mute());

    // Pressing the bar plays, letting go at three quarters seeks there and plays on.
    const QPoint threeQuarters(bar->width() * 3 / 4, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, threeQuarters);
    EXPECT_FALSE(Player().IsPaused());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, threeQuarters);
    EXPECT_NEAR(bar->value(), bar->maximum() * 3 / 4, 2);
    EXPECT_TRUE(WaitUntil([&] { return Player().CurrentPosition() >= 40000000; }))
        << Player().CurrentPosition();
    EXPECT_LT(Player().CurrentPosition(), 50000000);
    EXPECT_FALSE(Player().IsPaused());

    // "停止" goes back to the first picture, paused.
    Click("停止");
    ASSERT_TRUE(OpenPausedAtStart());

    // Without a selected row it does nothing: the playing preview plays on.
    Click("播放");
    list->clearSelection();
    Click("停止");
    EXPECT_TRUE(Player().IsOpen());
    EXPECT_FALSE(Player().IsPaused());

    // A click on empty list space leaves no selection and closes the preview.
    list->SelectRow(0);
    ASSERT_TRUE(OpenPausedAtStart());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(10, list->viewport()->height() - 5));
    EXPECT_EQ(list->SelectedRow(), -1);
    EXPECT_FALSE(Player().IsOpen());
    EXPECT_TRUE(WaitUntil([&] { return !ScreenLit(); }));
    // So does a control-click that takes the selection off the row.
    list->SelectRow(0);
    ASSERT_TRUE(OpenPausedAtStart());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(list->SelectedRow(), -1);
    EXPECT_TRUE(WaitUntil([&] { return !Player().IsOpen(); }));

    // Nothing shown: the snapshot saves nothing and says nothing, but still puts a valid type
    // back into the settings.
    const TIniFile ini(AppPaths::SettingsFile());
    ini.WriteString(QStringLiteral("SnapShot"), QStringLiteral("Picture"), QStringLiteral("TIFF"));
    const QStringList before = Snapshots();
    form->statusBar()->clearMessage();
    Click("捕捉快照");
    EXPECT_EQ(Snapshots(), before);
    EXPECT_TRUE(form->StatusText().isEmpty());
    EXPECT_EQ(ini.ReadString(QStringLiteral("SnapShot"), QStringLiteral("Picture")),
              QStringLiteral("BMP"));

    // The settings button opens its menu where it is pressed.
    QTest::mousePress(panel->Button(QStringLiteral("快照设置")), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return form->SnapshotMenu()->isVisible(); }));
    form->SnapshotMenu()->hide();
}

// The bar follows the playback; while held it stays under the mouse, and the playback goes on
// from where it is let go. At the end the bar stands at the right, and "播放" plays the file
// again from the start.
TEST_F(PreviewPanelTest, SeekBarFollowsPlaybackAndDrags)
{
    AddRow(s_clip);
    list->SelectRow(0);
    ASSERT_TRUE(OpenPausedAtStart());
    QSlider *bar = panel->SeekBar();
    const auto valueAt = [&](std::int64_t us) {
        return int(bar->maximum() * us / form->PreviewDuration());
    };

    Click("播放");
    ASSERT_TRUE(WaitUntil([&] { return Player().CurrentPosition() > 2000000; }));
    EXPECT_TRUE(WaitUntil([&] { return bar->value() >= valueAt(2000000); })) << bar->value();

    const int y = bar->height() / 2;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, y));
    QTest::mouseMove(bar, QPoint(bar->width() / 3, y));
    QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
    QTest::qWait(500); // the bar's follower runs meanwhile and must leave it alone
    EXPECT_NEAR(bar->value(), bar->maximum() / 2, 2);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
    EXPECT_TRUE(WaitUntil([&] {
        const std::int64_t at = Player().CurrentPosition();
        return at >= 29000000 && at < 40000000 && !Player().IsPaused();
    })) << Player().CurrentPosition();
    EXPECT_TRUE(WaitUntil([&] { return bar->value() >= valueAt(30000000) - 2; })) << bar->value();

    const QPoint end(bar->width() - 1, y);
    QTest::mousePress(bar, Qt::LeftButton, {}, end);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    ASSERT_TRUE(WaitUntil([&] { return Player().State() == psEnd; }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return bar->value() == bar->maximum(); }));
    Click("播放");
    EXPECT_TRUE(WaitUntil([&] {
        const std::int64_t at = Player().CurrentPosition();
        return Player().IsOpen() && !Player().IsPaused() && Player().State() != psEnd && at > 0 &&
               at < 20000000;
    })) << Player().CurrentPosition();
}

TEST_F(PreviewPanelTest, RemovingClearingAndClosingEndTheShownFile)
{
    AddRow(s_clip);
    AddRow(s_clip);
    list->SelectRow(0);
    ASSERT_TRUE(OpenPausedAtStart());
    form->RemoveJob();
    EXPECT_FALSE(Player().IsOpen());

    // The removal leaves no row selected; selecting the remaining row shows it.
    EXPECT_EQ(list->SelectedRow(), -1);
    list->SelectRow(0);
    ASSERT_TRUE(OpenPausedAtStart());
    form->ClearJobs();
    EXPECT_FALSE(Player().IsOpen());
    EXPECT_EQ(list->RowCount(), 0);

    // A source that cannot be opened leaves the panel closed and its reason in the log.
    const QString missing = program.filePath(QStringLiteral("missing.avi"));
    AddRow(missing);
    list->SelectRow(0);
    EXPECT_FALSE(Player().IsOpen());
    EXPECT_TRUE(form->DiagnosticLog().join('\n').contains(QFileInfo(missing).fileName()))
        << form->DiagnosticLog().join('\n').toStdString();

    // Closing the window while a file plays ends the playback before the window goes.
    AddRow(s_clip);
    list->SelectRow(1);
    ASSERT_TRUE(OpenPausedAtStart()) << form->DiagnosticLog().join('\n').toStdString();
    Click("播放");
    form->close();
    EXPECT_FALSE(Player().IsOpen());
}

// A user clicking from row to row faster than the player opens: every selection change arrives
// while the previous open still waits for its threads. 200 changes 20 ms apart, from a timer,
// which the waits serve (unlike clicks); the program must survive and end on the newest row.
TEST_F(PreviewPanelTest, QuickSelectionChangesEndOnTheNewestRow)
{
    QStringList sources;
    for (int i = 0; i < 4; ++i) {
        const QString copy = program.filePath(QStringLiteral("row%1.avi").arg(i));
        ASSERT_TRUE(QFile::copy(s_clip, copy));
        sources << copy;
        AddRow(copy);
    }
    const unsigned seed = unsigned(std::random_device{}());
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    int changes = 0, newest = -1;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (changes == 200)
            return;
        ++changes;
        int row = int(random() % 4);
        if (row == newest)
            row = (row + 1) % 4;
        newest = row;
        list->SelectRow(row);
    });
    timer.start();
    EXPECT_TRUE(WaitUntil([&] { return changes == 200; }, 120000));
    timer.stop();
    EXPECT_TRUE(WaitUntil([&] {
        return Player().IsOpen() && Player().State() == psPause &&
               Player().FileName() == QDir::toNativeSeparators(sources[newest]);
    }));
    EXPECT_EQ(form->PreviewFile(), QDir::toNativeSeparators(sources[newest]));
}
