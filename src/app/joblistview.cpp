#include "joblistview.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <QStyledItemDelegate>
#include <algorithm>

namespace {

constexpr int SourceColumnWidth = 120;
constexpr int DesignedWidths[JobColumnCount] = {40, SourceColumnWidth, 60, 60, 80, 150, 64};
// How far each column may give way when the list is narrower than the designed widths, in the
// order they give: the progress bar first, the status never, so that it stays in view.
constexpr struct
{
    int Column;
    int Narrowest;
} Yielding[] = {{jcProgress, 80},     {jcTime, 60},         {jcSource, 80},
                {jcSourceFormat, 48}, {jcTargetFormat, 48}, {jcNumber, 32}};
const QString ProgressPrefix = QStringLiteral("{|");

class ProgressDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const int percent = ProgressFromCellText(index.data().toString());
        if (percent < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        QStyledItemDelegate::paint(painter, opt, index); // selection background
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF bar = QRectF(option.rect).adjusted(3, 3, -3, -3);
        const QPalette &pal = option.palette;
        // On a selected row the bar would be drawn in the selection's own colour and vanish
        // into it; there it is filled with the selected text's colour instead.
        const bool selected = option.state & QStyle::State_Selected;
        const QColor fill = pal.color(selected ? QPalette::HighlightedText : QPalette::Highlight);
        const QColor onFill = pal.color(selected ? QPalette::Highlight : QPalette::HighlightedText);
        painter->setPen(QPen(selected ? fill : pal.color(QPalette::Mid), 1));
        painter->setBrush(pal.color(QPalette::Base));
        painter->drawRoundedRect(bar, 2, 2);
        const qreal filled = bar.width() * qBound(0, percent, 100) / 100.0;
        if (filled > 0) {
            QLinearGradient g(bar.topLeft(), bar.bottomLeft());
            g.setColorAt(0, fill.lighter(130));
            g.setColorAt(1, fill);
            painter->setPen(Qt::NoPen);
            painter->setBrush(g);
            painter->drawRoundedRect(QRectF(bar.left(), bar.top(), filled, bar.height()), 2, 2);
        }
        // The percentage stays readable on the filled and the empty part alike.
        const QString text = QString::number(percent) + QLatin1Char('%');
        painter->setPen(pal.color(QPalette::Text));
        painter->drawText(bar, Qt::AlignCenter, text);
        painter->setClipRect(QRectF(bar.left(), bar.top(), filled, bar.height()));
        painter->setPen(onFill);
        painter->drawText(bar, Qt::AlignCenter, text);
        painter->restore();
    }
};

// Draws a source path cut to its cell by ElideSourcePath.
class SourceDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QWidget *view = option->widget;
        const QStyle *style = view ? view->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        option->text =
            ElideSourcePath(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
    }
};

} // namespace

QString ElideSourcePath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    const QString name = path.mid(cut);
    const QString folder = path.left(cut);
    // The file name is what tells the rows apart: the folders give way first.
    const int nameWidth = metrics.horizontalAdvance(name);
    // Measured whole: the two parts may not add up to the width of their join (shaping, the
    // fonts of mixed scripts).
    for (int room = width - nameWidth; cut > 0 && room > 0; room -= 2) {
        const QString head = metrics.elidedText(folder, Qt::ElideMiddle, room);
        if (head.isEmpty())
            break;
        if (metrics.horizontalAdvance(head + name) <= width)
            return head + name;
    }
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

QString ProgressCellText(int percent)
{
    return ProgressPrefix + QString::number(percent);
}

int ProgressFromCellText(const QString &text)
{
    if (!text.startsWith(ProgressPrefix))
        return -1;
    bool ok = false;
    const int value = text.mid(ProgressPrefix.size()).toInt(&ok);
    return ok ? value : -1;
}

TJobListView::TJobListView(QWidget *parent)
    : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("jobList"));
    setColumnCount(JobColumnCount);
    setHeaderLabels({QStringLiteral("序号"), QStringLiteral("视频源文件"), QStringLiteral("源格式"),
                     QStringLiteral("目标格式"), QStringLiteral("当前时间"),
                     QStringLiteral("转换进度"), QStringLiteral("状态")});
    for (int c = 0; c < JobColumnCount; ++c)
        setColumnWidth(c, DesignedWidths[c]);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTextElideMode(Qt::ElideMiddle);
    setItemDelegateForColumn(jcSource, new SourceDelegate(this));
    setItemDelegateForColumn(jcProgress, new ProgressDelegate(this));
}

