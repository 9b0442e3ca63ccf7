/*
 * Builds and runs the main window of the converter. It has a toolbar made from the ToolSpecs
 * table, a preview panel beside the job list, an output-settings group, three open dialogs, and
 * skin and help menus. Tool and list buttons are found again by object name, their plain caption,
 * so their enabled state is read and changed through those caption strings. The enabled state of
 * 添加 also gates drops and removal. Engine progress and termination callbacks may arrive off the
 * main thread and are carried onto it. Both closeEvent and the destructor clear those callbacks,
 * stop the engine and unhook the logger before anything is torn down.
 */
#include "form1.h"

#include "appforms.h"
#include "apppaths.h"
#include "appsettings.h"
#include "artwork.h"
#include "filedrop.h"
#include "joblistview.h"
#include "notifier.h"
#include "powercontrol.h"
#include "previewpanel.h"
#include "shellopen.h"
#include "skins.h"

#include "ffmpeglogger.h"
#include "mainthread.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Toolbar buttons in order from the left; a separator follows "清空" and "停止".
struct ToolSpec
{
    // May carry padding spaces around the text, as the first entry does.
    const char *caption; // as shown
    // ToolButton finds the button by this string, so it must match the names passed to ToolEnabled
    // and setToolEnabled.
    const char *name;    // plain caption, also the object name
    const char *hint;
    TToolPicture picture;
    // Starting enabled state; only 添加, 皮肤 and 帮助 start enabled.
    bool enabled;
};
// clang-format off
const ToolSpec ToolSpecs[] = {
    {"       添加      ", "添加", "添加要转换的视频音频文件", TToolPicture::Add, true},
    {"移除", "移除", "从列表中删除选中的文件", TToolPicture::Remove, false},
    {"清空", "清空", "清空转换列表", TToolPicture::Clear, false},
    {"转换", "转换", "开始转换视频", TToolPicture::Start, false},
    {"暂停", "暂停", "暂停视频转换", TToolPicture::Pause, false},
    {"停止", "停止", "停止视频转换", TToolPicture::Stop, false},
    {"皮肤", "皮肤", "更换软件外观皮肤", TToolPicture::Skin, true},
    {"帮助", "帮助", "软件帮助", TToolPicture::Help, true},
};
// clang-format on

// A toolbar button of fixed size whose caption sits directly under its picture. The style's
// own text-under-icon layout keeps a gap and paddings that leave a CJK caption too little
// height in a 76-pixel button and cut its lower half off.
class TToolBarButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The panel is painted first with caption, icon and menu arrow stripped from the option,
        // so only the frame and its hover and pressed looks come from the style.
        QStylePainter p(this);
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        // The panel with its hover and pressed looks, without picture, caption or menu arrow.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &=
            ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
        p.drawComplexControl(QStyle::CC_ToolButton, opt);

        const QSize picture = iconSize();
        // Centred across the width and 2 pixels from the top. For the 70x76 button with a 56x56
        // icon, x = (70 - 56) / 2 = 7 and the icon covers y from 2 to 57.
        const QRect iconRect((width() - picture.width()) / 2, 2, picture.width(), picture.height());
        // Disabled takes precedence over hover, so a disabled button never shows its active
        // picture.
        const QIcon::Mode mode = !isEnabled()   ? QIcon::Disabled
                                 : underMouse() ? QIcon::Active
                                                : QIcon::Normal;
        icon().paint(&p, iconRect, Qt::AlignCenter, mode);

        // The caption starts right below the icon. With the icon bottom at 57 the text rect begins
        // at y 58 and is 76 - 58 = 18 pixels high.
        const QRect textRect(0, iconRect.bottom() + 1, width(), height() - iconRect.bottom() - 1);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        p.setFont(font());
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
    }
};

#ifndef VCONV_WEB_SITE
// Empty defaults let the file build when the build defines neither address.
#define VCONV_WEB_SITE ""
#endif
#ifndef VCONV_SUPPORT_MAIL
#define VCONV_SUPPORT_MAIL ""
#endif
// Set by the build; an item with no address stays in the menu, disabled.
const QString WebSite = QStringLiteral(VCONV_WEB_SITE);
const QString SupportMail = QStringLiteral(VCONV_SUPPORT_MAIL);

} // namespace

