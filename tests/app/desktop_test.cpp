// The main window as people use a converter today: files dropped on it or named on the command
// line, keys, a window that grows, the batch's time left and its end notice, Qt's dialogs in
// Chinese, readable text in every skin, the information window for files without a start time,
// the open dialog's last folder, and telling the user when the desktop cannot open something.
#include "appsupport.h"

#include "apppaths.h"
#include "appsettings.h"
#include "filedrop.h"
#include "joblistview.h"
#include "mediainfotext.h"
#include "notifier.h"
#include "previewpanel.h"
#include "shellopen.h"
#include "skins.h"
#include "timeleft.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <cmath>

using namespace AppTest;

namespace {

constexpr int BatchTimeoutMs = 120000;

// Records the notices instead of showing them on a desktop.
class TRecordingNotifier : public TBatchNotifier
{
public:
    explicit TRecordingNotifier(QStringList *texts)
        : m_texts(texts)
    {
    }
    bool Notify(const QString &title, const QString &text) override
    {
        *m_texts << title + QLatin1Char('|') + text;
        return true;
    }

private:
    QStringList *m_texts;
};

// Sends a drag of the given local paths onto target and drops it; returns whether the drag
// was accepted.
bool dropPaths(QWidget *target, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QStringList sources(TForm1 *main)
{
    QStringList out;
    for (int row = 0; row < main->JobList()->RowCount(); ++row)
        out << main->JobList()->Text(row, jcSource);
    return out;
}

// WCAG relative luminance and contrast ratio.
double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most frequent colour of an area: its background.
QRgb dominant(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > most)
            most = it.value(), best = it.key();
    return best;
}

// The contrast of the text drawn in an area against its background: the strongest contrast of
// any pixel with the most frequent colour. Text too faint to read has no pixel that stands out.
double textContrast(const QImage &area)
{
    const QRgb bg = dominant(area);
    double best = 1;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            best = std::max(best, contrast(area.pixel(x, y) | 0xff000000, bg));
    return best;
}

// Every visible, enabled widget of window that shows text, checked on a rendering of the whole
// window: "name: ratio" for each one under 4.5:1 (disabled controls are exempt, as in WCAG).
QStringList lowContrast(QWidget *window, const QString &skin)
{
    QStringList failures;
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || w->window() != window)
            continue;
        QRect area;
        QString what;
        QColor link;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().trimmed().isEmpty() || !label->pixmap().isNull())
                continue;
            area = label->rect();
            what = label->text().left(20);
            if (label->text().contains(QStringLiteral("<a ")))
                link = label->palette().color(QPalette::Link);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (button->text().trimmed().isEmpty())
                continue;
            area = button->rect().adjusted(3, 3, -3, -3); // inside the frame
            what = button->text().trimmed();
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            if (edit->text().isEmpty())
                continue;
            area = edit->rect().adjusted(3, 3, -3, -3);
            what = edit->text().left(20);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            if (combo->currentText().isEmpty())
                continue;
            area = combo->rect().adjusted(3, 3, -22, -3); // without the arrow
            what = combo->currentText();
        } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            if (!view->model() || view->model()->rowCount(view->rootIndex()) == 0)
                continue;
            // The text of the first row's first cell against the list's background; its icon,
            // the selection and the rows below are not asked about.
            const QModelIndex first = view->model()->index(0, 0, view->rootIndex());
            QRect cell = view->visualRect(first);
            if (first.data(Qt::DecorationRole).isValid())
                cell.setLeft(cell.left() + std::max(view->iconSize().width(), 16) + 8);
            area = QRect(QPoint(0, 0), view->viewport()->size()).intersected(cell);
            area.translate(view->viewport()->mapTo(w, QPoint(0, 0)));
            what = view->metaObject()->className() + QStringLiteral(" ") + view->objectName();
        } else {
            continue;
        }
        if (area.width() < 4 || area.height() < 4)
            continue;
        const QRect inWindow(w->mapTo(window, area.topLeft()), area.size());
        const QRect px(inWindow.topLeft() * ratio, inWindow.size() * ratio);
        const QImage part = shot.copy(px.intersected(shot.rect()));
        if (part.isNull())
            continue;
        const double r = textContrast(part);
        if (r < 4.5)
            failures << QStringLiteral("%1 %2 \"%3\": %4")
                            .arg(skin, window->objectName(), what)
                            .arg(r, 0, 'f', 2);
        if (link.isValid()) {
            // The links are drawn in the palette's link colour, and that colour is readable.
            bool drawn = false;
            for (int y = 0; y < part.height() && !drawn; ++y)
                for (int x = 0; x < part.width() && !drawn; ++x) {
                    const QColor c(part.pixel(x, y));
                    drawn = std::abs(c.red() - link.red()) + std::abs(c.green() - link.green()) +
                                std::abs(c.blue() - link.blue()) <
                            24;
                }
            const double l = contrast(link.rgb(), dominant(part));
            if (l < 4.5 || !drawn)
                failures << QStringLiteral("%1 %2 link %3: %4")
                                .arg(skin, window->objectName(), link.name())
                                .arg(l, 0, 'f', 2);
        }
    }
    return failures;
}

