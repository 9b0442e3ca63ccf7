// The job list and its 501-slot table: adding through the open dialog, the catalogue window and
// the options window, adding several, bad sources, removing, moving, clearing and the media
// information window.
#include "appsupport.h"

#include "joblistview.h"
#include "jobtable.h"
#include "openfilter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>

using namespace AppTest;

namespace {

// Start of the message expected for a source that cannot be read, in the "caption|text" form the
// driver's Messages hold; tests append the file's native path to it.
const QString Unrecognised = QStringLiteral("提示|无法识别的音频或视频文件！");

// Presses the catalogue's button found by object name, so the test goes through the same click
// handler as a user does rather than calling a method.
void clickNext(TForm7 *catalogue)
{
    catalogue->findChild<QPushButton *>(QStringLiteral("btnNext"))->click();
}

// Presses the options window's confirm button by object name, taking the same route as a user's
// click.
void clickOk(TForm8 *options)
{
    options->findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
}

// Reads the source column of every row, top to bottom; gives an empty list when the job list has
// no rows.
QStringList sources(TForm1 *main)
{
    QStringList out;
    for (int row = 0; row < main->JobList()->RowCount(); ++row)
        out << main->JobList()->Text(row, jcSource);
    return out;
}

// Slots 0..n-1 hold the rows' jobs in list order; every later slot is free except the
// removed ones parked at the end; the rows are numbered 1..n.
void checkTable(TForm1 *main, int removed)
{
    // A reference to the window's live table, so each check sees the state left by the last
    // action.
    const TJobTable &jobs = main->Jobs();
    const QStringList rows = sources(main);
    const int n = int(rows.size());
    // Walks every slot, not just the first n, so a stale full or deleted slot past the rows is
    // caught too.
    for (int i = 0; i < TJobTable::SlotCount; ++i) {
        // Example: with two rows and one removed job, slots 0 and 1 must be full, slot 500 deleted
        // and slots 2 to 499 free.
        const QString expected = i < n                                 ? TJobTable::StateFull
                                 : i >= TJobTable::SlotCount - removed ? TJobTable::StateDeleted
                                                                       : TJobTable::StateFree;
        // The failure message names the slot and the state actually found.
        QVERIFY2(jobs.SlotState(i) == expected,
                 qPrintable(QStringLiteral("slot %1 is %2").arg(i).arg(jobs.SlotState(i))));
        if (i < n) {
            // Slot i must hold row i's source, which proves that the list and the table moved
            // together.
            QCOMPARE(jobs.JobInputs[i].FileName, rows[i]);
            // The number column is 1-based, so after any move or removal it must read i + 1 again.
            QCOMPARE(main->JobList()->Text(i, jcNumber), QString::number(i + 1));
        }
    }
}

// Whether a label's text, wrapped as the label wraps it, fits inside the label.
bool showsWhole(const QLabel *label)
{
    // contentsRect leaves out the label's margins and frame, so only the room the text really has
    // is measured.
    const QRect room = label->contentsRect();
    QString text = label->text();
    // QTextLayout does not break lines at '\n', only at QChar::LineSeparator. The swap makes each
    // line break where the label breaks it.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label->font());
    layout.beginLayout();
    qreal height = 0;
    bool fits = true;
    // Each createLine takes the next piece of text; setting the line width makes the layout wrap
    // at the label's width.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width());
        // A word too long to break gives a natural width above the room; the extra pixel allows
        // for rounding.
        fits = fits && line.naturalTextWidth() <= room.width() + 1;
        height += line.height();
    }
    layout.endLayout();
    // The lines' summed height must also fit, so wrapped text that runs past the bottom counts as
    // cut.
    return fits && height <= room.height() + 1;
}

} // namespace

// Each test builds its own TApp, so jobs never carry over from one test to the next. Only the
// media files made in initTestCase are shared.
class JobsTest : public QObject
{
    Q_OBJECT

private:
    QString m_clip; // video and stereo sound, Chinese name with a blank
    // A second short clip with an upper-case .MOV extension, used for the order checks and the
    // source-format column.
    QString m_clip2;
    QString m_tone;   // sound only
    QString m_broken; // exists, but is no media file