// The default power control and notifier can be replaced afterwards through SetPowerControl and
// SetNotifier.
TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent)
    , m_power(new TSystemPowerControl)
    , m_notifier(new TDesktopNotifier)
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(AppTitle);
    setWindowIcon(ApplicationIcon());
    m_shell = new TShellOpener(this);
    // Shell failures are routed through showShellFailure, which stays silent once the window is
    // closing.
    m_shell->OnFailure = [this](const QString &message) { showShellFailure(message); };
    OpenUrl = [this](const QUrl &url) { m_shell->Open(url); };
    // One static timer is shared by every window built here. It starts on the first call, so Clock
    // returns milliseconds since that first call.
    Clock = [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return std::int64_t(clock.elapsed());
    };
    RunOpenDialog = [](QFileDialog *dialog) {
        // A cancelled dialog yields an empty list.
        return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    };
    setStyleSheet(DefaultStyleSheet());

    // The toolbar must be built first: it creates m_skinGroup, which ApplySkin below marks.
    buildToolBar();
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("formRoot"));
    auto *top = new QHBoxLayout;
    top->setSpacing(7);
    m_preview = new TPreviewPanel(central);
    m_preview->setFixedWidth(329);
    m_preview->setMinimumHeight(289);
    top->addWidget(m_preview);
    // The job list takes whatever room the window gains beyond its designed size.
    top->addWidget(buildListGroup(), 1);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(17, 8, 17, 6);
    layout->setSpacing(8);
    layout->addLayout(top, 1);
    layout->addWidget(buildOutputGroup());
    setCentralWidget(central);
    statusBar()->setSizeGripEnabled(true);
    statusBar()->showMessage(AppTitle);
    buildSnapshotMenu();
    connectPreview();

    // The open dialogs: one file or several, existing files only, no read-only box.
    for (QFileDialog **dialog : {&m_openDialog1, &m_openDialog2}) {
        *dialog = new QFileDialog(this, QStringLiteral("打开"));
        (*dialog)->setOption(QFileDialog::DontUseNativeDialog);
        (*dialog)->setOption(QFileDialog::ReadOnly, false);
        (*dialog)->setOption(QFileDialog::HideNameFilterDetails);
        (*dialog)->setAcceptMode(QFileDialog::AcceptOpen);
        (*dialog)->setSizeGripEnabled(true);
    }
    // Dialog 1 picks a single existing file, dialog 2 several.
    m_openDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    m_openDialog1->setFileMode(QFileDialog::ExistingFile);
    m_openDialog2->setObjectName(QStringLiteral("OpenDialog2"));
    m_openDialog2->setFileMode(QFileDialog::ExistingFiles);
    m_openDialog3 = new QFileDialog(this, QStringLiteral("添加文件夹"));
    m_openDialog3->setObjectName(QStringLiteral("OpenDialog3"));
    m_openDialog3->setFileMode(QFileDialog::Directory);
    m_openDialog3->setOption(QFileDialog::DontUseNativeDialog);
    m_openDialog3->setOption(QFileDialog::ShowDirsOnly);

    // Runs after buildToolBar so the skin actions exist to be checked.
    ApplySkin();
    m_format.OutputFile.clear();
    m_runPaused = QStringLiteral("NO");
    InitJobSlots();
    LoadOutputFolder();
    InitRunOptions();
    InitOpenDialogs();
    LoadSnapshotType();
    m_listBusy = false;
    RestoreJobList();
    watchJobList();

    connectEngine();
    // Each log line reads '#', the thread id, '.', the level number, ': ', then the message, e.g.
    // "#12.2: text".
    DefaultLogger()->OnLog = [this](TFFBaseComponent *, std::uint32_t threadId, TLogLevel level,
                                    const QString &msg) {
        AppendLog(QLatin1Char('#') + QString::number(threadId) + QLatin1Char('.') +
                  QString::number(int(level)) + QStringLiteral(": ") + msg);
    };

    m_drop = new TFileDropFilter(this);
    // Drops follow the enabled state of the 添加 button, so they are refused whenever adding is.
    m_drop->Accepting = [this] { return ToolEnabled(QStringLiteral("添加")); };
    m_drop->OnFiles = [this](const QStringList &files) { AddFiles(files); };
    m_drop->Watch(this);
    // The list's viewport gets its own drag events, so it is watched besides the window.
    m_drop->Watch(m_list->viewport());
    buildShortcuts();

    // The designed size is where the window starts and the least it can be; the frame comes
    // from the window system.
    setMinimumSize(851, 588);
    resize(851, 588);
    // Centred on the window's screen; with no screen the window keeps the position it was given.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1()
{
    // A window destroyed without being closed ends its preview and its batch here, while it is
    // still whole: both waits serve queued calls, and the members' own destructors would wait
    // with the window half gone.
    m_closing = true;
    closePreviewEvents();
    // The handler is cleared before Close so the closing player cannot call back into the window
    // through it.
    m_player.OnFileOpen = nullptr;
    m_player.Close(true);
    disconnectEvents();
    // Stopped after disconnectEvents, so the stop reports no progress or termination to a dying
    // window.
    m_engine.Stop(true);
    // The logger outlives the window; a window destroyed without being closed must not be
    // called by it afterwards.
    DefaultLogger()->OnLog = nullptr;
    // The child widgets die after this body, in the base class's destructor, and say so on the
    // way (the list's model resets, the selection changes). Their connections to this window's
    // handlers end here, before those handlers could run on a window that is no longer whole.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

// Any of these may be null; the menu actions that open them check before calling exec.
void TForm1::SetWindows(TForm4 *about, TForm6 *update, TForm7 *catalogue, TForm8 *options,
                        TForm9 *info)
{
    m_form4 = about;
    m_form6 = update;
    m_form7 = catalogue;
    m_form8 = options;
    m_form9 = info;
}

void TForm1::SetPowerControl(std::unique_ptr<TPowerControl> power)
{
    // The previous control is destroyed here.
    m_power = std::move(power);
}

void TForm1::SetNotifier(std::unique_ptr<TBatchNotifier> notifier)
{
    m_notifier = std::move(notifier);
}

void TForm1::showShellFailure(const QString &message)
{
    if (!m_closing)
        showInformation(message, QStringLiteral("提示"));
}

void TForm1::buildToolBar()
{
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setIconSize(QSize(56, 56));
    addToolBar(Qt::TopToolBarArea, bar);

    // The menus must exist before the button loop, which attaches them to their buttons.
    m_addMenu = new QMenu(this);
    QAction *one = m_addMenu->addAction(QStringLiteral("添加一个视频文件"));
    QAction *many = m_addMenu->addAction(QStringLiteral("添加多个视频文件"));
    QAction *folder = m_addMenu->addAction(QStringLiteral("添加文件夹"));
    connect(folder, &QAction::triggered, this, [this] { AddFolder(); });
    connect(one, &QAction::triggered, this, [this] { AddOneFile(); });
    connect(many, &QAction::triggered, this, [this] { AddManyFiles(); });
    buildSkinMenu();
    buildHelpMenu();

    for (const ToolSpec &tool : ToolSpecs) {
        auto *b = new TToolBarButton(bar);
        const QString name = QString::fromUtf8(tool.name);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(tool.caption));
        b->setStatusTip(QString::fromUtf8(tool.hint));
        b->setIcon(QIcon(ToolbarPicture(tool.picture)));
        b->setIconSize(QSize(56, 56));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setFixedSize(70, 76);
        b->setEnabled(tool.enabled);
        bar->addWidget(b);
        // Buttons with a menu use InstantPopup, so a click opens the menu and no clicked handler
        // is connected for them.
        if (name == QStringLiteral("添加")) {
            b->setMenu(m_addMenu);
            b->setPopupMode(QToolButton::InstantPopup);
        } else if (name == QStringLiteral("皮肤")) {
            b->setMenu(m_skinMenu);
            b->setPopupMode(QToolButton::InstantPopup);
            // Only 皮肤 gets an arrow added to its caption.
            b->setText(b->text() + QStringLiteral(" ▾"));
        } else if (name == QStringLiteral("帮助")) {
            b->setMenu(m_helpMenu);
            b->setPopupMode(QToolButton::InstantPopup);
        } else if (name == QStringLiteral("移除")) {
            connect(b, &QToolButton::clicked, this, [this] { RemoveJob(); });
        } else if (name == QStringLiteral("清空")) {
            connect(b, &QToolButton::clicked, this, [this] { AskClearJobs(); });
        } else if (name == QStringLiteral("转换")) {
            connect(b, &QToolButton::clicked, this, [this] { btnStartClick(); });
        } else if (name == QStringLiteral("暂停")) {
            connect(b, &QToolButton::clicked, this, [this] { btnPauseClick(); });
        } else if (name == QStringLiteral("停止")) {
            connect(b, &QToolButton::clicked, this, [this] { btnStopClick(); });
        }
        if (name == QStringLiteral("清空") || name == QStringLiteral("停止"))
            bar->addSeparator();
    }
}

