// The main window's lasting settings: the output folder and the snapshot menu.
#include "form1.h"

#include "appsettings.h"

#include <QActionGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QUrl>

// Every load and browse goes through here, so the field and the edit box always hold the same
// text, with the platform's own separators.
void TForm1::SetOutputFolder(const QString &folder)
{
    m_outputFolder = QDir::toNativeSeparators(folder);
    m_edOutput->setText(m_outputFolder);
}

void TForm1::LoadOutputFolder()
{
    // This only shows the stored folder. Nothing is written back until the user browses.
    SetOutputFolder(AppSettings::LoadOutputFolder());
}

void TForm1::SaveOutputFolder()
{
    AppSettings::SaveOutputFolder(m_outputFolder);
}

void TForm1::browseOutputFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择输出文件存放目录"), m_outputFolder,
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the dialog was cancelled. The folder and the stored setting then stay
    // as they were.
    if (folder.isEmpty())
        return;
    SetOutputFolder(folder);
    // The folder is saved after SetOutputFolder, so the stored value is the one shown, already in
    // native separators.
    SaveOutputFolder();
}

void TForm1::buildSnapshotMenu()
{
    m_snapshotMenu = new QMenu(this);
    connect(m_snapshotMenu->addAction(QStringLiteral("打开快照目录")), &QAction::triggered, this,
            [this] { openSnapshotFolder(); });
    connect(m_snapshotMenu->addAction(QStringLiteral("设置快照目录")), &QAction::triggered, this,
            [this] { chooseSnapshotFolder(); });
    QMenu *types = m_snapshotMenu->addMenu(QStringLiteral("快照保存类型"));
    m_snapshotTypes = new QActionGroup(this);
    // Each type becomes one checkable action in an exclusive group. Its data holds the bare type
    // string so ResolveSnapshotType can match it, and BMP starts checked until the stored choice
    // is applied.
    for (const QString &type : AppSettings::SnapshotTypes()) {
        QAction *a = types->addAction(type + QStringLiteral("图片"));
        a->setCheckable(true);
        a->setData(type);
        a->setChecked(type == QLatin1String("BMP"));
        m_snapshotTypes->addAction(a);
        // The type is captured by value, so each action writes its own type straight to the
        // settings when clicked.
        connect(a, &QAction::triggered, this, [type] { AppSettings::WriteSnapshotType(type); });
    }
}

void TForm1::LoadSnapshotType()
{
    ResolveSnapshotType();
}

QString TForm1::ResolveSnapshotType()
{
    // This needs buildSnapshotMenu to have run first, because it walks m_snapshotTypes. Only the
    // action whose data equals the resolved type ends up checked; if none matches, none is
    // checked.
    const QString type = AppSettings::ResolveSnapshotType();
    for (QAction *a : m_snapshotTypes->actions())
        a->setChecked(a->data().toString() == type);
    return type;
}

void TForm1::openSnapshotFolder()
{
    OpenUrl(QUrl::fromLocalFile(AppSettings::ResolveSnapshotFolder()));
}

void TForm1::chooseSnapshotFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择快照文件存放目录"), QString(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    AppSettings::WriteSnapshotFolder(folder);
}