    // Adds files through "添加多个视频文件" with the catalogue's current entry.
    void addSeveral(TApp &app, const QStringList &files, TModalDriver &driver)
    {
        // Picks holds the files the open dialog hands back. It must be set before the add call
        // opens that dialog.
        app.Picks = files;
        // The answers are queued before the call because AddManyFiles opens the catalogue and
        // options windows inside its own modal loops.
        driver.AcceptCatalogueAndOptions();
        app.Main()->AddManyFiles();
        // QTRY waits because the driver's last step can run after AddManyFiles has returned.
        QTRY_VERIFY(driver.Done());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The folders are prepared first so that every fixture below lands in them.
        PrepareFolders();
        m_clip = MakeShortClip(QStringLiteral("测试视频 一.mp4"));
        m_clip2 = MakeShortClip(QStringLiteral("second.MOV"));
        // A stereo MP3 with no picture, which shows how the code handles sound-only sources.
        m_tone = MakeClip(QStringLiteral("tone.mp3"),
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1",
                           "-ac", "2", "-c:a", "libmp3lame"});
        // MakeClip and MakeShortClip give an empty string when making the file fails.
        QVERIFY(!m_clip.isEmpty() && !m_clip2.isEmpty() && !m_tone.isEmpty());
        // 4096 bytes of 'x' behind a media extension: it passes the name filters, but its content
        // cannot be read as media.
        m_broken = FixtureFolder() + QStringLiteral("/broken.avi");
        QFile broken(m_broken);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(4096, 'x'));
    }

    void addOneFileThroughBothDialogs()
    {
        TApp app;
        TForm1 *main = app.Main();
        // The output folder already holds the name and its first variant.
        const QString out = main->OutputFolder();
        for (const char *name : {"测试视频 一.m4a", "测试视频 一(New_1).m4a"}) {
            QFile f(QDir(out).filePath(QString::fromUtf8(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        TModalDriver driver;
        app.Picks = {m_clip};
        bool clipUsable = false;
        QStringList audioEncoders;
        // The catalogue step picks tab 3, row 3. Tab 3 numbers its entries from 200, so this gives
        // FormatIndex 203.
        driver.OnCatalogue([](TForm7 *c) {
            // "更多音频格式", then its entry "AAC音频格式".
            c->Pages()->setCurrentIndex(3);
            c->List(3)->setCurrentRow(3);
            clickNext(c);
        });
        driver.OnOptions([&](TForm8 *o) {
            // With one video source the clip box is usable but unchecked; when several files are
            // added it is disabled instead.
            clipUsable = o->ClipBox()->isEnabled() && !o->ClipBox()->isChecked();
            for (int i = 0; i < o->List(clAudioEncoder)->count(); ++i)
                audioEncoders << o->List(clAudioEncoder)->itemText(i);
            clickOk(o);
        });
        // AddOneFile runs its windows in nested loops and returns only when they are done, so Done
        // is checked at once without waiting.
        main->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
        // LastDialogName tells which of the open dialogs was used: "OpenDialog1" for a single
        // file, "OpenDialog2" for several, "OpenDialog3" for a folder.
        QCOMPARE(app.LastDialogName, QStringLiteral("OpenDialog1"));
        QVERIFY(clipUsable);
        QVERIFY(!audioEncoders.isEmpty());
        QCOMPARE(main->FormatSettings().FormatIndex, 203);

        TJobListView *list = main->JobList();
        QCOMPARE(list->RowCount(), 1);
        // The expected texts of all JobColumnCount columns of the new row, in column order.
        const QStringList expected = {"1", m_clip, "MP4", "M4A", "0", "", "准备"};
        for (int c = 0; c < JobColumnCount; ++c)
            QCOMPARE(list->Text(0, c), expected[c]);
        // The row just added is left selected.
        QCOMPARE(list->SelectedRow(), 0);
        checkTable(main, 0);
        // cleanPath normalises separators and redundant parts before the comparison with the
        // folder path.
        QCOMPARE(QDir::cleanPath(main->Jobs().JobOutputs[0].FileName),
                 QDir(out).filePath(QStringLiteral("测试视频 一(New_2).m4a")));
        // The preview follows the newly added source.
        QCOMPARE(main->PreviewFile(), m_clip);
        for (const char *c : {"移除", "清空", "转换"})
            QVERIFY(main->ToolEnabled(QString::fromUtf8(c)));
        // QStringList::contains needs an entry equal to the whole text, so the log must hold that
        // exact line.
        QVERIFY(main->DiagnosticLog().contains(QStringLiteral("装入成功.")));

        // With "直接覆盖该文件" the name is used as it stands.
        main->ExistingFileSelector()->setCurrentIndex(1);
        // The same source is added a second time; duplicates are accepted as separate jobs.
        app.Picks = {m_clip};
        driver.AcceptCatalogueAndOptions();
        main->AddOneFile();
        QVERIFY(driver.Done());
        QCOMPARE(list->RowCount(), 2);
        // With selector index 1 the existing name is taken unchanged, so this job's output is the
        // plain name and not a "(New_n)" variant.
        QCOMPARE(QDir::cleanPath(main->Jobs().JobOutputs[1].FileName),
                 QDir(out).filePath(QStringLiteral("测试视频 一.m4a")));
        checkTable(main, 0);
    }

    // A film with two sound tracks, two subtitle tracks and a subtitle file beside it: the
    // options window lists them, preselects the default track, and the choice reaches the job.
    void optionsWindowListsTheTracks()
    {
        const QString folder = FixtureFolder();
        QFile srt(folder + QStringLiteral("/tracks.srt"));
        QVERIFY(srt.open(QIODevice::WriteOnly));
        // A single-cue subtitle file with the film's base name, so it counts as a file beside the
        // source.
        srt.write("1\n00:00:00,100 --> 00:00:00,900\n你好\n");
        srt.close();
        // The MKV holds video, a 6-channel AC3 track, a stereo AAC track marked default, and the
        // SRT mapped twice as two subtitle tracks.
        const QString film =
            MakeClip(QStringLiteral("tracks.mkv"), {"-f",
                                                    "lavfi",
                                                    "-i",
                                                    "testsrc=size=160x120:rate=25:duration=1",
                                                    "-f",
                                                    "lavfi",
                                                    "-i",
                                                    "sine=duration=1",
                                                    "-f",
                                                    "lavfi",
                                                    "-i",
                                                    "sine=frequency=1000:duration=1",
                                                    "-i",
                                                    srt.fileName(),
                                                    "-map",
                                                    "0",
                                                    "-map",
                                                    "1",
                                                    "-map",
                                                    "2",
                                                    "-map",
                                                    "3",
                                                    "-map",
                                                    "3",
                                                    "-c:v",
                                                    "mpeg4",
                                                    "-c:a:0",
                                                    "ac3",
                                                    "-ac:a:0",
                                                    "6",
                                                    "-c:a:1",
                                                    "aac",
                                                    "-ac:a:1",
                                                    "2",
                                                    "-c:s",
                                                    "srt",
                                                    "-metadata:s:a:0",
                                                    "language=chi",
                                                    "-metadata:s:a:1",
                                                    "language=eng",
                                                    "-metadata:s:a:1",
                                                    "title=Commentary",
                                                    "-metadata:s:s:0",
                                                    "language=chi",
                                                    "-metadata:s:s:1",
                                                    "language=eng",
                                                    "-disposition:a:0",
                                                    "0",
                                                    "-disposition:a:1",
                                                    "default"});
        QVERIFY(!film.isEmpty());

        TApp app;
        TModalDriver driver;
        app.Picks = {film};
        QStringList audio, subtitles;
        // Starts at -1 so the check can tell a missing options step from index 0.
        int audioCurrent = -1;
        bool modeUsable = false;
        driver.OnCatalogue([](TForm7 *c) {
            // "新格式", then "WebM视频格式(VP9)".
            c->Pages()->setCurrentIndex(4);
            // Tab 4 numbers its entries from 400, so row 2 gives FormatIndex 402.
            c->List(4)->setCurrentRow(2);
            clickNext(c);
        });
        driver.OnOptions([&](TForm8 *o) {
            for (int i = 0; i < o->AudioTrackList()->count(); ++i)
                audio << o->AudioTrackList()->itemText(i);
            for (int i = 0; i < o->SubtitleList()->count(); ++i)
                subtitles << o->SubtitleList()->itemText(i);
            // The preselected track is read before this handler changes the choice.
            audioCurrent = o->AudioTrackList()->currentIndex();
            // Entry 0 is "无". With no subtitle chosen, the mode list must be disabled.
            o->SubtitleList()->setCurrentIndex(0);
            const bool offForNone = !o->SubtitleModeList()->isEnabled();
            // Entry 3 is the file beside the source, "tracks.srt"; picking it must enable the mode
            // list.
            o->SubtitleList()->setCurrentIndex(3);
            modeUsable = offForNone && o->SubtitleModeList()->isEnabled();
            // Entry 0 is the track listed as "1: …", which the job's options record as
            // audio_track=1.
            o->AudioTrackList()->setCurrentIndex(0);
            // setCurrentText selects the entry whose text matches, so the burn-in mode reaches the
            // job as "subtitles=burn".
            o->SubtitleModeList()->setCurrentText(QStringLiteral("烧录到画面"));
            clickOk(o);
        });
        app.Main()->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        // Each track label holds its 1-based number, language, channel layout and codec, with any
        // title in parentheses.
        QCOMPARE(audio, (QStringList{"1: 中文 5.1 AC3", "2: 英语 立体声 AAC (Commentary)"}));
        QCOMPARE(audioCurrent, 1); // the track flagged default
        // "无" comes first, then the embedded tracks, then the file beside the source by its bare
        // name.
        QCOMPARE(subtitles, (QStringList{"无", "1: 中文 SUBRIP", "2: 英语 SUBRIP", "tracks.srt"}));
        QVERIFY(modeUsable);
        // ExtOptions holds key=value entries, one per line; SkipEmptyParts drops the empty piece
        // after a trailing newline.
        const QStringList ext =
            app.Main()->Jobs().JobOutputs[0].ExtOptions.split(u'\n', Qt::SkipEmptyParts);
        // Each entry must match a whole line exactly, so a wrong track number or path fails.
        for (const QString &entry :
             {QStringLiteral("audio_track=1"), QStringLiteral("subtitles=burn"),
              QStringLiteral("subtitle_file=") + srt.fileName()})
            QVERIFY2(ext.contains(entry), qPrintable(ext.join(u' ')));

        // The information window lists every track with its language and title.
        QString tracks;
        // The information button works on the selected row, so a row is selected first.
        app.Main()->JobList()->SelectRow(0);
        // Expect names the step, gives a predicate that recognises the window, and gives the
        // action to run on it once it is shown.
        driver.Expect(
            QStringLiteral("information window"),
            [](QWidget *w) { return qobject_cast<TForm9 *>(w) != nullptr; },
            [&](QWidget *w) {
                tracks = static_cast<TForm9 *>(w)->Value(QStringLiteral("音轨和字幕："));
                // accept ends the modal loop, so the button click returns.
                static_cast<TForm9 *>(w)->accept();
            });
        app.Main()->ListButton(QStringLiteral("信息"))->click();
        QVERIFY(driver.Done());
        // The information window lists the audio tracks first, then the subtitles, one per line,
        // each with a prefix.
        QCOMPARE(tracks,
                 QStringLiteral("音轨 1: 中文 5.1 AC3\n音轨 2: 英语 立体声 AAC (Commentary)\n"
                                "字幕 1: 中文 SUBRIP\n字幕 2: 英语 SUBRIP"));
    }

    // On a change of container the picture is copied, so a subtitle file beside the source can
    // only be kept as a track: it is listed, and the mode stays "保留为字幕轨".
    void subtitleFileIsKeptOnAContainerChange()
    {
        const QString film = MakeShortClip(QStringLiteral("换容器.mp4"));
        QVERIFY(!film.isEmpty());
        // The subtitle file shares the film's base name, so it is offered as the file beside the
        // source.
        const QString srtName = FixtureFolder() + QStringLiteral("/换容器.srt");
        QFile srt(srtName);
        QVERIFY(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:00,100 --> 00:00:00,900\n你好\n");
        srt.close();
        TApp app;
        TModalDriver driver;
        app.Picks = {film};
        QStringList subtitles;
        QString mode;
        bool modeFixed = false;
        driver.OnCatalogue([](TForm7 *c) {
            c->Pages()->setCurrentIndex(4);
            c->List(4)->setCurrentRow(6); // "仅更换容器为MKV(不重新编码)"
            clickNext(c);
        });
        driver.OnOptions([&](TForm8 *o) {
            for (int i = 0; i < o->SubtitleList()->count(); ++i)
                subtitles << o->SubtitleList()->itemText(i);
            // Entry 1 is the file beside the source; only after choosing it does the mode list's
            // state matter.
            o->SubtitleList()->setCurrentIndex(1);
            mode = o->SubtitleModeList()->currentText();
            // For a container change the mode cannot be changed, so the list is disabled with
            // "保留为字幕轨" fixed.
            modeFixed = !o->SubtitleModeList()->isEnabled();
            clickOk(o);
        });
        app.Main()->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        // The short clip has no embedded subtitles, so only "无" and the beside file are listed.
        QCOMPARE(subtitles, (QStringList{"无", "换容器.srt"}));
        QCOMPARE(mode, QStringLiteral("保留为字幕轨"));
        QVERIFY(modeFixed);
        const QStringList ext =
            app.Main()->Jobs().JobOutputs[0].ExtOptions.split(u'\n', Qt::SkipEmptyParts);
        for (const QString &entry :
             {QStringLiteral("subtitles=keep"), QStringLiteral("subtitle_file=") + srtName})
            QVERIFY2(ext.contains(entry), qPrintable(ext.join(u' ')));
    }

    void cancelledDialoguesAddNothing()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        // Options "取消" returns to the catalogue with its choice kept; its "取消" ends it all.
        int indexAfterReturn = 0;
        app.Picks = {m_clip};
        // Tab 1, row 2 gives FormatIndex 102, which must still hold when the catalogue returns.
        driver.OnCatalogue([](TForm7 *c) {
            c->Pages()->setCurrentIndex(1);
            c->List(1)->setCurrentRow(2);
            clickNext(c);
        });
        // Cancelling the options window sends control back to the catalogue, which the next queued
        // step answers.
        driver.OnOptions(
            [](TForm8 *o) { o->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click(); });
        // Steps are handled in queue order, so this second catalogue step answers the catalogue
        // shown again after the options were cancelled.
        driver.OnCatalogue([&](TForm7 *c) {
            indexAfterReturn = main->FormatSettings().FormatIndex;
            c->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
        main->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QCOMPARE(indexAfterReturn, 102);
        // Cancelling resets neither FormatIndex nor the catalogue's ChooserResult.
        QCOMPARE(main->Catalogue()->ChooserResult(), QStringLiteral("2"));
        QCOMPARE(main->JobList()->RowCount(), 0);

        // Closing the catalogue by its title bar counts as "取消", also when several are added.
        app.Picks = {m_clip, m_clip2};
        // close() stands for the title bar's close button and must count as cancelling the whole
        // add.
        driver.OnCatalogue([](TForm7 *c) { c->close(); });
        main->AddManyFiles();
        QVERIFY(driver.Done());
        QCOMPARE(main->JobList()->RowCount(), 0);

        // A cancelled open dialog shows nothing further.
        app.Picks.clear();
        main->AddOneFile();
        QCOMPARE(main->JobList()->RowCount(), 0);
        checkTable(main, 0);
        QVERIFY(driver.Unexpected.isEmpty());
    }

    void catalogueWindowGivesTheFormatIndex()
    {
        TApp app;
        TForm1 *main = app.Main();
        TForm7 *catalogue = main->Catalogue();
        // A fresh application starts at FormatIndex 300, before any tab is touched.
        QCOMPARE(main->FormatSettings().FormatIndex, 300);
        // The catalogue is shown so that switching tabs behaves as it does for a user.
        catalogue->show();
        // A tab shown for the first time selects its first entry.
        catalogue->Pages()->setCurrentIndex(3);
        // Tab 3 starts at 200 on its first entry; row 9 then gives 209.
        QCOMPARE(main->FormatSettings().FormatIndex, 200);
        catalogue->List(3)->setCurrentRow(9);
        QCOMPARE(main->FormatSettings().FormatIndex, 209);
        catalogue->Pages()->setCurrentIndex(2);
        // Tab 2 does not number in hundreds: its first entry gives 1.
        QCOMPARE(main->FormatSettings().FormatIndex, 1);
        // The fifth tab, today's formats, numbers its entries from 400.
        QCOMPARE(catalogue->Pages()->tabText(4), QStringLiteral("新格式"));
        // Nine entries on tab 4, numbered 400 to 408; row 5 gives 405.
        QCOMPARE(catalogue->List(4)->count(), 9);
        catalogue->Pages()->setCurrentIndex(4);
        QCOMPARE(main->FormatSettings().FormatIndex, 400);
        catalogue->List(4)->setCurrentRow(5);
        QCOMPARE(main->FormatSettings().FormatIndex, 405);

        // A click on empty space drops the selection and says so.
        TModalDriver driver;
        QListWidget *list = catalogue->List(2);
        // A point 5 px inside the viewport's bottom-right corner; itemAt confirms it hits no
        // entry.
        const QPoint empty(list->viewport()->width() - 5, list->viewport()->height() - 5);
        QVERIFY(!list->itemAt(empty));
        const QString hint = QStringLiteral("提示|请选择一个要转换的类型,然后点击“下一步”按钮！");
        // The answer is queued before the click because the hint box opens as a result of the
        // click.
        driver.AnswerMessage(QMessageBox::Ok);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty);
        // QTRY waits for the message box to open and be answered.
        QTRY_VERIFY(driver.Done());
        // Dropping the selection sets FormatIndex to 0.
        QCOMPARE(main->FormatSettings().FormatIndex, 0);
        QCOMPARE(driver.Messages, QStringList{hint});
        QVERIFY(driver.Unexpected.isEmpty());
        // The catalogue is hidden again so it is not left open when the TApp goes away.
        catalogue->hide();
    }

    // A container change without re-encoding is refused at add time, with a message, when the
    // source's picture has no place in that container; nothing is added.
    void streamCopyThatCannotFitIsRefused()
    {
        // A WMV2 picture, which the message below says cannot be copied into MP4.
        const QString wmv = MakeClip(
            QStringLiteral("旧片 乙.wmv"),
            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "wmv2"});
        QVERIFY(!wmv.isEmpty());
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        app.Picks = {wmv};
        driver.OnCatalogue([](TForm7 *c) {
            c->Pages()->setCurrentIndex(4);
            c->List(4)->setCurrentRow(5); // "仅更换容器为MP4(不重新编码)"
            clickNext(c);
        });
        // The options are accepted; the refusal comes only after them, when the job would be
        // added.
        driver.OnOptions([](TForm8 *o) { clickOk(o); });
        // Queued after the options step, because the refusal message appears last.
        driver.AnswerMessage(QMessageBox::Ok);
        main->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QCOMPARE(driver.Messages,
                 QStringList{QStringLiteral(
                     "提示|该文件的音视频不能直接放入所选格式，请选择需要转换编码的格式！")});
        QCOMPARE(main->JobList()->RowCount(), 0);
        // The log entries are joined so the substring search covers every entry.
        QVERIFY(main->DiagnosticLog().join('\n').contains(
            QStringLiteral("the video stream (wmv2) cannot be copied into mp4")));
    }

    // "所有支持的文件类型" shows today's containers too, in any letter case.
    void openPatternsTakeTodaysContainers()
    {
        // The first filter entry is the "所有支持的文件类型" one; its Patterns string is tested directly.
        const QString all = OpenFilterEntries().first().Patterns;
        // Mixed-case names such as "B.WEBM" and "h.MTS" check that matching ignores letter case.
        for (const char *name :
             {"a.webm", "B.WEBM", "c.mkv", "d.m4a", "e.opus", "f.ts", "g.m2ts", "h.MTS"})
            QVERIFY2(MatchesOpenPatterns(QString::fromLatin1(name), all), name);
        // A text file must not match, so the patterns do not accept every name.
        QVERIFY(!MatchesOpenPatterns(QStringLiteral("i.txt"), all));
    }

    void clipEditsTakeDigitsOnly()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        app.Picks = {m_clip};
        QString typed, stop;
        // The catalogue is accepted with whatever entry it has selected.
        driver.OnCatalogue([](TForm7 *c) { clickNext(c); });
        driver.OnOptions([&](TForm8 *o) {
            // The three stop fields are read before anything changes them. For the one-second
            // source, "00" + "00" + "01" gives "000001".
            stop = o->ClipEdit(3)->text() + o->ClipEdit(4)->text() + o->ClipEdit(5)->text();
            // Checking the clip box makes the time fields editable.
            o->ClipBox()->click();
            QLineEdit *edit = o->ClipEdit(2);
            // The field is cleared so its text afterwards comes only from the typed keys.
            edit->clear();
            // '1' is accepted and 'x' is refused with a message, which leaves "1" in the field.
            QTest::keyClicks(edit, QStringLiteral("1x"));
            typed = edit->text();
            // The rejected key's message box is answered by the step queued behind this one.
            o->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
        // Queued after the options step, this answers the refusal message raised while that step
        // was still running.
        driver.AnswerMessage(QMessageBox::Ok);
        // The catalogue returns after the options are cancelled; cancelling it ends the add with
        // no row.
        driver.OnCatalogue([](TForm7 *c) { c->Cancel(); });
        main->AddOneFile();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QCOMPARE(typed, QStringLiteral("1"));
        // The source's duration (one second) fills the stop time.
        QCOMPARE(stop, QStringLiteral("000001"));
        QCOMPARE(driver.Messages, QStringList{QStringLiteral("提示|对不起，这里只能输入数字！")});
        QCOMPARE(main->JobList()->RowCount(), 0);
    }

    void addSeveralSkipsAnUnreadableFile()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        app.Picks = {m_clip, m_broken, m_clip2};
        // It starts as true, so false can only come from the handler having seen a disabled box.
        bool clipUsable = true;
        driver.OnCatalogue([](TForm7 *c) { clickNext(c); });
        driver.OnOptions([&](TForm8 *o) {
            clipUsable = o->ClipBox()->isEnabled();
            clickOk(o);
        });
        // Answers the message about the broken file, which is skipped while the other two files
        // are still added.
        driver.AnswerMessage(QMessageBox::Ok);
        main->AddManyFiles();
        QVERIFY2(driver.Done(), qPrintable(driver.Pending()));
        QCOMPARE(app.LastDialogName, QStringLiteral("OpenDialog2"));
        // With several files the clip box is disabled, unlike the single-file case.
        QVERIFY(!clipUsable);
        // The path in the message uses native separators.
        QCOMPARE(driver.Messages, QStringList{Unrecognised + QDir::toNativeSeparators(m_broken)});
        QVERIFY(driver.Unexpected.isEmpty());
        // Exactly one failure line in the log, one per unreadable file.
        QVERIFY(main->DiagnosticLog().filter(QStringLiteral("***文件打开失败 ")).size() == 1);
        // The dialog's last file comes first.
        QCOMPARE(sources(main), QStringList({m_clip2, m_clip}));
        // The source-format column reads "MOV" for "second.MOV".
        QCOMPARE(main->JobList()->Text(0, jcSourceFormat), QStringLiteral("MOV"));
        checkTable(main, 0);
        // Each output takes its own source's name and the chosen target's extension.
        QCOMPARE(QFileInfo(main->Jobs().JobOutputs[0].FileName).fileName(),
                 QStringLiteral("second.mp4"));
        QCOMPARE(QFileInfo(main->Jobs().JobOutputs[1].FileName).fileName(),
                 QStringLiteral("测试视频 一.mp4"));
    }

    // Files from outside the dialogs keep their order; a folder gives its media files by name,
    // its sub-folders' only when asked; an unreadable single file is refused before any window.
    void addingFilesAndFoldersKeepsTheirOrder()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        // A single accept is queued for all three files, and the driver reports Done after it.
        driver.AcceptCatalogueAndOptions();
        main->AddFiles({m_tone, m_clip2, m_clip});
        QTRY_VERIFY(driver.Done());
        // Files given directly keep the order they were given in, unlike the open dialog's files,
        // which come last-first.
        QCOMPARE(sources(main), QStringList({m_tone, m_clip2, m_clip}));

        // The temporary folder and its contents are removed when it goes out of scope at the end
        // of the test.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QDir(folder.path()).mkpath(QStringLiteral("sub"));
        const QString a = folder.filePath(QStringLiteral("a.mp3")),
                      b = folder.filePath(QStringLiteral("B.mp4")),
                      c = folder.filePath(QStringLiteral("sub/c.mp4"));
        // Layout: a.mp3 and B.mp4 at the top, c.mp4 in "sub", and notes.txt, which is not media
        // and must be skipped.
        QVERIFY(QFile::copy(m_tone, a) && QFile::copy(m_clip, b) && QFile::copy(m_clip2, c));
        QFile notes(folder.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        bool offered = false;
        // The folder command must be offered as an action with that exact text.
        for (QAction *action : main->findChildren<QAction *>())
            offered |= action->text() == QStringLiteral("添加文件夹");
        QVERIFY(offered);

        // ClearJobs empties the list without the confirmation message, because no answer is
        // queued.
        main->ClearJobs();
        // Two passes: "No" to the sub-folder question, then "Yes".
        for (const bool withSubFolders : {false, true}) {
            app.Picks = {folder.path()};
            // The answer to the sub-folder question is queued ahead of the catalogue step.
            driver.AnswerMessage(withSubFolders ? QMessageBox::Yes : QMessageBox::No);
            driver.AcceptCatalogueAndOptions();
            main->AddFolder();
            QTRY_VERIFY2(driver.Done(), qPrintable(driver.Pending()));
            QCOMPARE(app.LastDialogName, QStringLiteral("OpenDialog3"));
        }
        QCOMPARE(driver.Messages,
                 QStringList(2, QStringLiteral("提示|是否同时添加子文件夹中的文件?")));
        // Order by name ignoring case: plain byte order would put "B.mp4" before "a.mp3". The
        // second pass adds sub/c.mp4 too.
        QCOMPARE(sources(main), QStringList({a, b, a, b, c}));
        checkTable(main, 0);

        // The damaged file is refused at once: no catalogue, no options.
        driver.Messages.clear();
        driver.AnswerMessage(QMessageBox::Ok);
        // A single unreadable file is refused with a message, and no catalogue or options window
        // is shown.
        main->AddFiles({m_broken});
        QVERIFY(driver.Done());
        QCOMPARE(driver.Messages, QStringList{Unrecognised + QDir::toNativeSeparators(m_broken)});
        // The five rows from the folder passes are untouched.
        QCOMPARE(sources(main).size(), 5);
        QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join('\n')));
    }

    void tableFollowsRemoveMoveAndClear()
    {
        TApp app;
        TForm1 *main = app.Main();
        TJobListView *list = main->JobList();
        TModalDriver driver;
        const QString a = m_clip, b = m_clip2, c = m_tone;
        // Added through the several-files dialog, c, b, a come out reversed as a, b, c.
        addSeveral(app, {c, b, a}, driver);
        QCOMPARE(sources(main), QStringList({a, b, c}));
        checkTable(main, 0);

        // Moves at the ends change nothing; others swap rows and slots together.
        list->SelectRow(0);
        // Moving the top row up does nothing, and neither does moving the bottom row down below.
        main->MoveJobUp();
        list->SelectRow(2);
        main->MoveJobDown();
        QCOMPARE(sources(main), QStringList({a, b, c}));
        list->SelectRow(0);
        main->MoveJobDown();
        QCOMPARE(sources(main), QStringList({b, a, c}));
        checkTable(main, 0);
        list->SelectRow(2);
        // The list's button does the same as MoveJobUp.
        main->ListButton(QStringLiteral("上移"))->click();
        QCOMPARE(sources(main), QStringList({b, c, a}));
        checkTable(main, 0);
        // The highlight goes with the moved job: two presses move it two places.
        QCOMPARE(list->SelectedRow(), 1);
        // Row 1 goes up to row 0, and the selection goes with it.
        main->MoveJobUp();
        QCOMPARE(sources(main), QStringList({c, b, a}));
        QCOMPARE(list->SelectedRow(), 0);
        main->MoveJobDown();
        main->MoveJobDown();
        QCOMPARE(sources(main), QStringList({b, a, c}));
        QCOMPARE(list->SelectedRow(), 2);
        // The current index follows the selection too, so the keyboard continues from the moved
        // row.
        QCOMPARE(list->currentIndex().row(), 2);
        checkTable(main, 0);
        // Trace from {b,a,c} with c selected: up, up gives {c,b,a}; down, down gives {b,a,c}; up
        // gives {b,c,a}.
        main->MoveJobUp();
        main->MoveJobUp();
        QCOMPARE(sources(main), QStringList({c, b, a}));
        main->MoveJobDown();
        main->MoveJobDown();
        main->MoveJobUp();
        QCOMPARE(sources(main), QStringList({b, c, a}));

        // Removing the middle job: the last moves into its slot, slot 500 is parked.
        list->SelectRow(1);
        // Removing c from row 1 moves a, the last job, into slot 1. Slot 500 is parked as deleted,
        // so checkTable expects one removed slot.
        main->ToolButton(QStringLiteral("移除"))->click();
        QCOMPARE(sources(main), QStringList({b, a}));
        checkTable(main, 1);
        // After the removal nothing is selected, so both remove buttons are disabled.
        QVERIFY(!main->ToolEnabled(QStringLiteral("移除")));
        QVERIFY(!main->ListButton(QStringLiteral("移除"))->isEnabled());
        // Conversion stays usable while jobs remain.
        QVERIFY(main->ToolEnabled(QStringLiteral("转换")));
        // No row is left looking selected; selecting one makes "移除" usable again.
        QCOMPARE(list->SelectedRow(), -1);
        // Selecting a row makes both remove buttons usable again.
        list->SelectRow(1);
        QVERIFY(main->ToolEnabled(QStringLiteral("移除")));
        QVERIFY(main->ListButton(QStringLiteral("移除"))->isEnabled());

        // Without a selection "移除" only tells the user.
        list->clearSelection();
        driver.AnswerMessage(QMessageBox::Ok);
        // Without a selection RemoveJob only shows a message and leaves the table as it was.
        main->RemoveJob();
        QVERIFY(driver.Done());
        QCOMPARE(driver.Messages.last(), QStringLiteral("提示|请先选择您需要删除的项目！"));
        checkTable(main, 1);

        // The next add takes the first free slot, right after the jobs.
        addSeveral(app, {c}, driver);
        // c goes into slot 2, the first free slot; the parked slot stays deleted.
        QCOMPARE(sources(main), QStringList({b, a, c}));
        checkTable(main, 1);

        // "清空" asks first; "否" keeps every job.
        driver.AnswerMessage(QMessageBox::No);
        // Answered "No", so every job and slot is kept.
        main->ToolButton(QStringLiteral("清空"))->click();
        QVERIFY(driver.Done());
        QCOMPARE(driver.Messages.last(), QStringLiteral("提示|确定要清空转换列表吗?"));
        QCOMPARE(sources(main), QStringList({b, a, c}));
        checkTable(main, 1);
        // Clearing with "Yes" also frees the parked slot, so checkTable expects none removed.
        driver.AnswerMessage(QMessageBox::Yes);
        main->ListButton(QStringLiteral("清空"))->click();
        QVERIFY(driver.Done());
        QCOMPARE(list->RowCount(), 0);
        checkTable(main, 0);
        // With an empty list only "添加" stays usable.
        for (const char *caption : {"移除", "清空", "转换"})
            QVERIFY(!main->ToolEnabled(QString::fromUtf8(caption)));
        QVERIFY(main->ToolEnabled(QStringLiteral("添加")));
        QVERIFY(driver.Unexpected.isEmpty());
    }

    void informationWindow()
    {
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        // A copy that is deleted later, to test a source that has gone missing.
        const QString gone = FixtureFolder() + QStringLiteral("/gone.mp4");
        QVERIFY(QFile::copy(m_clip2, gone));
        // Added in reverse order, so the rows are m_clip, m_tone, gone.
        addSeveral(app, {gone, m_tone, m_clip}, driver);
        QCOMPARE(sources(main), QStringList({m_clip, m_tone, gone}));

        // The captions used to read the window's values, each ending in a full-width colon.
        const QStringList captions = {
            "文件名：",     "文件扩展名：", "文件格式：",   "播放时长：",   "视频分辨率：",
            "视频帧率：",   "视频比特率：", "视频流信息：", "音频采样率：", "音频声道：",
            "音频流信息：", "比特率：",     "旋转："};
        // The window opens and is accepted within the click, so values is filled before it is
        // returned.
        auto show = [&](int row) {
            QMap<QString, QString> values;
            main->JobList()->SelectRow(row);
            driver.Expect(
                QStringLiteral("information window"),
                [](QWidget *w) { return qobject_cast<TForm9 *>(w) != nullptr; },
                [&](QWidget *w) {
                    for (const QString &c : captions)
                        values[c] = static_cast<TForm9 *>(w)->Value(c);
                    static_cast<TForm9 *>(w)->accept();
                });
            main->ListButton(QStringLiteral("信息"))->click();
            return values;
        };

        QMap<QString, QString> v = show(0);
        QVERIFY(driver.Done());
        QCOMPARE(v["文件名："], QStringLiteral("测试视频 一.mp4"));
        QCOMPARE(v["文件扩展名："], QStringLiteral(".mp4"));
        QCOMPARE(v["视频分辨率："], QStringLiteral("160*120"));
        QCOMPARE(v["视频帧率："], QStringLiteral("25.00"));
        QCOMPARE(v["旋转："], QStringLiteral("0°"));
        // The video bitrate ends in "  kbps" with two blanks.
        QVERIFY(v["视频比特率："].endsWith(QStringLiteral("  kbps")));
        QVERIFY2(v["视频流信息："].startsWith(QStringLiteral("Video:")),
                 qPrintable(v["视频流信息："]));
        QVERIFY2(v["音频流信息："].startsWith(QStringLiteral("Audio:")),
                 qPrintable(v["音频流信息："]));
        QCOMPARE(v["音频声道："], QStringLiteral("立体声"));
        QCOMPARE(v["音频采样率："], QStringLiteral("44100"));
        QCOMPARE(v["播放时长："].trimmed(), QStringLiteral("00:00:01"));
        // Each value must fit on one line; no piece of another line may leak into it.
        for (const QString &c : captions)
            QVERIFY2(!v[c].contains('\n'), qPrintable(c + v[c]));

        // Sound only: no video description, no pieces of other lines.
        v = show(1);
        QVERIFY(driver.Done());
        QCOMPARE(v["视频流信息："], QStringLiteral("无"));
        // A sound-only source shows "-1*-1" as its picture size and 0 as its video bitrate.
        QCOMPARE(v["视频分辨率："], QStringLiteral("-1*-1"));
        QCOMPARE(v["视频比特率："], QStringLiteral("0  kbps"));
        QCOMPARE(v["音频采样率："], QStringLiteral("44100"));
        QVERIFY(v["音频流信息："].startsWith(QStringLiteral("Audio:")));

        // A source deleted since: nothing opens, nothing is said.
        QVERIFY(QFile::remove(gone));
        // Row 2 holds the deleted file.
        main->JobList()->SelectRow(2);
        // No step is queued here, so any window that opens lands in Unexpected.
        main->ShowJobInfo();
        // For a missing source the information window stays hidden.
        QVERIFY(!main->InfoWindow()->isVisible());
        QVERIFY(driver.Unexpected.isEmpty());
        QVERIFY(driver.Messages.isEmpty());
    }

    // A long file name and long values wrap instead of being cut; the file's tags and every
    // stream with its language are shown.
    void informationWindowShowsTagsAndWholeValues()
    {
        const QString name = QStringLiteral("VID_20240101_170832_h264_from_the_long_trip.mkv");
        // The clip carries title, comment, creation time and location tags, and its sound track is
        // tagged as Chinese.
        const QString tagged = MakeClip(name, {"-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc=size=160x120:rate=25",
                                               "-f",
                                               "lavfi",
                                               "-i",
                                               "sine=sample_rate=44100",
                                               "-t",
                                               "1",
                                               "-shortest",
                                               "-c:v",
                                               "mpeg4",
                                               "-c:a",
                                               "aac",
                                               "-metadata",
                                               "title=海边 日落",
                                               "-metadata",
                                               "comment=第一天",
                                               "-metadata",
                                               "creation_time=2024-01-02T03:04:05Z",
                                               "-metadata",
                                               "location=+35.6+139.7/",
                                               "-metadata:s:a:0",
                                               "language=chi"});
        QVERIFY(!tagged.isEmpty());
        TApp app;
        TForm1 *main = app.Main();
        TModalDriver driver;
        driver.AcceptCatalogueAndOptions();
        main->AddFiles({tagged});
        QTRY_VERIFY(driver.Done());
        QMap<QString, QString> v;
        QStringList cut;
        driver.Expect(
            QStringLiteral("information window"),
            [](QWidget *w) { return qobject_cast<TForm9 *>(w) != nullptr; },
            [&](QWidget *w) {
                // Only labels whose object name ends in "：" hold values; their object name is
                // their caption.
                for (QLabel *label : w->findChildren<QLabel *>()) {
                    if (!label->objectName().endsWith(QStringLiteral("：")))
                        continue;
                    v[label->objectName()] = static_cast<TForm9 *>(w)->Value(label->objectName());
                    // Any value label whose wrapped text overflows is collected, so every cut
                    // label is named in the failure message.
                    if (!showsWhole(label))
                        cut << label->objectName() + label->text();
                }
                static_cast<TForm9 *>(w)->accept();
            });
        main->JobList()->SelectRow(0);
        main->ShowJobInfo();
        QVERIFY(driver.Done());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
        QCOMPARE(v["文件名："], name);
        // The whole file's bitrate uses " kb/s", unlike the video bitrate's "  kbps".
        QVERIFY2(v["比特率："].endsWith(QStringLiteral(" kb/s")), qPrintable(v["比特率："]));
        const QStringList tags = v["标签："].split('\n');
        for (const char *tag : {"标题：海边 日落", "注释：第一天", "地点：+35.6+139.7/"})
            QVERIFY2(tags.contains(QString::fromUtf8(tag)), qPrintable(v["标签："]));
        // The creation time is matched by substring, so exactly one tag line must contain it,
        // whatever follows.
        QVERIFY2(tags.filter(QStringLiteral("创建时间：2024-01-02T03:04:05")).size() == 1,
                 qPrintable(v["标签："]));
        const QStringList streams = v["全部流："].split('\n');
        // Exactly two streams: the video and the sound track.
        QCOMPARE(streams.size(), 2);
        QVERIFY2(streams[0].startsWith(QStringLiteral("Stream #0")) &&
                     streams[0].contains(QStringLiteral("Video: mpeg4")),
                 qPrintable(streams[0]));
        // The sound stream shows its language in parentheses after its number.
        QVERIFY2(streams[1].startsWith(QStringLiteral("Stream #1(chi)")) &&
                     streams[1].contains(QStringLiteral("Audio: aac")),
                 qPrintable(streams[1]));
    }
};

VCONV_APP_TEST_MAIN(JobsTest)
#include "jobs_test.moc"
