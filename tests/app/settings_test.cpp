// system.ini: defaults on a first start and after damage, written-back values, and the skins
// every window takes from it. Also the main window's start state.
#include "appsupport.h"

#include "apppaths.h"
#include "appsettings.h"
#include "inifile.h"
#include "jobliststore.h"
#include "joblistview.h"
#include "skins.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using namespace AppTest;

// This Qt Test class starts the program through TApp in most tests. init resets the settings
// before each test function and each data row. Some tests also change the program folder or
// XDG_CONFIG_HOME, and they put these back before they return.
class SettingsTest : public QObject
{
    Q_OBJECT

private:
    // This is the Video_Directory folder under the test home, which the program uses when no
    // usable output folder is stored.
    QString defaultOutput() const
    {
        return QDir(HomeFolder()).filePath(QStringLiteral("Video_Directory"));
    }
    // findChildren searches recursively, so actions in submenus count too. The data of the first
    // checked, checkable action is returned, and an empty string if none is checked.
    QString checkedSnapshotType(TForm1 *main) const
    {
        for (QAction *a : main->SnapshotMenu()->findChildren<QAction *>())
            if (a->isCheckable() && a->isChecked())
                return a->data().toString();
        return {};
    }

private Q_SLOTS:
    // This runs once, before any test.
    void initTestCase() { PrepareFolders(); }
    // This runs before every test function and every data row. It removes system.ini and the
    // default output folder, so each test starts as a first start.
    void init()
    {
        RemoveSettings();
        QDir(defaultOutput()).removeRecursively();
    }

    void startStateOfTheMainWindow()
    {
        TApp app;
        TForm1 *main = app.Main();
        QCOMPARE(main->windowTitle(), QStringLiteral("VConv 视频转换器"));
        // With an empty job list, only these three tool buttons are enabled.
        const QStringList enabled = {"添加", "皮肤", "帮助"};
        for (const char *c : {"添加", "移除", "清空", "转换", "暂停", "停止", "皮肤", "帮助"}) {
            const QString caption = QString::fromUtf8(c);
            QVERIFY2(main->ToolButton(caption), qPrintable(caption));
            QCOMPARE(main->ToolEnabled(caption), enabled.contains(caption));
        }
        // With no rows the list-editing buttons are off, while the info button is always enabled
        // here.
        for (const char *c : {"上移", "下移", "移除", "清空"})
            QVERIFY(!main->ListButton(QString::fromUtf8(c))->isEnabled());
        QVERIFY(main->ListButton(QStringLiteral("信息"))->isEnabled());
        // The drop-down buttons open their menus.
        QStringList addEntries;
        for (QAction *a : main->ToolButton(QStringLiteral("添加"))->menu()->actions())
            addEntries << a->text();
        QCOMPARE(addEntries, QStringList({"添加一个视频文件", "添加多个视频文件", "添加文件夹"}));
        QVERIFY(main->ToolButton(QStringLiteral("帮助"))->menu() == main->HelpMenu());
        QStringList helpEntries;
        // Each item except the update and about entries is triggered, since those two would open
        // windows. Separators are recorded as "-" so that the order check covers them.
        for (QAction *a : main->HelpMenu()->actions()) {
            helpEntries << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (!a->isSeparator() && a->text() != QStringLiteral("网上升级...") &&
                a->text() != QStringLiteral("关于软件"))
                a->trigger();
        }
        QCOMPARE(helpEntries, QStringList({"帮助系统?", "网上升级...", "-", "软件网站",
                                           "作者联系信箱", "-", "关于软件"}));
        // The site and mail items open an address only in a build that was given one.
        int addresses = 0;
        // The help item always opens one URL. With both address items enabled, three URLs are
        // expected; with both disabled, one.
        for (QAction *a : main->HelpMenu()->actions())
            if (a->text() == QStringLiteral("软件网站") ||
                a->text() == QStringLiteral("作者联系信箱"))
                addresses += a->isEnabled() ? 1 : 0;
        QCOMPARE(app.OpenedUrls.size(), 1 + addresses);
        // The first URL opened comes from the first item triggered, the help system. It is a local
        // file.
        QVERIFY(app.OpenedUrls[0].toLocalFile().endsWith(QStringLiteral("help/index.html")));
        QVERIFY(main->ToolButton(QStringLiteral("皮肤"))->menu() == main->SkinMenu());
        QCOMPARE(main->ExistingFileSelector()->currentText(),
                 QStringLiteral("自动生成相应的新文件名"));
        QCOMPARE(main->AfterBatchSelector()->currentText(),
                 QStringLiteral("打开文件夹查看转换的文件"));
        QCOMPARE(main->PrioritySelector()->currentText(), QStringLiteral("正常转换"));
        QCOMPARE(main->ParallelSelector()->currentText(), QStringLiteral("自动"));
        QCOMPARE(main->ParallelSelector()->count(), 11);
        // isVisibleTo checks visibility relative to the main window, so it works whether or not
        // the window is on screen.
        QVERIFY(!main->PrioritySelector()->isVisibleTo(main));
        QVERIFY(main->ParallelSelector()->isVisibleTo(main));
    }