void TForm1::buildHelpMenu()
{
    m_helpMenu = new QMenu(this);
    QAction *help = m_helpMenu->addAction(QStringLiteral("帮助系统?"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::ApplicationShortcut);
    // The shortcut is application-wide, and adding the action to the window lets F1 work while the
    // menu is closed.
    addAction(help); // F1 works while the menu is closed
    connect(help, &QAction::triggered, this, [this] {
#ifdef Q_OS_WIN
        OpenUrl(QUrl::fromLocalFile(AppPaths::ResourceFile(QStringLiteral("help.chm"))));
#else
        OpenUrl(QUrl::fromLocalFile(AppPaths::ResourceFile(QStringLiteral("help/index.html"))));
#endif
    });
    connect(m_helpMenu->addAction(QStringLiteral("网上升级...")), &QAction::triggered, this,
            [this] {
                if (m_form6)
                    m_form6->exec();
            });
    m_helpMenu->addSeparator();
    QAction *site = m_helpMenu->addAction(QStringLiteral("软件网站"));
    // An empty address leaves the item disabled, so its handler never opens an empty URL.
    site->setEnabled(!WebSite.isEmpty());
    connect(site, &QAction::triggered, this, [this] { OpenUrl(QUrl(WebSite)); });
    QAction *mail = m_helpMenu->addAction(QStringLiteral("作者联系信箱"));
    mail->setEnabled(!SupportMail.isEmpty());
    connect(mail, &QAction::triggered, this,
            [this] { OpenUrl(QUrl(QStringLiteral("mailto:") + SupportMail)); });
    m_helpMenu->addSeparator();
    connect(m_helpMenu->addAction(QStringLiteral("关于软件")), &QAction::triggered, this, [this] {
        if (m_form4)
            m_form4->exec();
    });
}

void TForm1::buildSkinMenu()
{
    m_skinMenu = new QMenu(this);
    m_skinGroup = new QActionGroup(this);
    for (const TSkinEntry &entry : SkinTable()) {
        // Entries with an empty caption get no menu item.
        if (entry.Caption.isEmpty())
            continue;
        QAction *a = m_skinMenu->addAction(entry.Caption);
        a->setCheckable(true);
        a->setData(entry.Value);
        m_skinGroup->addAction(a);
        // Copied so each action's lambda carries its own skin value.
        const QString value = entry.Value;
        connect(a, &QAction::triggered, this, [this, value] { ChooseSkin(value); });
    }
}

void TForm1::ApplySkin()
{
    // The stored value is read before applying. If ::ApplySkin fails, the check marks are left as
    // they were.
    const QString value = AppSettings::ReadSkin();
    if (!::ApplySkin(this))
        return;
    for (QAction *a : m_skinGroup->actions())
        a->setChecked(a->data().toString() == value);
}

void TForm1::ChooseSkin(const QString &value)
{
    // Applies, stores, then moves the check mark, so the menu always shows the value just chosen.
    ApplySkinValue(this, value);
    AppSettings::WriteSkin(value);
    for (QAction *a : m_skinGroup->actions())
        a->setChecked(a->data().toString() == value);
}

QWidget *TForm1::buildListGroup()
{
    auto *group = new QGroupBox(QStringLiteral("转换列表"));
    group->setObjectName(QStringLiteral("listGroup"));
    group->setMinimumSize(481, 289);
    m_list = new TJobListView(group);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch();
    // clang-format off
    const std::pair<const char *, void (TForm1::*)()> listButtons[] = {
        {"上移", &TForm1::MoveJobUp},
        {"下移", &TForm1::MoveJobDown},
        {"移除", &TForm1::RemoveJob},
        {"清空", &TForm1::AskClearJobs},
        {"信息", &TForm1::ShowJobInfo},
    };
    // clang-format on
    for (const auto &[caption, slot] : listButtons) {
        // The object name "btn" plus the caption is what ListButton looks up.
        auto *b = new QPushButton(QString::fromUtf8(caption), group);
        b->setObjectName(QStringLiteral("btn") + QString::fromUtf8(caption));
        b->setFixedWidth(64);
        b->setAutoDefault(false);
        // Only 信息 starts enabled; the others wait for the run state to enable them.
        b->setEnabled(QString::fromUtf8(caption) == QStringLiteral("信息"));
        buttons->addWidget(b);
        // The member pointer is copied into an init-capture because a structured binding cannot be
        // captured directly before C++20.
        connect(b, &QPushButton::clicked, this, [this, slot = slot] { (this->*slot)(); });
    }
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { ShowJobInfo(); });
    // This handler only ever enables; disabling is left to the code that changes the run state.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        // A selection may be removed while no batch runs.
        if (m_list->SelectedRow() >= 0 && ToolEnabled(QStringLiteral("添加")))
            setToolEnabled(QStringLiteral("移除"), true),
                setListButtonEnabled(QStringLiteral("移除"), true);
    });
    // Clicking empty space in the list closes the preview.
    connect(m_list, &TJobListView::emptySpaceClicked, this, [this] { closePreview(); });

    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(7, 8, 7, 6);
    layout->setSpacing(6);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    return group;
}

