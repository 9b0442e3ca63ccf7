#include "form7.h"

#include "artwork.h"
#include "form1.h"
#include "form8.h"
#include "skins.h"

#include "catalogue.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

TForm7::TForm7(TForm1 *main)
    : QDialog(main)
    , m_main(main)
{
    setObjectName(QStringLiteral("TForm7"));
    setWindowTitle(QStringLiteral("选择转换格式"));
    setStyleSheet(DefaultStyleSheet());
    setFixedSize(834, 599);

    auto *label = new QLabel(QStringLiteral("请选择您要转换的影片格式："), this);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pages"));
    for (const TCatalogueTab &tab : CatalogueTabs()) {
        auto *list = new QListWidget;
        list->setObjectName(QString::fromUtf8(tab.ListName));
        list->setViewMode(QListView::IconMode);
        list->setIconSize(QSize(60, 60));
        list->setGridSize(QSize(152, 118));
        list->setSpacing(0);
        list->setWordWrap(true);
        list->setTextElideMode(Qt::ElideNone);
        list->setResizeMode(QListView::Adjust);
        list->setMovement(QListView::Static);
        // Captions of two lines must keep their own height: sizes taken from the first item
        // would cut longer captions off after their first line.
        list->setUniformItemSizes(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->viewport()->installEventFilter(this);
        const int page = int(m_lists.size());
        m_lists << list;
        m_bases << tab.Base;
        m_pages->addTab(list, QString::fromUtf8(tab.Title));
        connect(list, &QListWidget::itemSelectionChanged, this,
                [this, page] { selectionChanged(page); });
        connect(list, &QListWidget::itemDoubleClicked, this, [this] { NextStep(); });
    }

    // Filled in the order that leaves the first page's first entry as the format index.
    for (const int base : {1, 100, 200, 400, 300}) {
        const int page = int(m_bases.indexOf(base));
        if (page < 0)
            continue;
        QListWidget *list = m_lists[page];
        list->clear();
        for (const TCatalogueTab &tab : CatalogueTabs()) {
            if (tab.Base != base)
                continue;
            for (const TCatalogueEntry &entry : tab.Entries) {
                auto *item = new QListWidgetItem(QIcon(CatalogueIcon(base, entry.Icon)),
                                                 EntryCaption(entry), list);
                item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
                item->setToolTip(EntryCaption(entry));
            }
        }
        if (base != 200 && list->count() > 0)
            list->setCurrentRow(0);
    }
    m_pages->setCurrentIndex(0);
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int page) {
        if (QListWidget *list = List(page); list && list->count() > 0) {
            list->setCurrentRow(0);
            selectionChanged(page);
        }
    });

    auto *next = new QPushButton(QStringLiteral("下一步"), this);
    next->setObjectName(QStringLiteral("btnNext"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {next, cancel}) {
        b->setFixedWidth(90);
        b->setAutoDefault(false);
    }
    // Enter takes the dialogue on, wherever the focus is.
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, [this] { NextStep(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(next);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(label);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
}

QListWidget *TForm7::List(int page) const
{
    return page >= 0 && page < m_lists.size() ? m_lists[page] : nullptr;
}

void TForm7::selectionChanged(int page)
{
    QListWidget *list = m_lists[page];
    const QList<QListWidgetItem *> selected = list->selectedItems();
    const int item = selected.isEmpty() ? -1 : list->row(selected.first());
    m_main->FormatSettings().FormatIndex = m_bases[page] + item;
}

QString TForm7::RunModal()
{
    m_chooser = QStringLiteral("1");
    ApplySkin(this);
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // An own loop: the window is hidden while the options window runs, and a QDialog that is
    // hidden ends its exec().
    QEventLoop loop;
    m_loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
    hide();
    if (m_main)
        m_main->update();
    return m_chooser;
}

void TForm7::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Shown again after a cancelled options window, too: the skin may have changed meanwhile.
    if (!event->spontaneous())
        ApplySkin(this);
}

void TForm7::NextStep()
{
    hide();
    const bool confirmed = m_options && m_options->exec() == QDialog::Accepted;
    if (confirmed) {
        finish(QStringLiteral("1"));
    } else if (m_loop) {
        show();
        raise();
        activateWindow();
    }
}

void TForm7::Cancel()
{
    finish(QStringLiteral("2"));
}

void TForm7::finish(const QString &result)
{
    m_chooser = result;
    if (m_loop)
        m_loop->quit();
    else
        hide();
}

void TForm7::closeEvent(QCloseEvent *event)
{
    // Closing through the title bar is taken as "取消", so that no job is added from
    // choices the user never confirmed.
    event->ignore();
    Cancel();
}

void TForm7::reject()
{
    Cancel();
}

void TForm7::showChooseMessage()
{
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("请选择一个要转换的类型,然后点击“下一步”按钮！"));
}

bool TForm7::eventFilter(QObject *watched, QEvent *event)
{
    for (QListWidget *list : m_lists) {
        if (watched != list->viewport())
            continue;
        if (event->type() == QEvent::MouseButtonPress) {
            // A click on empty space drops the selection, as list views of icons do elsewhere;
            // the view itself keeps it in single selection.
            const auto *me = static_cast<QMouseEvent *>(event);
            if (!list->itemAt(me->position().toPoint()))
                list->clearSelection();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (list->selectedItems().isEmpty())
                showChooseMessage();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (!list->itemAt(me->position().toPoint())) {
                if (list->selectedItems().isEmpty())
                    showChooseMessage();
                else
                    NextStep();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
