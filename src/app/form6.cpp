/*
 * Checks online for a newer version. CheckForUpdate downloads a small description file from the
 * configured server into the data folder, reads its "version" section as an INI file and compares
 * the "new" value with AppVersion. When they differ and the link passes IsDownloadLink, the link
 * is kept in m_link and the download button is enabled; that button hands the link to the main
 * window's opener. The download waits in a local event loop that excludes user input, caps the
 * reply size and replaces the file atomically. Every show by the program resets the status, memo,
 * progress and download button.
 */
#include "form6.h"

#include "apppaths.h"
#include "artwork.h"
#include "form1.h"
#include "inifile.h"
#include "skins.h"
#include "startupfile.h"

#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#ifndef VCONV_UPDATE_SERVER
#define VCONV_UPDATE_SERVER ""
#endif

namespace {

// Starts as the build's value and can be replaced at runtime through SetServerBase. While it is
// empty, CheckForUpdate reports NoUpdateAddress and contacts nothing.
QString g_serverBase = QStringLiteral(VCONV_UPDATE_SERVER);

// A server that answers nothing must not hold the window forever.
constexpr int DownloadTimeoutMs = 30000;

const QString ConnectFailed = QStringLiteral("连接失败!可能网络忙或没连接到网络...");
const QString NoNewVersion = QStringLiteral("没有检测到新版本,现在使用的为最新版本!");
const QString CheckFailed = QStringLiteral("检查更新失败");

// A description is a few lines; a reply beyond this is no description and is not read whole.
constexpr qint64 MaxReplyBytes = 64 * 1024;
// Used both as status and as memo text when no server base is set.
const QString NoUpdateAddress = QStringLiteral("本版本未设置更新地址");

} // namespace

// Only a web address goes to the desktop's opener: a "file:" URL, a bare path or a word that
// reads as one of the opener's options would open or run something on this machine.
bool TForm6::IsDownloadLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !url.host().isEmpty() && !link.startsWith(u'-');
}

QString TForm6::ServerBase()
{
    return g_serverBase;
}

void TForm6::SetServerBase(const QString &base)
{
    g_serverBase = base;
}

TForm6::TForm6(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm6"));
    setWindowTitle(QStringLiteral("网上升级"));
    setStyleSheet(DefaultStyleSheet());
    setFixedSize(604, 412);

    auto *picture = new QLabel(this);
    picture->setPixmap(UpdatePicture(120, 120));
    picture->setFixedSize(120, 120);
    auto *steps = new QVBoxLayout;
    steps->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("软件更新步骤:"), this);
    title->setObjectName(QStringLiteral("statusTitle"));
    steps->addWidget(title);
    for (const char *text : {"1.请确认您已经连接到网上,如果您设置了防火墙,必须允许程序通过.",
                             "2.检测软件是否有新版本,如果有点击下载按钮.",
                             "3.软件更新可能需要30秒--几分钟,这期间请您耐心等待..."}) {
        auto *label = new QLabel(QString::fromUtf8(text), this);
        label->setWordWrap(true);
        steps->addWidget(label);
    }
    steps->addStretch();
    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(steps, 1);

    m_status = new QLabel(QStringLiteral("状态信息:"), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("memo"));
    m_memo->setReadOnly(true);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(true);

    m_btnCheck = new QPushButton(QStringLiteral("检测升级"), this);
    m_btnDownload = new QPushButton(QStringLiteral("开始下载"), this);
    auto *back = new QPushButton(QStringLiteral("返回"), this);
    for (QPushButton *b : {m_btnCheck, m_btnDownload, back}) {
        b->setFixedWidth(90);
        b->setAutoDefault(false);
    }
    connect(m_btnCheck, &QPushButton::clicked, this, [this] { CheckForUpdate(); });
    connect(m_btnDownload, &QPushButton::clicked, this, [this] {
        m_memo->clear();
        auto *main = qobject_cast<TForm1 *>(parentWidget());
        // The link is checked again at click time, even though CheckForUpdate stores only links
        // that pass.
        if (main && IsDownloadLink(m_link))
            main->OpenUrl(QUrl(m_link, QUrl::StrictMode));
    });
    connect(back, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnCheck);
    buttons->addWidget(m_btnDownload);
    buttons->addWidget(back);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    layout->addLayout(top);
    layout->addWidget(m_status);
    layout->addWidget(m_memo, 1);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
}

void TForm6::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    ApplySkin(this);
    m_memo->clear();
    m_status->setText(QStringLiteral("状态信息:"));
    // The download button stays off until a check finds a newer version, so a link kept from an
    // earlier showing cannot be opened before a new check.
    m_btnDownload->setEnabled(false);
    m_progress->setValue(0);
}

QString TForm6::Status() const
{
    return m_status->text();
}

QString TForm6::Memo() const
{
    return m_memo->toPlainText();
}

int TForm6::Progress() const
{
    return m_progress->value();
}