QWidget *TForm1::buildOutputGroup()
{
    auto *group = new QGroupBox(QStringLiteral("输出设置"));
    group->setObjectName(QStringLiteral("outputGroup"));
    group->setMinimumWidth(817);
    group->setFixedHeight(105);
    m_edOutput = new QLineEdit(group);
    m_edOutput->setObjectName(QStringLiteral("edOutputFolder"));
    m_edOutput->setReadOnly(true);
    m_btnBrowse = new QPushButton(QStringLiteral("浏览..."), group);
    m_btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    m_btnOpen = new QPushButton(QStringLiteral("打开"), group);
    m_btnOpen->setObjectName(QStringLiteral("btnOpen"));
    for (QPushButton *b : {m_btnBrowse, m_btnOpen}) {
        b->setFixedWidth(72);
        b->setAutoDefault(false);
    }
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { browseOutputFolder(); });
    connect(m_btnOpen, &QPushButton::clicked, this, [this] { OpenOutputFolder(); });

    m_cbExisting = new QComboBox(group);
    m_cbExisting->setObjectName(QStringLiteral("cbExisting"));
    m_cbExisting->addItems(
        {QStringLiteral("自动生成相应的新文件名"), QStringLiteral("直接覆盖该文件")});
    m_cbAfterBatch = new QComboBox(group);
    m_cbAfterBatch->setObjectName(QStringLiteral("cbAfterBatch"));
    m_cbAfterBatch->addItems({QStringLiteral("无任何操作"), QStringLiteral("直接关闭计算机"),
                              QStringLiteral("打开文件夹查看转换的文件")});
    // Never shown: its start value decides the run (normal priority).
    m_cbPriority = new QComboBox(group);
    m_cbPriority->setObjectName(QStringLiteral("cbPriority"));
    m_cbPriority->addItems({QStringLiteral("闲置时进行"), QStringLiteral("CPU占用最低"),
                            QStringLiteral("CPU占用一般"), QStringLiteral("正常转换")});
    m_cbPriority->hide();
    // "自动" first: the jobs, the cores and the free memory decide at each start.
    m_cbParallel = new QComboBox(group);
    m_cbParallel->setObjectName(QStringLiteral("cbParallel"));
    // Index 0 is 自动 and index i means i files, from 1 to 10.
    m_cbParallel->addItem(QStringLiteral("自动"));
    for (int i = 1; i <= 10; ++i)
        m_cbParallel->addItem(QString::number(i) + QStringLiteral("个文件"));
    // activated fires only on a user's choice, so setting the index from code does not write it
    // back.
    connect(m_cbParallel, &QComboBox::activated, this,
            [](int index) { AppSettings::WriteParallel(index); });

    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(12, 12, 12, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(new QLabel(QStringLiteral("输出文件存放目录："), group), 0, 0);
    // The folder edit spans columns 1 to 3, and columns 1 and 3 share the extra width.
    grid->addWidget(m_edOutput, 0, 1, 1, 3);
    grid->addWidget(m_btnBrowse, 0, 4);
    grid->addWidget(m_btnOpen, 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("如果输出文件存在："), group), 1, 0);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(m_cbExisting, 1);
    row->addWidget(new QLabel(QStringLiteral("同时转换："), group));
    row->addWidget(m_cbParallel);
    grid->addLayout(row, 1, 1);
    auto *after = new QLabel(QStringLiteral("全部文件转换完毕后："), group);
    grid->addWidget(after, 1, 2, Qt::AlignRight);
    grid->addWidget(m_cbAfterBatch, 1, 3, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return group;
}

