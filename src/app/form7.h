// The format catalogue window: four tabs of large icons; the selected entry is the format index
// of the job being added. "下一步" leads to the options window.
#pragma once

#include <QDialog>

class QEventLoop;
class QListWidget;
class QTabWidget;
class TForm1;
class TForm8;

class TForm7 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm7(TForm1 *main);

    void SetOptionsWindow(TForm8 *options) { m_options = options; }
    // Shows the window modally until the dialogue ends; returns the chooser result: "1" when
    // the options were confirmed, "2" after "取消" or closing the window.
    QString RunModal();
    QString ChooserResult() const { return m_chooser; }
    QTabWidget *Pages() const { return m_pages; }
    QListWidget *List(int page) const;
    // "下一步": the options window takes over; the catalogue comes back when it is cancelled.
    void NextStep();
    void Cancel();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selectionChanged(int page);
    void showChooseMessage();
    void finish(const QString &result);

    TForm1 *m_main;
    TForm8 *m_options = nullptr;
    QTabWidget *m_pages = nullptr;
    QList<QListWidget *> m_lists; // by page
    QList<int> m_bases;           // by page
    QString m_chooser = QStringLiteral("1");
    QEventLoop *m_loop = nullptr;
};
