// The media information window: file, video and audio facts of a job's source.
#pragma once

#include "mediainfotext.h"

#include <QDialog>
#include <QMap>

class QLabel;

class TForm9 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm9(QWidget *parent);

    void SetTexts(const TMediaInfoTexts &texts) { m_texts = texts; }
    // The value shown beside a caption such as "文件名：".
    QString Value(const QString &caption) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setValue(const QString &caption, const QString &value);

    TMediaInfoTexts m_texts;
    QMap<QString, QLabel *> m_values;
    QMap<QString, QString> m_plain; // the values as given, without the break points
};