QStringList showAndCheck(QWidget *window, const QString &skin)
{
    window->show();
    QCoreApplication::processEvents();
    const QStringList failures = lowContrast(window, skin);
    window->hide();
    return failures;
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private:
    QString m_clip; // video and sound, Chinese name
    QString m_clip2;
    QString m_wav; // sound without a start time

private Q_SLOTS:
    void initTestCase()
    {
        PrepareFolders();
        QVERIFY(LoadQtTranslations());
        m_clip = MakeShortClip(QStringLiteral("拖放 片.mp4"));
        m_clip2 = MakeShortClip(QStringLiteral("second.avi"));
        m_wav = MakeClip(QStringLiteral("tone.wav"),
                         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1"});
        QVERIFY(!m_clip.isEmpty() && !m_clip2.isEmpty() && !m_wav.isEmpty());
    }

    void init() { RemoveSettings(); }

    // Folders give their supported files and those one level down, by name; files are taken
    // as given; missing names are left out.
    void sourcePathsFromDropsAndArguments()
    {
        QTemporaryDir dir;
        QDir root(dir.path());
        root.mkpath(QStringLiteral("sub/deeper"));
        for (const char *name : {"b.MP4", "a.avi", "notes.txt", "sub/c.mkv", "sub/deeper/d.mp4"}) {
            QFile f(root.filePath(QString::fromUtf8(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const auto native = [&](const char *name) {
            return QDir::toNativeSeparators(root.filePath(QString::fromUtf8(name)));
        };
        QCOMPARE(ExpandSourcePaths({dir.path()}),
                 QStringList({native("a.avi"), native("b.MP4"), native("sub/c.mkv")}));
        QCOMPARE(ExpandSourcePaths({root.filePath("notes.txt"), root.filePath("missing.mp4"),
                                    root.filePath("a.avi"), root.filePath("a.avi")}),
                 QStringList({native("notes.txt"), native("a.avi")}));
        QCOMPARE(ExpandSourceUrls({QUrl(QStringLiteral("https://example.org/x.mp4")),
                                   QUrl::fromLocalFile(root.filePath("a.avi"))}),
                 QStringList({native("a.avi")}));
    }

    void droppedFilesAreAdded()
    {
        TApp app;
        TForm1 *main = app.Main();
        main->show();
        QWidget *list = main->JobList()->viewport();

        // One file goes through the catalogue and the options window and is selected.
        TModalDriver driver;
        driver.AcceptCatalogueAndOptions();
        QVERIFY(dropPaths(list, {m_clip}));
        QTRY_COMPARE(main->JobList()->RowCount(), 1);
        QVERIFY(driver.Done());
        QCOMPARE(main->JobList()->SelectedRow(), 0);
        QCOMPARE(main->JobList()->topLevelItem(0)->toolTip(jcSource),
                 QDir::toNativeSeparators(m_clip));
        QVERIFY(app.LastDialogName.isEmpty()); // no open dialog

        // Several, on the window itself: the several-files add, in the dropped order, no clip
        // range.
        driver.AcceptCatalogueAndOptions();
        QVERIFY(dropPaths(main, {m_clip, m_clip2}));
        QTRY_COMPARE(main->JobList()->RowCount(), 3);
        QVERIFY(driver.Done());
        QCOMPARE(sources(main).mid(1), QStringList({QDir::toNativeSeparators(m_clip),
                                                    QDir::toNativeSeparators(m_clip2)}));
        QVERIFY(driver.Unexpected.isEmpty());

        // While adding is not allowed (a batch runs) a drag is refused.
        main->ToolButton(QStringLiteral("添加"))->setEnabled(false);
        QVERIFY(!dropPaths(list, {m_clip}));
        QTest::qWait(50);
        QCOMPARE(main->JobList()->RowCount(), 3);
    }

    void keys()
    {
        TApp app;
        TForm1 *main = app.Main();
        main->show();
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        TJobListView *list = main->JobList();

        // Enter takes both windows of the add dialogue on.
        TModalDriver driver;
        const auto pressEnter = [](QWidget *w) {
            QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
        };
        driver.OnCatalogue(pressEnter);
        driver.OnOptions(pressEnter);
        main->AddFiles({m_clip, m_clip2});
        QVERIFY(driver.Done());
        QCOMPARE(list->RowCount(), 2);
        const QStringList added = sources(main);
        main->activateWindow(); // the dialogue's windows had it
        QVERIFY(QTest::qWaitForWindowActive(main));

        list->SelectRow(1);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(sources(main), QStringList({added[1], added[0]}));
        QCOMPARE(main->Jobs().JobInputs[0].FileName, added[1]);
        QCOMPARE(list->SelectedRow(), 0); // the highlight went with the moved row
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(sources(main), added);

        // Space plays and pauses the preview of the selected row.
        QTRY_VERIFY(main->Player().IsOpen());
        QTRY_VERIFY(main->Player().IsPaused());
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(!main->Player().IsPaused());
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(main->Player().IsPaused());

        list->SelectRow(0);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(sources(main), QStringList({added[1]}));

        // Ctrl+O and Ctrl+Shift+O open the two open dialogs (cancelled here).
        QTest::keyClick(main, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(app.LastDialogName, QStringLiteral("OpenDialog1"));
        QTest::keyClick(main, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(app.LastDialogName, QStringLiteral("OpenDialog2"));
        // The keys are shown in the menu and the hints.
        const QList<QAction *> addMenu =
            main->ToolButton(QStringLiteral("添加"))->menu()->actions();
        QCOMPARE(addMenu[0]->shortcut(), QKeySequence(QKeySequence::Open));
        QVERIFY(
            main->ToolButton(QStringLiteral("转换"))->statusTip().endsWith(QStringLiteral("(F5)")));

        // The about window's links go through the same opener as the menu's.
        auto *about = app.Forms.Form4->findChild<QLabel *>(QStringLiteral("aboutText"));
        QVERIFY(about);
        Q_EMIT about->linkActivated(QStringLiteral("https://vconv.example.org/"));
        QCOMPARE(app.OpenedUrls, QList<QUrl>{QUrl(QStringLiteral("https://vconv.example.org/"))});

        // Tab reaches the toolbar and the player's buttons.
        QSet<QWidget *> chain;
        QWidget *w = list;
        do {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                chain.insert(w);
            w = w->nextInFocusChain();
        } while (w && w != list);
        QVERIFY(chain.contains(main->ToolButton(QStringLiteral("添加"))));
        QVERIFY(chain.contains(main->PreviewPanel()->Button(QStringLiteral("播放"))));

        // F5 starts the batch; during it Delete and Ctrl+O do nothing.
        QStringList notices;
        main->SetNotifier(std::make_unique<TRecordingNotifier>(&notices));
        main->AfterBatchSelector()->setCurrentIndex(0);
        app.LastDialogName.clear();
        QTest::keyClick(main, Qt::Key_F5);
        QVERIFY(main->ToolEnabled(QStringLiteral("停止")));
        list->SelectRow(0);
        QTest::keyClick(list, Qt::Key_Delete);
        QTest::keyClick(main, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(list->RowCount(), 1);
        QVERIFY(app.LastDialogName.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(notices.size() == 1, BatchTimeoutMs);
        QVERIFY(driver.Unexpected.isEmpty());
    }

    // Fifty sources are opened on a worker, and the window adds each in a pass of the event loop
    // of its own, repainting in between; the progress window's "取消" ends the add early. The
    // longest gap between two passes is printed: on an idle machine it stays under a tenth of
    // a second, on a loaded one it depends on the load, so it is measured, not asserted.
    void addingManyFilesKeepsTheWindowResponsive()
    {
        QTemporaryDir dir;
        QStringList files;
        for (int i = 0; i < 50; ++i) {
            files << QDir(dir.path())
                         .filePath(QStringLiteral("批量 %1.mp4").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(QFile::copy(m_clip, files.last()));
        }
        TApp app;
        TForm1 *main = app.Main();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        TModalDriver driver;

        QElapsedTimer clock;
        qint64 last = -1, worst = 0;
        int cancelAt = -1;
        qint64 started = -1; // when the options window's "确定" was pressed
        QTimer probe;
        probe.setInterval(10);
        connect(&probe, &QTimer::timeout, [&] {
            // From the options window's "确定" on.
            const int rows = main->JobList()->RowCount();
            const bool adding = driver.Done();
            if (adding && last >= 0)
                worst = std::max(worst, clock.elapsed() - last);
            if (adding && started < 0)
                started = clock.elapsed();
            last = adding ? clock.elapsed() : -1;
            if (cancelAt >= 0 && rows >= cancelAt)
                if (auto *progress = main->findChild<QProgressDialog *>())
                    if (auto *cancel = progress->findChild<QPushButton *>())
                        cancel->click();
        });
        clock.start();
        probe.start();
        app.Picks = files;
        driver.AcceptCatalogueAndOptions();
        main->AddManyFiles();
        probe.stop();
        QVERIFY(driver.Done());
        QCOMPARE(main->JobList()->RowCount(), 50);
        QCOMPARE(main->JobList()->Text(0, jcSource), QDir::toNativeSeparators(files.last()));
        qInfo("at most %lld ms between two passes of the event loop", worst);
        // Added all at once, the one gap would span the whole add. Under a tenth of a second is
        // what the user needs; where the machine is too busy for that, the loop must still have
        // run in between.
        const qint64 whole = clock.elapsed() - started;
        QVERIFY2(worst < 100 || worst < whole / 2,
                 qPrintable(QStringLiteral("%1 of %2 ms").arg(worst).arg(whole)));
        QVERIFY(main->ToolEnabled(QStringLiteral("添加")));

        cancelAt = 55;
        last = -1;
        probe.start();
        app.Picks = files;
        driver.AcceptCatalogueAndOptions();
        main->AddManyFiles();
        probe.stop();
        QVERIFY(driver.Done());
        QVERIFY(main->JobList()->RowCount() >= 55);
        QVERIFY(main->JobList()->RowCount() < 100);
        QVERIFY(driver.Unexpected.isEmpty());
    }

    void windowGrowsAndTheListTakesTheRoom()
    {
        TApp app;
        TForm1 *main = app.Main();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QCOMPARE(main->size(), QSize(851, 588));
        QCOMPARE(main->minimumSize(), QSize(851, 588));

        auto *listGroup = main->findChild<QGroupBox *>(QStringLiteral("listGroup"));
        auto *output = main->findChild<QGroupBox *>(QStringLiteral("outputGroup"));
        const auto gapUnderOutput = [&] {
            return main->statusBar()->geometry().top() -
                   output->mapTo(main, QPoint(0, output->height())).y();
        };
        QVERIFY2(gapUnderOutput() < 16, qPrintable(QString::number(gapUnderOutput())));
        const QSize before = listGroup->size();

        // At the designed size the status column is in view, and a source path gives way from
        // its folders: the file name stays whole unless it alone is too long for the cell.
        TJobListView *designed = main->JobList();
        designed->AppendRow({QStringLiteral("1"), QStringLiteral("/home/user/视频/假期 2026.mp4"),
                             QStringLiteral("MP4"), QStringLiteral("AVI"), QStringLiteral("0"),
                             QString(), QStringLiteral("准备")});
        QCoreApplication::processEvents();
        const QHeaderView *designedHeader = designed->header();
        QVERIFY(designedHeader->sectionViewportPosition(jcStatus) +
                    designedHeader->sectionSize(jcStatus) <=
                designed->viewport()->width());
        const int room =
            designedHeader->sectionSize(jcSource) -
            2 * (designed->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, designed) +
                 1);
        const QFontMetrics metrics(designed->font());
        const QString name = QStringLiteral("20261213_170832_h264.mp4");
        const int nameWidth = metrics.horizontalAdvance(name);
        const struct
        {
            QString path;
            int width;
            const char *starts, *ends; // of the text shown; null: the whole path
        } cases[] = {
            {QStringLiteral("/v/a.mp4"), room, nullptr, nullptr},
            {QStringLiteral("/home/user/视频/假期 2026.mp4"), room, "", "假期 2026.mp4"},
            {QStringLiteral("/home/user/视频/一个很长的文件夹名字/") + name, nameWidth + 60, "/h",
             "/20261213_170832_h264.mp4"},
            {QStringLiteral("D:\\视频\\一个很长的文件夹名字\\") + name, nameWidth + 40, "D",
             "\\20261213_170832_h264.mp4"},
            {QStringLiteral("/v/") + name, nameWidth / 2, "20", ".mp4"},
        };
        for (const auto &c : cases) {
            const QString shown = ElideSourcePath(c.path, metrics, c.width);
            const QString what = c.path + QStringLiteral(" -> ") + shown;
            QVERIFY2(metrics.horizontalAdvance(shown) <= c.width, qPrintable(what));
            if (!c.starts) {
                QCOMPARE(shown, c.path);
                continue;
            }
            QVERIFY2(shown.startsWith(QString::fromUtf8(c.starts)) &&
                         shown.endsWith(QString::fromUtf8(c.ends)) && shown != c.path,
                     qPrintable(what));
        }
        designed->clear();

        main->resize(1200, 800);
        QTRY_COMPARE(main->size(), QSize(1200, 800));
        QTRY_VERIFY(listGroup->width() >= before.width() + 340);
        QVERIFY(listGroup->height() >= before.height() + 200);
        QVERIFY2(gapUnderOutput() < 16, qPrintable(QString::number(gapUnderOutput())));
        // Every column shows, up to the status at the right edge.
        const TJobListView *list = main->JobList();
        const QHeaderView *header = list->header();
        QVERIFY(header->sectionViewportPosition(jcStatus) + header->sectionSize(jcStatus) <=
                list->viewport()->width());
        QCOMPARE(header->sectionSize(jcStatus), 64);
        QVERIFY(header->sectionSize(jcSource) > 120);
    }

    void timeLeftComesFromTheMeasuredRate()
    {
        // Two jobs of 100 s of media; times in milliseconds of a made-up clock.
        constexpr std::int64_t T = 100000000;
        TBatchEstimator e;
        e.Start(2, 0);
        QCOMPARE(e.StatusText(0), QStringLiteral("总进度 0%"));
        e.Progress(0, 0, T, 1000);
        QCOMPARE(e.StatusText(1000), QStringLiteral("总进度 0%")); // one report: no rate yet
        QVERIFY(e.JobText(0, 1000).isEmpty());
        e.Progress(0, T / 2, T, 11000);
        // Half of job 1 in 10 s: 10 s left for it, and a quarter of the batch in 10 s: 30 s.
        QCOMPARE(e.StatusText(11000), QStringLiteral("总进度 25% · 剩余约 00:30"));
        QCOMPARE(e.JobText(0, 11000), QStringLiteral("剩余约 00:10"));
        // A pause does not count as time spent.
        e.Pause(11000);
        e.Resume(71000);
        QCOMPARE(e.StatusText(71000), QStringLiteral("总进度 25% · 剩余约 00:30"));
        e.Finished(0, 81000);
        QCOMPARE(e.Percent(), 50);
        QCOMPARE(e.JobText(0, 81000), QString());
        // A job of unknown length adds nothing until it ends.
        e.Progress(1, 5000000, 0, 91000);
        QCOMPARE(e.Percent(), 50);
        e.Finished(1, 101000);
        QCOMPARE(e.StatusText(101000), QStringLiteral("总进度 100% · 剩余约 00:00"));

        QCOMPARE(TimeLeftText(59), QStringLiteral("00:59"));
        QCOMPARE(TimeLeftText(3725), QStringLiteral("1:02:05"));
    }

    // The status line, the title and the row's tooltip follow the reports; the end of the batch
    // is told with its counts, a job whose source went away counting as failed.
    void batchProgressAndEndNotice()
    {
        TApp app;
        TForm1 *main = app.Main();
        QStringList notices;
        main->SetNotifier(std::make_unique<TRecordingNotifier>(&notices));
        std::int64_t now = 0;
        main->Clock = [&now] { return now; };
        const QString gone = QDir(FixtureFolder()).filePath(QStringLiteral("gone.avi"));
        QFile::remove(gone);
        QVERIFY(QFile::copy(m_clip2, gone));
        TModalDriver driver;
        driver.AcceptCatalogueAndOptions();
        main->AddFiles({m_clip, gone});
        QVERIFY(driver.Done());
        main->AfterBatchSelector()->setCurrentIndex(0);

        main->btnStartClick();
        // Handed in before the engine's own reports, which wait for the event loop.
        TProgressInfo info{};
        info.TaskIndex = 1;
        info.TotalDuration = 1000000;
        info.CurrentDuration = 0;
        main->HandleProgress(info);
        QCOMPARE(main->StatusText(), QStringLiteral("总进度 0%"));
        now = 2000;
        info.CurrentDuration = 800000;
        main->HandleProgress(info);
        const int row = main->RowOfTask(1);
        // 40 % of the batch in 2 s: 3 s for the rest; 0.8 of the job in 2 s: 1 s for its rest.
        QCOMPARE(main->StatusText(), QStringLiteral("总进度 40% · 剩余约 00:03"));
        QCOMPARE(main->windowTitle(), QStringLiteral("40% - ") + AppTitle);
        QCOMPARE(main->JobList()->topLevelItem(row)->toolTip(jcStatus),
                 QStringLiteral("剩余约 00:01"));
        QCOMPARE(main->JobList()->topLevelItem(row)->toolTip(jcSource),
                 main->JobList()->Text(row, jcSource));
        QTRY_VERIFY_WITH_TIMEOUT(notices.size() == 1, BatchTimeoutMs);
        QCOMPARE(notices.first(), AppTitle + QStringLiteral("|转换完成：成功 2 个，失败 0 个"));
        QCOMPARE(main->StatusText(), QStringLiteral("转换完成：成功 2 个，失败 0 个"));
        QCOMPARE(main->windowTitle(), AppTitle);
        QVERIFY(main->JobList()->topLevelItem(row)->toolTip(jcStatus).isEmpty());

        // Again, with one source gone since it was added.
        QVERIFY(QFile::remove(gone));
        driver.AnswerMessage(QMessageBox::Ok); // "无法打开视频源文件！"
        main->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(notices.size() == 2, BatchTimeoutMs);
        QCOMPARE(notices.last(), AppTitle + QStringLiteral("|转换完成：成功 1 个，失败 1 个"));
        QVERIFY(driver.Done());
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
    }

    void qtDialogsSpeakChinese()
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
        TApp app;
        QFileDialog *open = app.Main()->SingleFileDialog();
        auto *lookIn = open->findChild<QLabel *>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        QVERIFY2(!lookIn->text().contains(QStringLiteral("Look")), qPrintable(lookIn->text()));
        auto *buttons = open->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        for (QAbstractButton *b : buttons->buttons())
            QVERIFY2(b->text() != QStringLiteral("Cancel") && b->text() != QStringLiteral("&Open"),
                     qPrintable(b->text()));
    }

    // Every window and standard dialog in every skin, and the designed look, rendered: text
    // against its background at least 4.5:1, and a focus frame that shows.
    void everySkinIsReadable()
    {
        TApp app;
        TForm1 *main = app.Main();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QTemporaryDir browse;
        for (const char *name : {"甲.mp4", "b.avi"}) {
            QFile f(QDir(browse.path()).filePath(QString::fromUtf8(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QDir(browse.path()).mkdir(QStringLiteral("文件夹"));

        QStringList skins = {QString()};
        for (const TSkinEntry &entry : SkinTable())
            if (!entry.Caption.isEmpty())
                skins << entry.Value;
        QCOMPARE(skins.size(), 18);

        QStringList failures;
        TModalDriver driver;
        for (const QString &skin : skins) {
            if (!skin.isEmpty())
                main->ChooseSkin(skin);
            const QString shown = skin.isEmpty() ? QStringLiteral("designed") : skin;
            // The catalogue and the options window as the add dialogue shows them.
            driver.OnCatalogue([&](TForm7 *c) {
                failures << lowContrast(c, shown);
                c->findChild<QPushButton *>(QStringLiteral("btnNext"))->click();
            });
            driver.OnOptions([&](TForm8 *o) {
                failures << lowContrast(o, shown);
                // Nor cut: the check boxes of the filters once shared a row too narrow.
                for (const QCheckBox *box : o->findChildren<QCheckBox *>())
                    if (box->isVisibleTo(o) && box->width() < box->sizeHint().width())
                        failures << QStringLiteral("%1 \"%2\" cut").arg(shown, box->text());
                o->findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
            });
            main->AddFiles({m_clip});
            QVERIFY(driver.Done());
            QCoreApplication::processEvents();
            failures << lowContrast(main, shown);

            for (QWidget *w : std::initializer_list<QWidget *>{app.Forms.Form4, app.Forms.Form6,
                                                               app.Forms.Form9})
                failures << showAndCheck(w, shown);

            QFileDialog *open = main->SingleFileDialog();
            open->setDirectory(browse.path());
            open->show();
            auto *files = open->findChild<QAbstractItemView *>(QStringLiteral("listView"));
            QVERIFY(files);
            QTRY_VERIFY(files->model()->rowCount(files->rootIndex()) >= 3);
            failures << lowContrast(open, shown);
            open->hide();

            QFileDialog folders(main, QStringLiteral("选择输出文件存放目录"), browse.path());
            folders.setObjectName(QStringLiteral("folderBrowser"));
            folders.setFileMode(QFileDialog::Directory);
            folders.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            folders.show();
            auto *dirs = folders.findChild<QAbstractItemView *>(QStringLiteral("listView"));
            QTRY_VERIFY(dirs->model()->rowCount(dirs->rootIndex()) >= 1);
            failures << lowContrast(&folders, shown);
            folders.hide();

            QMessageBox box(QMessageBox::Information, QStringLiteral("提示"),
                            QStringLiteral("请先选择您需要删除的项目！"),
                            QMessageBox::Ok | QMessageBox::Cancel, main);
            box.setObjectName(QStringLiteral("messageBox"));
            box.setWindowModality(Qt::NonModal);
            failures << showAndCheck(&box, shown);

            // The focus frame: the same button looks different with and without the focus.
            main->activateWindow();
            for (QWidget *button : std::initializer_list<QWidget *>{
                     main->ListButton(QStringLiteral("信息")),
                     main->ToolButton(QStringLiteral("添加")),
                     main->PreviewPanel()->Button(QStringLiteral("播放"))}) {
                main->JobList()->setFocus();
                QCoreApplication::processEvents();
                const QImage unfocused = button->grab().toImage();
                button->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(button->hasFocus());
                QCoreApplication::processEvents();
                if (button->grab().toImage() == unfocused)
                    failures << shown + QStringLiteral(": no focus frame on ") +
                                    button->objectName();
            }
        }
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), "text without enough contrast, listed above");
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
    }

    // A sound file has no start time: its duration and stream still show.
    void informationOfAFileWithoutStartTime()
    {
        const TMediaInfoCuts cuts = CutInfoText(QStringLiteral(
            "File Name: /m/x.wav\r\nFormat Name: wav\r\nFormat Long Name: WAV / WAVE (Waveform "
            "Audio)\r\nFile Size: 86.21 KB\r\nDuration: 00:00:01.000\r\nBit Rate: 705 kb/s\r\n"
            "Stream #0, 1/44100: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16, "
            "705 kb/s, Duration: 00:00:01.000\r\n"));
        QCOMPARE(cuts.DurationText, QStringLiteral(" 00:00:01"));
        QCOMPARE(cuts.AudioDescription,
                 QStringLiteral("Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16, "
                                "705 kb/s"));
        QCOMPARE(cuts.VideoDescription, QStringLiteral("无"));

        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        driver.OnCatalogue([](TForm7 *c) {
            c->findChild<QTabWidget *>(QStringLiteral("pages"))->setCurrentIndex(3); // audio
            c->findChild<QPushButton *>(QStringLiteral("btnNext"))->click();
        });
        driver.OnOptions(
            [](TForm8 *o) { o->findChild<QPushButton *>(QStringLiteral("btnOk"))->click(); });
        main->AddFiles({m_wav});
        QCOMPARE(main->JobList()->RowCount(), 1);
        QString duration, audio, longName;
        bool wraps = false;
        driver.Expect(
            QStringLiteral("information window"),
            [](QWidget *w) { return qobject_cast<TForm9 *>(w) != nullptr; },
            [&](QWidget *w) {
                auto *info = static_cast<TForm9 *>(w);
                duration = info->Value(QStringLiteral("播放时长："));
                audio = info->Value(QStringLiteral("音频流信息："));
                longName = info->Value(QStringLiteral("文件格式全名："));
                auto *label = info->findChild<QLabel *>(QStringLiteral("文件格式全名："));
                wraps = label && label->wordWrap();
                info->accept();
            });
        main->JobList()->SelectRow(0);
        main->ShowJobInfo();
        QVERIFY(driver.Done());
        QCOMPARE(duration, QStringLiteral(" 00:00:01"));
        QVERIFY2(audio.startsWith(QStringLiteral("Audio: pcm_s16le")), qPrintable(audio));
        QVERIFY(longName.startsWith(QStringLiteral("WAV")));
        QVERIFY(wraps);
    }

    void openDialogRemembersTheLastFolder()
    {
        {
            TApp app;
            app.Picks = {m_clip};
            TModalDriver driver;
            driver.OnCatalogue([](TForm7 *c) {
                c->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
            });
            app.Main()->AddOneFile();
            QVERIFY(driver.Done());
        }
        const QString folder = QDir::toNativeSeparators(QFileInfo(m_clip).absolutePath());
        QCOMPARE(SettingsValue(QStringLiteral("OutPath"), QStringLiteral("OpenPath")), folder);
        TApp again;
        for (QFileDialog *d : {again.Main()->SingleFileDialog(), again.Main()->MultiFileDialog()})
            QCOMPARE(QDir::toNativeSeparators(d->directory().absolutePath()), folder);
    }

    // A folder that is gone, and a desktop without a program for a target, are both told.
    void openFailuresAreTold()
    {
        TShellOpener opener;
        QStringList failures;
        opener.OnFailure = [&](const QString &m) { failures << m; };
        const QString missing = QDir(HomeFolder()).filePath(QStringLiteral("没有这个目录"));
        opener.Open(QUrl::fromLocalFile(missing));
        QCOMPARE(failures,
                 QStringList{QStringLiteral("找不到：") + QDir::toNativeSeparators(missing)});

        // The desktop's opener is replaced by one that finds no program, as on a bare desktop.
        opener.Opener = QStringLiteral("false");
        opener.Open(QUrl::fromLocalFile(HomeFolder()));
        QTRY_COMPARE(failures.size(), 2);
        QCOMPARE(failures[1],
                 QStringLiteral("没有可以打开它的程序：") + QDir::toNativeSeparators(HomeFolder()));
        opener.Opener = QStringLiteral("no-such-opener-program");
        opener.Open(QUrl(QStringLiteral("https://vconv.example.org/")));
        QTRY_COMPARE(failures.size(), 3);
        QVERIFY(failures[2].endsWith(QStringLiteral("https://vconv.example.org/")));

        // The main window's own: "打开" on an output folder that has been removed.
        TForm1 main;
        const QString output = QDir(HomeFolder()).filePath(QStringLiteral("输出"));
        QDir().mkpath(output);
        main.SetOutputFolder(output);
        QVERIFY(QDir(output).removeRecursively());
        TModalDriver driver;
        driver.AnswerMessage(QMessageBox::Ok);
        main.findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
        QTRY_VERIFY(driver.Done());
        QCOMPARE(driver.Messages,
                 QStringList{QStringLiteral("提示|找不到：") + QDir::toNativeSeparators(output)});
    }
};

VCONV_APP_TEST_MAIN(DesktopTest)
#include "desktop_test.moc"