    void firstStartWritesTheDefaults()
    {
        TApp app;
        // On a first start the default folder is created and written back to system.ini in native
        // separators.
        QCOMPARE(app.Main()->OutputFolder(), QDir::toNativeSeparators(defaultOutput()));
        QVERIFY(QFileInfo(defaultOutput()).isDir());
        QCOMPARE(SettingsValue("OutPath", "OutPath"), QDir::toNativeSeparators(defaultOutput()));
        QCOMPARE(SettingsValue("SnapShot", "Picture"), QStringLiteral("BMP"));
        QCOMPARE(checkedSnapshotType(app.Main()), QStringLiteral("BMP"));
        // An empty applied skin means the designed look.
        QVERIFY(AppliedSkin(app.Main()).isEmpty());
    }

    void damagedFileFallsBackToDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The length is given explicitly because the embedded NUL bytes would otherwise cut the
        // literal short.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x89PNG\r\n\x1a\n\x00\x01[", 14);
        // Keys without a section header, empty values and unknown words must all end in the same
        // state as a first start.
        QTest::newRow("no sections") << QByteArray("OutPath=/nowhere\nPicture=PNG\n");
        QTest::newRow("empty values") << QByteArray("[OutPath]\nOutPath=\n[SnapShot]\nPicture=\n");
        QTest::newRow("unknown type")
            << QByteArray("[SnapShot]\nPicture=TIFF\n[skin]\nSetSkin=other\n");
    }
    void damagedFileFallsBackToDefaults()
    {
        QFETCH(QByteArray, content);
        WriteSettings(content);
        TApp app;
        QCOMPARE(app.Main()->OutputFolder(), QDir::toNativeSeparators(defaultOutput()));
        QVERIFY(QFileInfo(defaultOutput()).isDir());
        QCOMPARE(SettingsValue("OutPath", "OutPath"), QDir::toNativeSeparators(defaultOutput()));
        QCOMPARE(SettingsValue("SnapShot", "Picture"), QStringLiteral("BMP"));
        QCOMPARE(checkedSnapshotType(app.Main()), QStringLiteral("BMP"));
        QVERIFY(AppliedSkin(app.Main()).isEmpty());
    }

    // Start-up files that are no regular file, or too large to be the program's own: the start
    // neither hangs nor runs out of memory, the defaults apply and the job list is set aside.
    void unreadableStartupFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("oversized") << "large";
    }
    void unreadableStartupFiles()
    {
        QFETCH(QString, kind);
        // The file is replaced by a named pipe, by a link to /dev/zero, or by a sparse file of the
        // given size. The sparse file begins with a section that looks valid.
        const auto plant = [&](const QString &file, qint64 large) {
            QFile::remove(file);
            if (kind == "fifo")
                QVERIFY(mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
            else if (kind == "zero")
                QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
            else {
                QFile big(file);
                QVERIFY(big.open(QIODevice::WriteOnly));
                big.write("[OutPath]\nOutPath=/nowhere\n");
                QVERIFY(big.resize(large)); // sparse: cheap to make, read to the end to count
            }
        };
        const QString list = JobListStore::FilePath();
        // The sizes are used only by the oversized case; the pipe and link cases ignore them.
        plant(AppPaths::SettingsFile(), 2 * 1024 * 1024);
        plant(list, 17 * 1024 * 1024);
        // The driver answers the expected message box with Ok, so the start does not wait on it.
        TModalDriver driver;
        driver.AnswerMessage(QMessageBox::Ok);
        {
            TApp app(true);
            // The check polls until the driver has answered the dialog.
            QTRY_VERIFY(driver.Done());
            QCOMPARE(driver.Messages, QStringList{QStringLiteral(
                                          "提示|上次保存的转换列表已损坏，无法恢复，列表为空。")});
            QCOMPARE(app.Main()->OutputFolder(), QDir::toNativeSeparators(defaultOutput()));
            QCOMPARE(app.Main()->JobList()->RowCount(), 0);
        }
        // The damaged list is moved aside to a .damaged name. exists() follows links, so isSymLink
        // also accepts a moved link whose target cannot be checked.
        QVERIFY(QFileInfo::exists(list + QStringLiteral(".damaged")) ||
                QFileInfo(list + QStringLiteral(".damaged")).isSymLink());
        QFile::remove(list + QStringLiteral(".damaged"));
        QFile::remove(list);

        // A skin file of the same kind gives the designed look; a picture a skin names that is
        // not a regular file is dropped from the sheet.
        const QString folder = QDir(FixtureFolder()).filePath(QStringLiteral("skinprogram"));
        QDir(folder + QStringLiteral("/skins")).removeRecursively();
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/skins")));
        // The first skin entry must have a file, so that a file can be planted at its path.
        const TSkinEntry &own = SkinTable().first();
        QVERIFY(!own.File.isEmpty());
        const QString pipe = folder + QStringLiteral("/pipe.png");
        QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        AppPaths::SetProgramFolder(folder);
        // The same kind of unreadable file is planted at the skin's file path. The oversized case
        // uses 512 KiB.
        plant(SkinFilePath(own.File), 512 * 1024);
        const QString designed = SkinStyleSheet(own.Value);
        // Text from the planted file, such as "/nowhere", must not reach the style sheet.
        QVERIFY(!designed.contains(QStringLiteral("/nowhere")));
        QFile::remove(SkinFilePath(own.File));
        QFile skin(SkinFilePath(own.File));
        QVERIFY(skin.open(QIODevice::WriteOnly));
        // The sheet refers to a picture that is the named pipe.
        skin.write(QStringLiteral("QWidget { background: url(%1); }\n").arg(pipe).toUtf8());
        skin.close();
        const QString sheet = SkinStyleSheet(own.Value);
        // The program folder is put back before the checks, so that a failed check does not leave
        // later tests on the fixture folder.
        AppPaths::SetProgramFolder(ProgramFolder());
        QVERIFY(sheet.contains(QStringLiteral("QWidget { background: none; }")));
        QDir(folder).removeRecursively();
    }

    void storedValuesAreUsed()
    {
        // The target is three levels deep and removed first, so the program must create the whole
        // chain.
        const QString nested = QDir(HomeFolder()).filePath(QStringLiteral("输出/深/一层"));
        QDir(QDir(HomeFolder()).filePath(QStringLiteral("输出"))).removeRecursively();
        // The file uses CRLF line endings and holds a section the program does not know.
        WriteSettings("[OutPath]\r\nOutPath=" + nested.toUtf8() +
                      "\r\n[SnapShot]\r\nPicture=PNG\r\n"
                      "[Other]\r\nKeep=me\r\n");
        TApp app;
        QCOMPARE(app.Main()->OutputFolder(), QDir::toNativeSeparators(nested));
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(checkedSnapshotType(app.Main()), QStringLiteral("PNG"));
        QCOMPARE(SettingsValue("SnapShot", "Picture"), QStringLiteral("PNG"));
        // Foreign sections survive the writes.
        QCOMPARE(SettingsValue("Other", "Keep"), QStringLiteral("me"));
        // The file was read with CRLF endings; a write ends every line with a line feed alone.
        QVERIFY(TIniFile(SettingsPath()).WriteString("Other", "Added", "1"));
        QFile written(SettingsPath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        QVERIFY(bytes.contains("[Other]\nKeep=me\nAdded=1\n"));
        QVERIFY(!bytes.contains('\r'));
    }

    // An installed program keeps its settings in $XDG_CONFIG_HOME/vconv; a value that is not
    // an absolute path counts as unset.
    void installedProgramFollowsXdgConfigHome()
    {
        // A prefix with bin and share/vconv/skins makes AppPaths treat the program as installed.
        const QString prefix = QDir(HomeFolder()).filePath(QStringLiteral("prefix"));
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/share/vconv/skins")));
        AppPaths::SetProgramFolder(prefix + QStringLiteral("/bin"));
        // The caller's XDG_CONFIG_HOME is saved here and set again after the loop.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        const QString custom = QDir(HomeFolder()).filePath(QStringLiteral("配置"));
        const struct
        {
            QByteArray Value;
            QString Folder;
        } cases[] = {
            {custom.toUtf8(), custom + QStringLiteral("/vconv")},
            {QByteArray(), HomeFolder() + QStringLiteral("/.config/vconv")},
            {"relative/config", HomeFolder() + QStringLiteral("/.config/vconv")},
        };
        // An unset variable and a relative one both fall back to ~/.config/vconv. SettingsFile
        // also leaves the folder created, which the isDir check confirms.
        for (const auto &c : cases) {
            if (c.Value.isEmpty())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", c.Value);
            QCOMPARE(AppPaths::SettingsFile(), c.Folder + QStringLiteral("/system.ini"));
            QVERIFY(QFileInfo(c.Folder).isDir());
        }
        qputenv("XDG_CONFIG_HOME", saved);
        AppPaths::SetProgramFolder(ProgramFolder());
    }

    void uncreatableOutputFolderFallsBackToTheDefault()
    {
        // blocker is a regular file, so blocker/sub cannot become a folder. The program falls back
        // to the default and writes that value back.
        const QString blocker = QDir(HomeFolder()).filePath(QStringLiteral("a-file"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        WriteSettings("[OutPath]\nOutPath=" + blocker.toUtf8() + "/sub\n");
        TApp app;
        QCOMPARE(app.Main()->OutputFolder(), QDir::toNativeSeparators(defaultOutput()));
        QCOMPARE(SettingsValue("OutPath", "OutPath"), QDir::toNativeSeparators(defaultOutput()));
    }

    void savedOutputFolderMustExist()
    {
        TApp app;
        const QString chosen = QDir(HomeFolder()).filePath(QStringLiteral("chosen"));
        QDir().mkpath(chosen);
        app.Main()->SetOutputFolder(chosen);
        // SaveOutputFolder writes only a folder that exists. The second save, on a missing folder,
        // leaves the first value stored.
        app.Main()->SaveOutputFolder();
        QCOMPARE(SettingsValue("OutPath", "OutPath"), QDir::toNativeSeparators(chosen));
        app.Main()->SetOutputFolder(chosen + QStringLiteral("/gone"));
        app.Main()->SaveOutputFolder();
        QCOMPARE(SettingsValue("OutPath", "OutPath"), QDir::toNativeSeparators(chosen));
    }

    void snapshotSettings()
    {
        TApp app;
        // The default snapshot folder is removed first. Resolving must create it again and store
        // it as Dir.
        QDir(AppPaths::DefaultSnapshotFolder()).removeRecursively();
        QCOMPARE(AppSettings::ResolveSnapshotFolder(), AppPaths::DefaultSnapshotFolder());
        QVERIFY(QFileInfo(AppPaths::DefaultSnapshotFolder()).isDir());
        QCOMPARE(SettingsValue("SnapShot", "Dir"), AppPaths::DefaultSnapshotFolder());
        // A chosen folder that has gone is made again when next needed.
        const QString chosen = QDir(HomeFolder()).filePath(QStringLiteral("快照2"));
        QDir().mkpath(chosen);
        // The chosen folder is stored and then deleted, so resolving has to create it again.
        AppSettings::WriteSnapshotFolder(chosen);
        QDir(chosen).removeRecursively();
        QCOMPARE(AppSettings::ResolveSnapshotFolder(), QDir::toNativeSeparators(chosen));
        QVERIFY(QFileInfo(chosen).isDir());
        // A cancelled folder browser hands an empty name: nothing is written.
        AppSettings::WriteSnapshotFolder(QString());
        QCOMPARE(SettingsValue("SnapShot", "Dir"), QDir::toNativeSeparators(chosen));
        // The type menu writes its value and checks itself alone.
        for (QAction *a : app.Main()->SnapshotMenu()->findChildren<QAction *>())
            if (a->text() == QStringLiteral("GIF图片"))
                a->trigger();
        QCOMPARE(SettingsValue("SnapShot", "Picture"), QStringLiteral("GIF"));
        QCOMPARE(checkedSnapshotType(app.Main()), QStringLiteral("GIF"));
    }

    void storedSkinReachesEveryWindow_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("applied");
        // skin17 is applied even though the menu has no entry for it. skin20 and Error are unknown
        // and give the designed look.
        QTest::newRow("skin17, no menu entry") << QByteArray("skin17") << "skin17";
        QTest::newRow("skin1, built-in") << QByteArray("skin1") << "skin1";
        QTest::newRow("skin18, file") << QByteArray("skin18") << "skin18";
        QTest::newRow("skin20, unknown") << QByteArray("skin20") << "";
        QTest::newRow("Error") << QByteArray("Error") << "";
    }
    void storedSkinReachesEveryWindow()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, applied);
        WriteSettings("[skin]\r\nSetSkin=" + stored + "\r\n");
        TApp app;
        QCOMPARE(AppliedSkin(app.Main()), applied);
        const QString designed = DefaultStyleSheet();
        // The main window's sheet equals the designed sheet exactly when no skin was applied.
        QCOMPARE(app.Main()->styleSheet() == designed, applied.isEmpty());
        QList<QDialog *> dialogs = {app.Forms.Form4, app.Forms.Form6, app.Forms.Form8,
                                    app.Forms.Form9, app.Forms.Form7};
        for (QDialog *d : dialogs) {
            // Each dialog is checked only after show, because the other windows take the current
            // skin when they are shown.
            d->show();
            QCOMPARE(AppliedSkin(d), applied);
            if (applied.isEmpty())
                QCOMPARE(d->styleSheet(), designed);
            else
                QCOMPARE(d->styleSheet(), SkinStyleSheet(applied));
            d->hide();
        }
        // The menu never offers skin17; a stored value checks its entry.
        for (QAction *a : app.Main()->SkinMenu()->actions())
            QCOMPARE(a->isChecked(), a->data().toString() == QString::fromUtf8(stored));
    }

    void choosingASkinWritesItAndOtherWindowsFollowWhenShown()
    {
        TApp app;
        QStringList captions, values;
        for (QAction *a : app.Main()->SkinMenu()->actions()) {
            captions << a->text();
            values << a->data().toString();
        }
        // The menu has 17 entries, while the table has 18 (checked below); skin17 is the one left
        // out.
        QCOMPARE(captions.size(), 17);
        QCOMPARE(captions.first(), QStringLiteral("微软MSN皮肤"));
        QCOMPARE(captions.last(), QStringLiteral("XP绿色皮肤"));
        QVERIFY(!values.contains(QStringLiteral("skin17")));

        // Form4 is shown once before the change, so it already has a look. After the trigger it
        // keeps that look until it is shown again.
        app.Forms.Form4->show();
        app.Forms.Form4->hide();
        QAction *deepBlue = app.Main()->SkinMenu()->actions().at(captions.indexOf("深蓝色皮肤"));
        deepBlue->trigger();
        QCOMPARE(SettingsValue("skin", "SetSkin"), QStringLiteral("skin7"));
        QCOMPARE(AppliedSkin(app.Main()), QStringLiteral("skin7"));
        QVERIFY(deepBlue->isChecked());
        QVERIFY(AppliedSkin(app.Forms.Form4).isEmpty());
        app.Forms.Form4->show();
        QCOMPARE(AppliedSkin(app.Forms.Form4), QStringLiteral("skin7"));
        app.Forms.Form4->hide();
    }

    // Every skin is a finished look of its own: its file is there, its style sheet parses and
    // differs from every other one and from the designed look.
    void everySkinIsDistinctAndParses()
    {
        // The list is static because the handler must be a lambda without captures, so that it
        // converts to QtMessageHandler.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &msg) { warnings << msg; });
        QWidget probe;
        // The set starts with the designed sheet, so no skin may equal the designed look.
        QSet<QString> sheets = {DefaultStyleSheet()};
        for (const TSkinEntry &entry : SkinTable()) {
            if (!entry.File.isEmpty())
                QVERIFY2(QFileInfo(SkinFilePath(entry.File)).isFile(), qPrintable(entry.File));
            const QString sheet = SkinStyleSheet(entry.Value);
            QVERIFY2(!sheets.contains(sheet), qPrintable(entry.Value));
            sheets.insert(sheet);
            // Setting the sheet and polishing the widget makes Qt parse it, so parse warnings
            // reach the handler.
            probe.setStyleSheet(sheet);
            probe.ensurePolished();
        }
        // The previous handler is restored before any check, so a failing check does not leave the
        // capture installed.
        qInstallMessageHandler(previous);
        QCOMPARE(SkinTable().size(), 18);
        // Only warnings that contain "parse" count.
        QVERIFY2(warnings.filter(QStringLiteral("parse")).isEmpty(),
                 qPrintable(warnings.join('\n')));
    }

    // An installed program (bin/ beside share/vconv) reads its skins, sound and help from
    // share/vconv and keeps its settings in the user's folder even where bin/ is writable; a
    // program with its files beside it keeps both there.
    void installedAndPortableLayouts()
    {
        const QString prefix = QDir(FixtureFolder()).filePath(QStringLiteral("prefix"));
        const QString shared = prefix + QStringLiteral("/share/vconv");
        for (const char *sub : {"/bin", "/share/vconv/skins", "/share/vconv/sounds"})
            QDir().mkpath(prefix + QLatin1String(sub));
        QString skin;
        // The last table entry that has a file is the one copied into share/vconv.
        for (const TSkinEntry &entry : SkinTable())
            if (!entry.File.isEmpty())
                skin = entry.File;
        QVERIFY(QFile::copy(QDir(ProgramFolder()).filePath(QStringLiteral("skins/") + skin),
                            shared + QStringLiteral("/skins/") + skin));
        // An empty cam.wav is enough, because ResourceFile is only expected to find the path.
        QFile(shared + QStringLiteral("/sounds/cam.wav")).open(QIODevice::WriteOnly);

        AppPaths::SetProgramFolder(prefix + QStringLiteral("/bin"));
        QCOMPARE(SkinFilePath(skin), QDir::toNativeSeparators(shared + "/skins/" + skin));
        QCOMPARE(AppPaths::ResourceFile(QStringLiteral("sounds/cam.wav")),
                 QDir::toNativeSeparators(shared + "/sounds/cam.wav"));
        // Settings go to the home config folder even though prefix/bin is writable.
        QCOMPARE(AppPaths::SettingsFile(),
                 QDir::toNativeSeparators(HomeFolder() + "/.config/vconv/system.ini"));

        // Pointing back at the real program folder switches AppPaths to the layout where files sit
        // beside the program, with system.ini there too.
        AppPaths::SetProgramFolder(ProgramFolder());
        QCOMPARE(SkinFilePath(skin), QDir::toNativeSeparators(ProgramFolder() + "/skins/" + skin));
        QCOMPARE(AppPaths::SettingsFile(),
                 QDir::toNativeSeparators(ProgramFolder() + "/system.ini"));
    }
};

VCONV_APP_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