QToolButton *TForm1::ToolButton(const QString &caption) const
{
    // Looked up in the toolbar only: the preview panel has buttons of the same names.
    const auto *bar = findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    // Returns null when the toolbar or the named button is missing; every caller below checks for
    // that.
    return bar ? bar->findChild<QToolButton *>(caption) : nullptr;
}

QPushButton *TForm1::ListButton(const QString &caption) const
{
    return findChild<QPushButton *>(QStringLiteral("btn") + caption);
}

bool TForm1::ToolEnabled(const QString &caption) const
{
    const QToolButton *b = ToolButton(caption);
    // A missing button counts as disabled.
    return b && b->isEnabled();
}

void TForm1::setToolEnabled(const QString &caption, bool enabled)
{
    if (QToolButton *b = ToolButton(caption))
        b->setEnabled(enabled);
}

void TForm1::setListButtonEnabled(const QString &caption, bool enabled)
{
    if (QPushButton *b = ListButton(caption))
        b->setEnabled(enabled);
}

QString TForm1::StatusText() const
{
    return statusBar()->currentMessage();
}

void TForm1::AppendLog(const QString &line)
{
    m_log.append(line);
}

void TForm1::showInformation(const QString &text, const QString &caption)
{
    QMessageBox::information(this, caption, text);
}

