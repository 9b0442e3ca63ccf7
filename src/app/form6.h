// The online update window: downloads the version description update.ini from the product's
// server, compares its version with the program's and offers the download link.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TForm6 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm6(QWidget *parent);

    // The server's base address (scheme and host, optionally a port); the description is at
    // this address + "/dozezu/dariziv_ad.txt".
    static QString ServerBase();
    static void SetServerBase(const QString &base);
    static inline const QString DescriptionPath = QStringLiteral("/dozezu/dariziv_ad.txt");

    // "检测升级".
    void CheckForUpdate();
    QString Status() const;
    QString Memo() const;
    int Progress() const;
    QString DownloadLink() const { return m_link; }
    QPushButton *DownloadButton() const { return m_btnDownload; }
    // True for an http or https address with a host: all a download link may hand the opener.
    static bool IsDownloadLink(const QString &link);

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class TDownload { Done, Failed, TooLarge };
    TDownload download(const QString &url, const QString &file);
    void setStatus(const QString &text);

    QLabel *m_status = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_btnCheck = nullptr;
    QPushButton *m_btnDownload = nullptr;
    QString m_link;
};