int TJobListView::SelectedRow() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

void TJobListView::SelectRow(int row)
{
    if (QTreeWidgetItem *item = topLevelItem(row)) {
        setCurrentItem(item);
        item->setSelected(true);
    } else {
        clearSelection();
    }
}

QString TJobListView::Text(int row, int column) const
{
    const QTreeWidgetItem *item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void TJobListView::SetText(int row, int column, const QString &text)
{
    if (QTreeWidgetItem *item = topLevelItem(row)) {
        item->setText(column, text);
        if (column == jcSource)
            item->setToolTip(column, text);
    }
}

void TJobListView::SetProgress(int row, int percent)
{
    SetText(row, jcProgress, ProgressCellText(percent));
}

int TJobListView::Progress(int row) const
{
    return ProgressFromCellText(Text(row, jcProgress));
}

void TJobListView::AppendRow(const QStringList &texts)
{
    auto *item = new QTreeWidgetItem(texts);
    if (texts.size() > jcSource)
        item->setToolTip(jcSource, texts[jcSource]);
    addTopLevelItem(item);
}

void TJobListView::DeleteRow(int row)
{
    QTreeWidgetItem *item = topLevelItem(row);
    if (!item)
        return;
    const bool wasSelected = item->isSelected();
    // The view would hand the selection on to a neighbouring row, which would then look
    // selected although the window acts on no row after a removal and selecting it again
    // would change nothing. A deleted selected row leaves no row selected.
    if (wasSelected)
        clearSelection();
    delete takeTopLevelItem(row);
    if (wasSelected && !selectedItems().isEmpty())
        clearSelection();
}

void TJobListView::SwapRows(int a, int b)
{
    QTreeWidgetItem *x = topLevelItem(a), *y = topLevelItem(b);
    if (!x || !y)
        return;
    for (int c = 0; c < JobColumnCount; ++c) {
        const QString t = x->text(c);
        x->setText(c, y->text(c));
        y->setText(c, t);
        x->setToolTip(c, x->text(c));
        y->setToolTip(c, y->text(c));
    }
}

void TJobListView::Renumber()
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setText(jcNumber, QString::number(i + 1));
}

void TJobListView::SetRowToolTip(int row, const QString &text)
{
    if (QTreeWidgetItem *item = topLevelItem(row))
        for (int c = 0; c < JobColumnCount; ++c)
            if (c != jcSource)
                item->setToolTip(c, text);
}

void TJobListView::resizeEvent(QResizeEvent *event)
{
    QTreeWidget::resizeEvent(event);
    // The source column takes the room a wider window gives; in a narrower list the columns
    // give way in turn down to their narrowest, so that every column stays in view.
    int widths[JobColumnCount];
    int total = 0;
    for (int c = 0; c < JobColumnCount; ++c)
        total += widths[c] = DesignedWidths[c];
    const int room = viewport()->width();
    if (total <= room) {
        widths[jcSource] += room - total;
    } else {
        for (const auto &y : Yielding) {
            const int give = std::min(total - room, widths[y.Column] - y.Narrowest);
            widths[y.Column] -= give;
            total -= give;
        }
    }
    for (int c = 0; c < JobColumnCount; ++c)
        setColumnWidth(c, widths[c]);
}

void TJobListView::mousePressEvent(QMouseEvent *event)
{
    QTreeWidget::mousePressEvent(event);
    if (!itemAt(event->position().toPoint())) {
        clearSelection();
        Q_EMIT emptySpaceClicked();
    }
}

void TJobListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const
{
    QTreeWidget::drawRow(painter, option, index);
    // Grid lines between rows and columns.
    painter->save();
    painter->setPen(QPen(option.palette.color(QPalette::Midlight), 1));
    const QRect r = option.rect;
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    int x = -header()->offset();
    for (int c = 0; c < JobColumnCount; ++c) {
        x += columnWidth(c);
        painter->drawLine(x - 1, r.top(), x - 1, r.bottom());
    }
    painter->restore();
}
