// The main window's keys and the files it takes from outside the open dialogs.
#include "form1.h"

#include "joblistview.h"
#include "previewpanel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// "hint (key)" as the status line shows it.
QString withKey(const QString &hint, const QKeySequence &key)
{
    return hint + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

} // namespace

void TForm1::buildShortcuts()
{
    const QKeySequence addOne(QKeySequence::Open);
    const QKeySequence addMany(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
    const QList<QAction *> addActions = m_addMenu->actions();
    // The menu shows the keys beside its entries; the actions are also the window's, so the
    // keys work while the menu is closed. A key does what its button does, and only when the
    // button could be pressed.
    const auto bind = [this](QAction *action, const QKeySequence &key) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    };
    bind(addActions.value(0), addOne);
    bind(addActions.value(1), addMany);
    for (QAction *a : addActions)
        disconnect(a, &QAction::triggered, this, nullptr);
    connect(addActions.value(0), &QAction::triggered, this, [this] {
        if (ToolEnabled(QStringLiteral("添加")))
            AddOneFile();
    });
    connect(addActions.value(1), &QAction::triggered, this, [this] {
        if (ToolEnabled(QStringLiteral("添加")))
            AddManyFiles();
    });

    struct KeySpec
    {
        QKeySequence key;
        const char *tool;       // the toolbar button whose hint shows the key, or null
        const char *listButton; // the list button that must be enabled, or null
        void (TForm1::*act)();
    };
    // clang-format off
    const KeySpec keys[] = {
        {QKeySequence(Qt::Key_Delete), "移除", "移除", &TForm1::RemoveJob},
        {QKeySequence(Qt::CTRL | Qt::Key_Up), nullptr, "上移", &TForm1::MoveJobUp},
        {QKeySequence(Qt::CTRL | Qt::Key_Down), nullptr, "下移", &TForm1::MoveJobDown},
        {QKeySequence(Qt::Key_F5), "转换", nullptr, &TForm1::btnStartClick},
    };
    // clang-format on
    for (const KeySpec &k : keys) {
        auto *shortcut = new QShortcut(k.key, this);
        shortcut->setContext(Qt::WindowShortcut);
        const QString tool = k.tool ? QString::fromUtf8(k.tool) : QString();
        const QString listButton = k.listButton ? QString::fromUtf8(k.listButton) : QString();
        const auto act = k.act;
        connect(shortcut, &QShortcut::activated, this, [this, tool, listButton, act] {
            const bool allowed = !listButton.isEmpty()
                                     ? ListButton(listButton) && ListButton(listButton)->isEnabled()
                                     : ToolEnabled(tool);
            if (allowed)
                (this->*act)();
        });
        if (QToolButton *b = ToolButton(tool))
            b->setStatusTip(withKey(b->statusTip(), k.key));
        if (QPushButton *b = ListButton(listButton))
            b->setToolTip(k.key.toString(QKeySequence::NativeText));
    }
    if (QToolButton *b = ToolButton(QStringLiteral("添加")))
        b->setStatusTip(b->statusTip() + QStringLiteral(" (") +
                        addOne.toString(QKeySequence::NativeText) + QStringLiteral(", ") +
                        addMany.toString(QKeySequence::NativeText) + QLatin1Char(')'));

    // Space plays and pauses the preview where a key press means nothing else: on the job list
    // and the preview group. Elsewhere it keeps pressing the focused button.
    for (QWidget *w : {static_cast<QWidget *>(m_list), static_cast<QWidget *>(m_preview)}) {
        auto *space = new QShortcut(QKeySequence(Qt::Key_Space), w);
        space->setContext(Qt::WidgetWithChildrenShortcut);
        connect(space, &QShortcut::activated, this, [this] {
            if (!m_previewFile.isEmpty())
                m_player.TogglePause();
        });
    }
    for (const char *hint : {"播放", "暂停"})
        if (QToolButton *b = m_preview->Button(QString::fromUtf8(hint)))
            b->setStatusTip(withKey(b->statusTip(), QKeySequence(Qt::Key_Space)));

    // Tab reaches every toolbar and player button, not only the fields.
    if (auto *bar = findChild<QToolBar *>(QStringLiteral("mainToolBar")))
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            b->setFocusPolicy(Qt::TabFocus);
    for (QToolButton *b : m_preview->findChildren<QToolButton *>())
        b->setFocusPolicy(Qt::TabFocus);
}

void TForm1::AddFiles(const QStringList &files)
{
    if (files.isEmpty() || !ToolEnabled(QStringLiteral("添加")))
        return;
    if (files.size() == 1) {
        if (beginAdd(true))
            addOneSource(files.first());
    } else if (beginAdd(false)) {
        addManySources(files, false);
    }
}

void TForm1::AcceptHandedFiles(const QStringList &files)
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    if (files.isEmpty())
        return;
    m_handedFiles << files;
    if (!m_handedRetry) {
        m_handedRetry = new QTimer(this);
        m_handedRetry->setInterval(500);
        connect(m_handedRetry, &QTimer::timeout, this, &TForm1::addHandedFiles);
    }
    m_handedRetry->start();
    QTimer::singleShot(0, this, &TForm1::addHandedFiles);
}

void TForm1::addHandedFiles()
{
    // Not inside another add's windows, nor while a batch keeps adding shut: they wait.
    if (m_handedFiles.isEmpty() || m_closing || QApplication::activeModalWidget() ||
        !ToolEnabled(QStringLiteral("添加")))
        return;
    m_handedRetry->stop();
    QStringList files = m_handedFiles;
    m_handedFiles.clear();
    files.removeDuplicates();
    AddFiles(files);
}
