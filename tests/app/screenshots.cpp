// Renders every window of the program, in the designed look and in the skins named on the
// command line, into PNG files for looking at: app_screenshots OUTDIR [skin value ...]
// ("default" names the designed look). Not a test; run it on a display or offscreen.
#include "appsupport.h"

#include "joblistview.h"
#include "skins.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

// Pending events are processed first so that layout and painting catch up before the grab. The
// file name is dir/skin-name.png, so dir "out", skin "skin7" and name "main" give
// "out/skin7-main.png".
void save(QWidget *w, const QString &dir, const QString &skin, const QString &name)
{
    QApplication::processEvents();
    w->grab().save(dir + QLatin1Char('/') + skin + QLatin1Char('-') + name +
                   QStringLiteral(".png"));
}

// The settings file is written before TApp is built, so the program reads the skin at its start.
// "default" removes the file, which gives the first-start state. Any other word goes into [skin]
// SetSkin exactly as given.
void shoot(const QString &dir, const QString &skin)
{
    if (skin == QLatin1String("default"))
        AppTest::RemoveSettings();
    else
        AppTest::WriteSettings("[skin]\r\nSetSkin=" + skin.toUtf8() + "\r\n");
    // A fresh program is built for each skin and destroyed when shoot returns, so no window state
    // carries over from one skin to the next.
    AppTest::TApp app;
    TForm1 *main = app.Main();
    TJobListView *list = main->JobList();
    // The three rows show 45 percent, no progress text and 100 percent. Their texts are non-ASCII,
    // so the pictures show how the skin's fonts handle them.
    list->AppendRow({"1", "/home/用户/视频/海边的日落_2024.mp4", "MP4", "AVI", "12   (秒)",
                     ProgressCellText(45), "转换中..."});
    list->AppendRow({"2", "/home/用户/音乐/音乐会.mp3", "MP3", "M4A", "0", QString(), "准备"});
    list->AppendRow(
        {"3", "/tmp/clip.mkv", "MKV", "MP4", "61   (秒)", ProgressCellText(100), "完成"});
    // A row is selected so that the selection colours appear in the picture.
    list->SelectRow(1);
    main->show();
    save(main, dir, skin, QStringLiteral("main"));

    // A button that is missing or has no menu is skipped instead of stopping the run, since this
    // program checks nothing.
    for (const char *tool : {"皮肤", "帮助", "添加"}) {
        QToolButton *button = main->ToolButton(QString::fromUtf8(tool));
        QMenu *menu = button ? button->menu() : nullptr;
        if (!menu)
            continue;
        // The menu pops up at a fixed offset from the main window's top-left corner, in global
        // coordinates. It is hidden again before the next menu opens.
        menu->popup(main->mapToGlobal(QPoint(20, 80)));
        save(menu, dir, skin, QStringLiteral("menu-") + QString::fromUtf8(tool));
        menu->hide();
    }

    TForm7 *catalogue = main->Catalogue();
    ApplySkin(catalogue);
    catalogue->show();
    // Every tab page is saved on its own, as catalogue0, catalogue1 and so on, up to the page
    // count.
    for (int page = 0; page < catalogue->Pages()->count(); ++page) {
        catalogue->Pages()->setCurrentIndex(page);
        save(catalogue, dir, skin, QStringLiteral("catalogue%1").arg(page));
    }
    catalogue->hide();

    // These values are set on the main window's format settings before the options window is
    // fetched and prepared.
    main->FormatSettings().SourceFile = QStringLiteral("/home/用户/视频/海边的日落_2024.mp4");
    main->FormatSettings().FormatIndex = 300;
    TForm8 *options = main->Options();
    options->PrepareClipBox(true);
    options->show();
    save(options, dir, skin, QStringLiteral("options"));
    options->hide();

    TMediaInfoTexts texts;
    texts.FileName = QStringLiteral("/home/用户/视频/海边的日落_2024.mp4");
    texts.FormatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    texts.FormatLongName = QStringLiteral("QuickTime / MOV");
    // The report text goes through CutInfoText, so the window shows whatever that function makes
    // of a two-stream report like this one.
    texts.Cuts = CutInfoText(QStringLiteral(
        "File Name: x\nFile Size: 12.34 MB\nDuration: 00:03:25.120\nStartTime: 0\n"
        "Bit Rate: 1411 kb/s\nStream #0.0: Video: h264 (High), yuv420p, 1920x1080 [SAR 1:1 DAR "
        "16:9], 25 fps, 25 tbr, 12800 tbn, StartTime: 0\nStream #0.1: Audio: aac (LC), 44100 Hz, "
        "stereo, fltp, 128 kb/s, StartTime: 0\n"));
    texts.VideoBitRate = QStringLiteral("1280");
    texts.Width = QStringLiteral("1920");
    texts.Height = QStringLiteral("1080");
    texts.FrameRate = QStringLiteral("25.00");
    texts.SampleRate = QStringLiteral("44100");
    texts.Channels = QStringLiteral("2");
    texts.AudioBitRate = QStringLiteral("128");
    TForm9 *info = main->InfoWindow();
    info->SetTexts(texts);
    info->show();
    save(info, dir, skin, QStringLiteral("info"));
    info->hide();

    app.Forms.Form6->show();
    // A port nobody listens on: the window shows its failure texts, and nothing leaves the host.
    TForm6::SetServerBase(QStringLiteral("http://127.0.0.1:9"));
    app.Forms.Form6->CheckForUpdate();
    save(app.Forms.Form6, dir, skin, QStringLiteral("update"));
    app.Forms.Form6->hide();

    app.Forms.Form4->show();
    save(app.Forms.Form4, dir, skin, QStringLiteral("about"));
    app.Forms.Form4->hide();

    // Qt's own dialogs as the main window shows them, on a folder with a few names.
    const QString folder = AppTest::FixtureFolder() + QStringLiteral("/浏览");
    // The fixture folder gets a subfolder and three files, so that both file dialogs have entries
    // to list.
    QDir().mkpath(folder + QStringLiteral("/子文件夹"));
    for (const char *name : {"海边的日落_2024.mp4", "音乐会.mp3", "clip.mkv"}) {
        QFile f(folder + QLatin1Char('/') + QString::fromUtf8(name));
        // Opening for writing creates an empty file. Each QFile closes when its loop pass ends.
        f.open(QIODevice::WriteOnly);
    }
    QFileDialog *open = main->SingleFileDialog();
    open->setDirectory(folder);
    open->show();
    QTest::qWait(300); // the file list is filled by a thread of its own
    save(open, dir, skin, QStringLiteral("open-dialog"));
    open->hide();
    QFileDialog folders(main, QStringLiteral("选择输出文件存放目录"), folder);
    folders.setFileMode(QFileDialog::Directory);
    // DontUseNativeDialog keeps the dialog a Qt widget, which grab() can draw.
    folders.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    folders.show();
    QTest::qWait(300);
    save(&folders, dir, skin, QStringLiteral("folder-dialog"));
    folders.hide();
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示信息"),
                    QStringLiteral("您确实要终止目前的转换工作吗？"),
                    QMessageBox::Ok | QMessageBox::Cancel, main);
    // show() is used instead of exec(), so the code does not block in the box's own loop and can
    // grab the box.
    box.show();
    save(&box, dir, skin, QStringLiteral("message"));
    box.hide();

    // The window grown: the job list takes the room and every column shows.
    main->resize(1180, 720);
    // The short wait lets the resize reach the layouts before the grab.
    QTest::qWait(100);
    save(main, dir, skin, QStringLiteral("main-wide"));
}

} // namespace

int main(int argc, char **argv)
{
    // The QApplication must exist before any widget does. The font and the translations are set up
    // before the first window is built, so every picture uses them.
    QApplication qapp(argc, argv);
    SetApplicationFont();
    LoadQtTranslations();
    const QStringList args = QApplication::arguments();
    // Without OUTDIR the program warns and exits with code 2.
    if (args.size() < 2) {
        qWarning("usage: app_screenshots OUTDIR [default|skinN ...]");
        return 2;
    }
    // The test folders are prepared once, before the first run of shoot.
    AppTest::PrepareFolders();
    const QString dir = args[1];
    QDir().mkpath(dir);
    // With no skin words only "default" is shot. "app_screenshots out skin1 default" makes two
    // runs, skin1 first and then the designed look.
    const QStringList skins =
        args.size() > 2 ? args.mid(2) : QStringList{QStringLiteral("default")};
    for (const QString &skin : skins)
        shoot(dir, skin);
    return 0;
}
