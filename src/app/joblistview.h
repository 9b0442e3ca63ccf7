// The job list: a report list with grid lines and a column whose cells draw "{|" + a
// percentage as a progress bar.
#pragma once

#include <QFontMetrics>
#include <QTreeWidget>

enum TJobColumn {
    jcNumber,
    jcSource,
    jcSourceFormat,
    jcTargetFormat,
    jcTime,
    jcProgress,
    jcStatus,
    JobColumnCount
};

class TJobListView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TJobListView(QWidget *parent = nullptr);

    int RowCount() const { return topLevelItemCount(); }
    int SelectedRow() const; // -1 when no row is selected
    void SelectRow(int row);
    QString Text(int row, int column) const;
    void SetText(int row, int column, const QString &text);
    // Writes "{|" + percent into the progress cell.
    void SetProgress(int row, int percent);
    // -1 for an empty progress cell.
    int Progress(int row) const;
    void AppendRow(const QStringList &texts);
    void DeleteRow(int row);
    void SwapRows(int a, int b);
    void Renumber();
    // The tooltip of a row's cells other than the source, which always shows the full path.
    void SetRowToolTip(int row, const QString &text);

Q_SIGNALS:
    void emptySpaceClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;
};

// A source path as its cell shows it in width pixels: whole when it fits, else with the folders
// cut in the middle and the file name whole, and only a file name too long for the cell cut.
QString ElideSourcePath(const QString &path, const QFontMetrics &metrics, int width);

// "{|" followed by a decimal percentage, the cell form of a progress value.
QString ProgressCellText(int percent);
// The percentage of a progress cell, or -1 when the text is not one.
int ProgressFromCellText(const QString &text);