bool TForm1::event(QEvent *event)
{
    // Hints of the toolbar stay in the status line after the mouse has left the button, as a
    // single text line does; an empty tip does not wipe the last notice.
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        if (!tip.isEmpty())
            statusBar()->showMessage(tip);
        // Returning true keeps the base class from handling the tip, which would clear the line on
        // an empty one.
        return true;
    }
    return QMainWindow::event(event);
}

void TForm1::connectEngine()
{
    m_engine.OnProgress = [this](TFFBaseComponent *, PProgressInfo info) {
        if (!info)
            return;
        // The info is copied so a queued call carries its own value rather than the pointer. On
        // the main thread it is handled at once.
        const TProgressInfo copy = *info;
        if (IsMainThread())
            HandleProgress(copy);
        else
            QMetaObject::invokeMethod(
                this, [this, copy] { HandleProgress(copy); }, Qt::QueuedConnection);
    };
    // OnTerminate arrives on a helper thread: the work is carried to the main thread, where
    // every other handler of the run state runs, so no lock is needed for it.
    m_engine.OnTerminate = [this](TFFBaseComponent *, const TTerminateInfo &info) {
        const TTerminateInfo copy = info;
        // The check runs on the calling thread, at termination time, with the engine's converted
        // duration for that task.
        const TOutputCheck check =
            m_verifier.Check(info, m_engine.ConvertedDuration(info.TaskIndex));
        // The QPointer lets the queued call skip the window if it has been destroyed by then.
        QPointer<TForm1> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, copy, check] {
                if (self)
                    self->HandleTerminate(copy, check);
            },
            Qt::QueuedConnection);
    };
}

void TForm1::disconnectEvents()
{
    // All three engine callbacks are cleared, including OnCustomHook, which this file never sets.
    m_engine.OnCustomHook = nullptr;
    m_engine.OnProgress = nullptr;
    m_engine.OnTerminate = nullptr;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // m_closing makes a second close event just accept. The order closes the preview, silences the
    // engine callbacks, stops the engine and unhooks the logger before the list is saved.
    if (!m_closing) {
        m_closing = true;
        closePreview();
        disconnectEvents();
        m_engine.Stop(true);
        DefaultLogger()->OnLog = nullptr;
        // Rows of a batch cut short here keep their status and come back as interrupted.
        SaveJobList();
    }
    event->accept();
}