void TForm6::setStatus(const QString &text)
{
    m_status->setText(text);
}

TForm6::TDownload TForm6::download(const QString &url, const QString &file)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // This timeout fires when the transfer stalls for that long, not when the whole download takes
    // longer.
    request.setTransferTimeout(DownloadTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    // A buffer one byte larger than the cap lets the read below tell an oversized body apart:
    // getting MaxReplyBytes + 1 bytes means the reply was too large.
    reply->setReadBufferSize(MaxReplyBytes + 1);
    bool tooLarge = false;
    // Shared by two signals: the announced Content-Length and the running byte count. The first
    // time either exceeds 65536 the reply is aborted once. A reply without a Content-Length header
    // gives 0 here, which never triggers the check.
    const auto watchSize = [&](qint64 received) {
        if (received > MaxReplyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [&] { watchSize(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [&](qint64 received, qint64) { watchSize(received); });
    // The window waits for the download; only painting goes on meanwhile.
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is entered only while the reply is unfinished, because finished would not come
    // again for a reply that has already ended.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Aborting also sets an error, but tooLarge is tested first, so that case returns TooLarge
    // rather than Failed.
    const bool ok = !tooLarge && reply->error() == QNetworkReply::NoError;
    const QByteArray body = ok ? reply->read(MaxReplyBytes + 1) : QByteArray();
    // The lambdas capture locals by reference, so they are disconnected before this function
    // returns.
    reply->disconnect(this);
    reply->deleteLater();
    if (tooLarge || body.size() > MaxReplyBytes)
        return TDownload::TooLarge;
    if (!ok)
        return TDownload::Failed;
    // A file that StartupFile reports as foreign is set aside before being replaced.
    if (StartupFile::IsForeign(file))
        StartupFile::SetAside(file);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file in place.
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(body) == body.size() && out.commit()
               ? TDownload::Done
               : TDownload::Failed;
}

void TForm6::CheckForUpdate()
{
    // Progress moves 0, then 20 while connecting, 50 after the download and 100 once a version is
    // read.
    m_progress->setValue(0);
    if (ServerBase().isEmpty()) {
        setStatus(NoUpdateAddress);
        m_memo->setPlainText(NoUpdateAddress);
        return;
    }
    setStatus(QStringLiteral("正在连接软件网站...."));
    m_memo->setPlainText(QStringLiteral("正在连接软件网站,请您耐心等待...."));
    m_progress->setValue(20);
    // Re-enabled below whatever the download's result.
    m_btnCheck->setEnabled(false);

    const QString file = AppPaths::Join(AppPaths::DataFolder(), QStringLiteral("update.ini"));
    const TDownload result = download(ServerBase() + DescriptionPath, file);
    m_btnCheck->setEnabled(true);
    if (result != TDownload::Done) {
        // An oversized reply is reported as a failed check; every other failure is reported as a
        // connection failure.
        const QString &text = result == TDownload::TooLarge ? CheckFailed : ConnectFailed;
        setStatus(text);
        m_memo->setPlainText(text);
        return;
    }

    m_progress->setValue(50);
    setStatus(QStringLiteral("正在检测新版本的程序...."));
    // Keys missing from the [version] section read as empty strings.
    const TIniFile ini(file);
    const QString section = QStringLiteral("version");
    const QString latest = ini.ReadString(section, QStringLiteral("new"), QString());
    const QString date = ini.ReadString(section, QStringLiteral("date"), QString());
    const QString link = ini.ReadString(section, QStringLiteral("links1"), QString());
    const QString size = ini.ReadString(section, QStringLiteral("size"), QString());
    // An empty reply, a web page or a link that is no web address is not a description: it
    // would announce a version without a number, or hand the opener something else.
    if (latest.trimmed().isEmpty() || (latest != AppVersion && !IsDownloadLink(link))) {
        setStatus(CheckFailed);
        m_memo->setPlainText(CheckFailed);
        return;
    }
    // The comparison is textual: any difference counts as a new version, including a lower number.
    if (latest != AppVersion) {
        m_memo->clear();
        setStatus(QStringLiteral("发现新版本程序,您可以升级下载新版本。"));
        m_memo->appendPlainText(QStringLiteral("最新版本：") + latest);
        m_memo->appendPlainText(QStringLiteral("发布日期：") + date);
        m_memo->appendPlainText(QStringLiteral("文件大小：") + size);
        m_btnDownload->setEnabled(true);
        // Stored only after IsDownloadLink has accepted it above.
        m_link = link;
        m_progress->setValue(100);
        m_memo->appendPlainText(
            QStringLiteral("检测完成,您可以点击<开始下载>"
                           "按钮打开下载最新升级版本。推荐您使用（网际快车）软件下载。"));
    } else {
        setStatus(NoNewVersion);
        m_memo->setPlainText(NoNewVersion);
        m_progress->setValue(100);
    }
}
